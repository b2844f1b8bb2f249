// Splitting an input line on Linux: our own splitter, which follows CommandLineToArgvW.
#include <string>
#include <vector>

#include "tasks/command_line_splitter.h"
#include "tasks/input_lines.h"
#include "tasks/tokens.h"

void split_line_and_hand_off(const std::wstring& line) {
    // The token strings are kept from line to line, so that their storage is reused.
    static std::vector<std::wstring> tokens;
    const std::size_t count = split_command_line_into(line, tokens);
    hand_off_tokens(TokenList{std::span<const std::wstring>(tokens.data(), count), 0, nullptr});
}
