// The full path of a pattern token on Linux: joined to the current directory and folded
// lexically, as GetFullPathNameW does on Windows, without looking at the file system.
#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "base/text.h"
#include "tasks/pattern_expansion.h"

namespace {

// The buffer is kept: the full path is made for every token of a pattern batch.
bool current_directory(std::string& directory) {
    if (directory.size() < 256) directory.resize(256);
    while (getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) return false;
        directory.resize(directory.size() * 2);
    }
    return true;
}

// Folds "." and ".." and repeated separators of an absolute path; ".." at the root stays at
// the root. A trailing separator is kept, as Windows keeps a trailing backslash.
std::wstring fold_path(std::wstring_view path) {
    std::wstring folded;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == L'/')
            ++i;
        const std::size_t end = std::min(path.find(L'/', i), path.size());
        const std::wstring_view part = path.substr(i, end - i);
        if (part == L"..") {
            const std::size_t cut = folded.rfind(L'/');
            folded.resize(cut == std::wstring::npos ? 0 : cut);
        } else if (!part.empty() && part != L".") {
            folded.push_back(L'/');
            folded.append(part);
        }
        i = end;
    }
    if (folded.empty()) return L"/";
    if (path.back() == L'/') folded.push_back(L'/');
    return folded;
}

} // namespace

std::wstring full_path_of(const std::wstring& token) {
    // The directory is asked for every time (it may have changed), but decoded only when it has.
    static std::string directory, decoded_directory;
    static std::wstring wide_directory, absolute;
    absolute.clear();
    if (token.empty() || token[0] != L'/') {
        if (!current_directory(directory)) return std::wstring();
        if (decoded_directory != directory.c_str()) {
            decoded_directory = directory.c_str();
            wide_directory = from_utf8(decoded_directory);
        }
        absolute.append(wide_directory);
        if (!token.empty()) absolute.push_back(L'/');
    }
    absolute.append(token);
    std::wstring full = fold_path(absolute);
    if (full.size() > FULL_PATH_LIMIT) return std::wstring();
    return full;
}
