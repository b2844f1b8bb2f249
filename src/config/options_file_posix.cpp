// Where Linux looks for the options file: beside the program, then the user's, then the system's.
#include <cstdlib>

#include "base/text.h"
#include "config/options_file.h"

namespace {

std::wstring environment_text(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? from_utf8(value) : std::wstring();
}

} // namespace

std::vector<std::wstring> options_file_candidates() {
    // A copy unpacked by hand keeps the file beside it; an installed program, whose directory is
    // shared by every user, finds the user's file or the one the package put in /etc.
    return options_file_search(options_file_path(), environment_text("XDG_CONFIG_HOME"),
                               environment_text("HOME"), L"/etc/corvane.ini");
}
