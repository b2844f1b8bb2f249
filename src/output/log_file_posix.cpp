// The log file's descriptor on Linux: opened close-on-exec for appending, with an advisory lock
// that keeps a second writer (another run with the same log) out.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/log_file.h"
#include "output/text.h"
#include "output/write_all_posix.h"

namespace {

int log_fd = -1;

} // namespace

bool open_log_handle(const std::wstring& path, std::string& first_bytes, std::uint64_t& size) {
    const std::string name = to_utf8(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Linux has no deny-write sharing mode. An exclusive advisory lock stands in for it: a
    // program that honours locks (another run writing the same log) cannot open the file, as on
    // Windows; a file system without locks leaves the file unlocked rather than unusable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    char head[3];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    first_bytes.assign(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    size = static_cast<std::uint64_t>(info.st_size);
    log_fd = fd;
    return true;
}

void append_log_bytes(std::string_view bytes) {
    if (log_fd >= 0) write_all(log_fd, bytes.data(), bytes.size());
}

void close_log_handle() {
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
}
