// The parts of a path (drive, directory, name, extension), split the one way both the
// placeholders and the options file's location need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A path's parts, as the placeholder modifiers D, P, N and X name them.
struct PathParts {
    std::wstring drive;     // D: "C:" or empty
    std::wstring directory; // P: up to and including the last separator
    std::wstring name;      // N: up to the last "." of the rest
    std::wstring extension; // X: from that "." on
};

// The longest drive, directory, name or extension a split hands out, in characters.
constexpr std::size_t PATH_PART_LIMIT = 8191;

// Splits `path`, with `separates` telling the directory separators; false, with `parts`
// unusable, when the directory, name or extension would be longer than PATH_PART_LIMIT.
bool split_path(std::wstring_view path, bool (*separates)(wchar_t), PathParts& parts);
