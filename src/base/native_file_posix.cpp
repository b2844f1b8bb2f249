// Native files on Linux: descriptors opened close-on-exec, reads and writes retried after a
// signal.
#include "base/native_file_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"

NativeFile open_file_for_reading(const std::wstring& path) {
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NO_NATIVE_FILE;
    // A directory opens on Linux but is not a file to read (Windows refuses it too).
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return NO_NATIVE_FILE;
    }
    return native_file_of(fd);
}

NativeFile native_standard_input() {
    return native_file_of(STDIN_FILENO);
}

long long read_native_file(NativeFile file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(descriptor_of(file), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_native_file(NativeFile file, std::string_view bytes) {
    write_all(descriptor_of(file), bytes.data(), bytes.size());
}

void close_native_file(NativeFile file) {
    ::close(descriptor_of(file));
}
