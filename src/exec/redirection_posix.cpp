// Redirection files on Linux: each file created exclusively and close-on-exec
// (the launcher places it on the child's descriptors 1 and 2).
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "base/text.h"
#include "exec/redirection.h"

const wchar_t DIRECTORY_SEPARATOR = L'/';

NativeFile create_new_output_file(const std::wstring& name, std::string_view header, bool& name_taken) {
    // O_EXCL fails on any existing name, a dangling symbolic link included, so the file is never
    // created through a link; O_NOFOLLOW keeps it that way should O_EXCL be ignored.
    const int fd = ::open(to_utf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        name_taken = errno == EEXIST;
        return NO_NATIVE_FILE;
    }
    // A header that cannot be written is not a reason to lose the child's output.
    write_all(fd, header.data(), header.size());
    return native_file_of(fd);
}
