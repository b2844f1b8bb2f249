// The help screen: usage and the list of options, shown by --help.
#pragma once

// Prints the 29 lines of the help screen at MSG_NORMAL, with the processor count as the default
// of --count and ":" as the default separator, whatever the current settings.
void print_help();

// --- platform side (help_screen_posix.cpp / help_screen_win32.cpp) ---
// The executable's name in the synopsis and the shell that --shell starts.
extern const wchar_t* const HELP_PROGRAM_NAME;
extern const wchar_t* const HELP_SHELL_NAME;
