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
    // Non-blocking changes nothing for a file; a named pipe opens without waiting for a reader
    // and its writes wait beside the interrupt event, so that a log nobody reads cannot hold a
    // run that is told to end.
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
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
    // A run killed while writing a record leaves half a line: the next record would join it.
    // Only a regular file is cut; a named pipe has nothing to go back to.
    if (S_ISREG(info.st_mode)) {
        const std::uint64_t whole =
            whole_log_size(first_bytes, size, [fd](std::uint64_t offset, char* buffer, std::size_t count) {
                return ::pread(fd, buffer, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
            });
        if (whole < size && ::ftruncate(fd, static_cast<off_t>(whole)) == 0) size = whole;
    }
    return native_file_of(fd);
}

namespace {

// Set when a log that is a pipe still had no room a second after the interrupt: its reader is
// gone, and every further record would only wait for it again.
bool log_abandoned = false;

} // namespace

void append_log_bytes(NativeFile file, std::string_view bytes) {
    if (log_abandoned) return;
    const int fd = descriptor_of(file);
    // The lock keeps other runs out, so the end found now is where these bytes begin.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    if (write_all(fd, bytes.data(), bytes.size())) return;
    if (errno == EAGAIN) log_abandoned = true;
    if (start < 0) return;
    // A file that cannot be cut back keeps the part; there is nothing more to be done.
    if (::ftruncate(fd, start) != 0) return;
}
