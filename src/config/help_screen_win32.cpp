// Help screen texts that name the platform: Windows.
#include "config/help_screen.h"

const wchar_t* const HELP_PROGRAM_NAME = L"Corvane.exe";
const wchar_t* const HELP_SHELL_NAME = L"cmd.exe";
