// Splitting a Windows-style command line into its arguments, by the documented rules of
// CommandLineToArgvW; portable, used for input lines and for a child's argument vector on Linux.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments of `line`, as CommandLineToArgvW splits them:
// - the first argument is the program name: up to the next quotation mark when it starts with
//   one (no backslash escapes), otherwise up to the first blank or tab;
// - the others are separated by blanks and tabs outside quotation marks; 2n backslashes before
//   a quotation mark give n backslashes and the mark opens or closes quoting, 2n+1 give n
//   backslashes and a literal mark; other backslashes are literal; a third quotation mark in
//   a row gives a literal mark.
// An empty line has no arguments (CommandLineToArgvW would answer the caller's own path).
std::vector<std::wstring> split_command_line(std::wstring_view line);
// The same into the first entries of `arguments`, reusing their storage; answers their number.
// Entries after those keep whatever they held.
std::size_t split_command_line_into(std::wstring_view line, std::vector<std::wstring>& arguments);
