// Splitting an input line on Linux: our own splitter, which follows CommandLineToArgvW.
#include <string>
#include <vector>

#include "tasks/command_line_splitter.h"
#include "tasks/input_lines.h"
#include "tasks/tokens.h"

void split_line_and_hand_off(const std::wstring& line) {
    const std::vector<std::wstring> tokens = split_command_line(line);
    hand_off_tokens(TokenList{tokens, 0, nullptr});
}
