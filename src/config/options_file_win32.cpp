// Where Windows looks for the options file: beside the program only.
#include "config/options_file.h"

std::vector<std::wstring> options_file_candidates() {
    return {options_file_path()};
}
