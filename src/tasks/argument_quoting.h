// Quoting a value so that it reaches a child as one argument: by the Windows argument rules
// (CommandLineToArgvW and our own splitter), for /bin/sh, and the characters cmd.exe acts on.
#pragma once

#include <string>
#include <string_view>

// Appends `value` between quotation marks by the Windows argument rules: backslashes directly
// before a quotation mark are doubled and the mark escaped, trailing backslashes are doubled
// before the closing mark. A value without '"' and without a trailing '\' is appended as
// '"' value '"'.
void append_wrapped(std::wstring& out, std::wstring_view value);

// Appends `value` so that the Windows rules split it back into exactly this one argument:
// unchanged when it is not empty and holds no white space and no '"', else wrapped as above.
void append_exact_argument(std::wstring& out, std::wstring_view value);

// Appends `value` as one word for /bin/sh: between apostrophes, each apostrophe written as '\''.
void append_sh_quoted(std::wstring& out, std::wstring_view value);

// Appends `value` as one argument of a command that runs directly (Windows rules, as
// append_exact_argument) or, with use_shell, through the platform's shell (Linux: a /bin/sh
// word). With use_shell on Windows, a value holding a character cmd.exe acts on cannot be made
// safe: the answer is false, after one warning that names the value and the character, and
// nothing is appended.
bool append_whole_argument(std::wstring& out, std::wstring_view value);

// The first character of `value` that cmd.exe would act on inside a command line ('"', '%',
// '&', '|', '<', '>', '^', '!' or a line break), or 0 when there is none.
wchar_t first_cmd_special(std::wstring_view value);

// --- platform side (argument_quoting_posix.cpp / argument_quoting_win32.cpp) ---
// The character of `value` that the shell of --shell would act on although the value is
// quoted, or 0: always 0 on Linux, where a /bin/sh word carries anything.
wchar_t shell_refused_character(std::wstring_view value);
// Appends `value` as one word for the shell of --shell.
void append_shell_word(std::wstring& out, std::wstring_view value);
