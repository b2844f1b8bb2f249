// Token lists: the common input of command assembly and pattern expansion, from the program's
// arguments (with a separator) or from one input line (without one).
#pragma once

#include <span>
#include <string>

struct TokenList {
    std::span<const std::wstring> tokens; // entries from `first` to the end are used
    std::size_t first = 0;
    const std::wstring* separator = nullptr; // absent (null) for the tokens of one line
    // Set for NUL-separated records: each token reaches the child as exactly one argument,
    // quoted for the way the command runs, whatever it holds.
    bool whole_arguments = false;
};

// Joins tokens into command lines, a separator token ending each command, and queues them.
void assemble_commands(const TokenList& list);
// Fills the pattern's numbered placeholders with each group of tokens and queues the results.
void expand_pattern(const TokenList& list);
// Hands the tokens to pattern expansion when a pattern is set at this moment, else to assembly.
void hand_off_tokens(const TokenList& list);
