// The few file-system questions of the configuration: where the executable is, whether a path
// names a directory, and creating one. One implementation per platform.
#pragma once

#include <string>

enum class PathKind { missing, directory, other };

// What `path` names: nothing (or nothing that can be queried), a directory, or anything else.
PathKind path_kind(const std::wstring& path);
inline bool path_is_directory(const std::wstring& path) {
    return path_kind(path) == PathKind::directory;
}

// Creates the directory `path` (its parent must exist). Prints nothing; the caller looks at the
// outcome itself.
bool create_directory(const std::wstring& path);

// The absolute, normalised path of the running executable, or empty when it cannot be found.
std::wstring executable_path();

// Whether `c` separates the directories of a path ("/", and on Windows also "\\").
bool is_path_separator(wchar_t c);
