// Raw input for the line reader on Linux: descriptors opened close-on-exec.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/text.h"
#include "tasks/line_reader.h"

bool open_native_file(const std::wstring& path, std::intptr_t& handle) {
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens on Linux but is not a file of commands (Windows refuses it too).
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

std::intptr_t native_standard_input() {
    return STDIN_FILENO;
}

long long read_native(std::intptr_t handle, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void close_native_file(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}
