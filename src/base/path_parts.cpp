// Splitting a path into its parts (portable).
#include "base/path_parts.h"

// A path whose second character is ':' has its first two characters taken as the drive, whatever
// the first one is. Nothing in `parts` is assigned until all three lengths pass the limit.
bool split_path(std::wstring_view path, bool (*separates)(wchar_t), PathParts& parts) {
    std::wstring_view rest = path;
    std::wstring_view drive;
    if (path.size() >= 2 && path[1] == L':') {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    std::size_t name_start = 0;
    std::size_t last_dot = std::wstring_view::npos;
    // One pass records the position after the last separator and the position of the last dot
    // anywhere in the rest.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (separates(rest[i]))
            name_start = i + 1;
        else if (rest[i] == L'.')
            last_dot = i;
    }
    // Example: in "a.b\c" the dot at 1 lies before name_start 4, so there is no extension;
    // ".profile" gives an empty name and the extension ".profile".
    const bool has_extension = last_dot != std::wstring_view::npos && last_dot >= name_start;
    const std::size_t name_end = has_extension ? last_dot : rest.size();
    const std::wstring_view directory = rest.substr(0, name_start);
    const std::wstring_view name = rest.substr(name_start, name_end - name_start);
    const std::wstring_view extension = rest.substr(name_end);
    if (directory.size() > PATH_PART_LIMIT || name.size() > PATH_PART_LIMIT ||
        extension.size() > PATH_PART_LIMIT)
        return false;
    parts.drive.assign(drive);
    parts.directory.assign(directory);
    parts.name.assign(name);
    parts.extension.assign(extension);
    return true;
}
