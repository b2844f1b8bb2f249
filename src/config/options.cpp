// The settings record and its defaults (portable).
#include "config/options.h"

#include "output/messages.h"

Options options;

void reset_options() {
    options = Options{};
    // Options leaves the separator empty, so its default is set here, after the reset.
    options.separator = DEFAULT_SEPARATOR;
    // The console keeps its own copy of these settings, so it must be told that they went back to
    // their defaults.
    publish_console_settings();
}

void publish_console_settings() {
    console_settings.silent = options.silent;
    console_settings.trace = options.trace;
    console_settings.no_colours = options.no_colors;
    console_settings.progress = options.show_progress;
}
