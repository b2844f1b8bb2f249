// Argument processing: the program's own arguments as leading options and command tokens.
#pragma once

#include <string>
#include <vector>

// Applies the leading "--" options (a lone "--" ends them; --help stops the walk), hands the
// remaining arguments to the commands exactly once, and answers the verdict of option
// validation. Element 0, the program's path, is skipped. False at once, after parse_option's
// message, when an option is refused.
bool process_arguments(const std::vector<std::wstring>& arguments);
