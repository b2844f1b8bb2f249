// Splitting an input line on Windows: the system's CommandLineToArgvW.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/process_env.h"
#include "tasks/input_lines.h"
#include "tasks/tokens.h"

// Splits one line by the system's argument rules and passes every token, starting at index 0, to
// hand_off_tokens.
void split_line_and_hand_off(const std::wstring& line) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
    if (arguments == nullptr) fatal_exit("\nFATAL: CommandLineToArgvW() has failed!\n\n");
    // The tokens are copied into owned strings before LocalFree releases the array they point
    // into.
    std::vector<std::wstring> tokens(arguments, arguments + count);
    LocalFree(arguments);
    hand_off_tokens(TokenList{tokens, 0, nullptr});
}
