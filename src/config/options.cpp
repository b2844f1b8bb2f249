// The settings record and its defaults (portable).
#include "config/options.h"

Options options;

void reset_options() {
    options = Options{};
    options.separator = DEFAULT_SEPARATOR;
}
