// The job log's descriptor on Linux: opened close-on-exec for reading and appending, with an
// advisory lock that keeps a second writer out, as the log file does.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "base/whole_lines.h"
#include "exec/job_log.h"

namespace {

int job_log_fd = -1;
// The end of the file: nobody else writes while the lock is held, so it moves only with us.
std::uint64_t job_log_end = 0;

} // namespace

JobLogOpening open_job_log_file(const std::wstring& path, std::uint64_t& size) {
    const std::string name = to_utf8(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return JobLogOpening::failed;
    // The lock goes with the descriptor, so a run killed outright leaves none behind. A file
    // system without locks leaves the log unlocked rather than unusable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return JobLogOpening::in_use;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return JobLogOpening::failed;
    }
    // A run killed while writing a record leaves half a line: cut back to the last whole one,
    // so that the next record starts a line of its own.
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t whole =
        whole_lines_end(file_size, 0, 1, [fd](std::uint64_t offset, char* buffer, std::size_t count) {
            return ::pread(fd, buffer, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
        });
    if (whole < file_size && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
        ::close(fd);
        return JobLogOpening::failed;
    }
    job_log_fd = fd;
    job_log_end = whole;
    size = job_log_end;
    return JobLogOpening::opened;
}

bool read_job_log_file(std::string& contents) {
    contents.assign(job_log_end, '\0');
    std::uint64_t done = 0;
    while (done < job_log_end) {
        const ssize_t n =
            ::pread(job_log_fd, contents.data() + done, job_log_end - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool append_job_log_bytes(std::string_view bytes, std::uint32_t& error) {
    error = EBADF;
    if (job_log_fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(job_log_fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? static_cast<std::uint32_t>(errno) : ENOSPC;
            // A line is written whole or not at all: a reader never meets half a record.
            if (written > 0) (void)::ftruncate(job_log_fd, static_cast<off_t>(job_log_end));
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    job_log_end += written;
    return true;
}

void close_job_log_file() {
    if (job_log_fd >= 0) ::close(job_log_fd);
    job_log_fd = -1;
}
