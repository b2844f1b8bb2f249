// Pattern expansion: groups of tokens fill the numbered placeholders {{N}} and {{N:M}} of the
// pattern, M naming a part of the token's full path; the full path itself is the platform's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/path_parts.h"
// The longest full path, in characters.
constexpr std::size_t FULL_PATH_LIMIT = 32767;

// Replaces every "{{index}}" (modifier 0) or "{{index:modifier}}" in `command` by `value`,
// quoted when auto_wrap is set and the value is empty or holds white space or a '"' (by the
// Windows argument rules, so that a '"' or a trailing '\' cannot end the quoting); answers how many
// were replaced. A value that holds its own placeholder is not searched again.
std::uint32_t substitute_placeholder(std::wstring& command, std::uint32_t index, wchar_t modifier,
                                     std::wstring_view value);

// Splits a full path into its parts, "\" and "/" both separating; false, with `parts`
// unusable, when the directory, name or extension would be longer than PATH_PART_LIMIT.
bool split_full_path(std::wstring_view full_path, PathParts& parts);

// The token made absolute against the current directory (the current directory itself for an
// empty token); empty when that fails or the result is longer than FULL_PATH_LIMIT.
// Windows: GetFullPathNameW. Linux: joined to the current directory and folded lexically
// ("." and ".." resolved, repeated "/" joined), without looking at the file system.
std::wstring full_path_of(const std::wstring& token);

// The placeholders that a task's command keeps until its launch: its number in the queue and
// the slot it runs in, both from 1.
constexpr std::wstring_view TASK_NUMBER_PLACEHOLDER = L"{{#}}";
constexpr std::wstring_view TASK_SLOT_PLACEHOLDER = L"{{%}}";

// A task's command completed at its launch: under a pattern, every "{{#}}" replaced by `number`
// and every "{{%}}" by `slot`; without a pattern the command is answered unchanged (a plain
// command has no placeholders).
std::wstring complete_task_command(std::wstring_view command, std::uint64_t number, std::uint32_t slot);
