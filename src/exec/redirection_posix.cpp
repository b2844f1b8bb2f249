// Redirection files on Linux: the existence test and the file itself, opened close-on-exec
// (the launcher places it on the child's descriptors 1 and 2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "base/text.h"
#include "exec/redirection.h"

const wchar_t DIRECTORY_SEPARATOR = L'/';

bool file_name_taken(const std::wstring& name) {
    // lstat: a dangling symbolic link takes the name too, so the file is never created through it.
    struct stat info {};
    return ::lstat(to_utf8(name).c_str(), &info) == 0;
}

NativeFile create_output_file(const std::wstring& name, std::string_view header) {
    const int fd = ::open(to_utf8(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NO_NATIVE_FILE;
    // A header that cannot be written is not a reason to lose the child's output.
    write_all(fd, header.data(), header.size());
    return native_file_of(fd);
}
