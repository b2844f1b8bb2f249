// The log file's descriptor on Linux: opened close-on-exec for appending, with an advisory lock
// that keeps a second writer (another run with the same log) out.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "base/text.h"
#include "output/log_file.h"

NativeFile open_log_file(const std::wstring& path, std::string& first_bytes, std::uint64_t& size) {
    const std::string name = to_utf8(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return NO_NATIVE_FILE;
    // Linux has no deny-write sharing mode. An exclusive advisory lock stands in for it: a
    // program that honours locks (another run writing the same log) cannot open the file, as on
    // Windows; a file system without locks leaves the file unlocked rather than unusable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return NO_NATIVE_FILE;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return NO_NATIVE_FILE;
    }
    char head[3];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    first_bytes.assign(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    size = static_cast<std::uint64_t>(info.st_size);
    return native_file_of(fd);
}
