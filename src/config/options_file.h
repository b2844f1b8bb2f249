// The options file: "<executable name>.ini" beside the executable (on Linux, when there is none
// there, the user's or the system's), whose [Corvane] section holds options as key or key=value
// lines, applied before the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The options file that belongs to the executable at `executable` (an absolute path): the same
// directory and file name with the extension replaced by ".ini". Empty when `executable` is
// empty or one of its parts (drive, directory, name, extension) exceeds 8191 characters.
std::wstring options_file_path_for(std::wstring_view executable);
// The options file of the running executable, or empty when its path cannot be formed.
std::wstring options_file_path();

// The places Linux looks, in order: `beside` (the file beside the executable), then
// corvane/corvane.ini in `xdg_config_home` when that is an absolute path, else in `home`/.config
// when `home` is one, then `system_file`. Empty paths are left out.
std::vector<std::wstring> options_file_search(const std::wstring& beside, std::wstring_view xdg_config_home,
                                              std::wstring_view home, const std::wstring& system_file);
// The places this platform looks for the options file, in order: on Windows the file beside the
// executable alone; on Linux options_file_search with the environment and /etc/corvane.ini.
std::vector<std::wstring> options_file_candidates();
// The first candidate that names something other than a directory; empty when none does.
std::wstring find_options_file(const std::vector<std::wstring>& candidates);

// Reads the first options file of options_file_candidates that exists, and sets `path` to it
// (empty when there is none). True when there is none; otherwise the result of read_options_file.
bool load_options_file(std::wstring& path);
// Applies the option lines of the file's [Corvane] sections. False, after one error message,
// when the file cannot be opened or a line is refused; the lines after that one are not read.
// A file that another user could have written (Linux) is ignored after one warning: true.
bool read_options_file(const std::wstring& path);
// Splits one trimmed option line at its first "=" into key and value and applies it; a line
// without "=", or starting with one, is a key without value. Answers parse_option's verdict.
bool apply_option_line(std::wstring_view line);

// The line without leading and trailing white-space and control characters. A NUL character
// ends the line's text, as the end of a C string would.
std::wstring_view trim_line(std::wstring_view line);
