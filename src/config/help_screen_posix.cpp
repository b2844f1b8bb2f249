// Help screen texts that name the platform: Linux.
#include "config/help_screen.h"

const wchar_t* const HELP_PROGRAM_NAME = L"corvane";
const wchar_t* const HELP_SHELL_NAME = L"/bin/sh";
