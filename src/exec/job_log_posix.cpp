// The job log's descriptor on Linux: opened close-on-exec for reading and appending, with an
// advisory lock that keeps a second writer out, as the log file does.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "exec/job_log.h"

namespace {

int job_log_fd = -1;
// The end of the file: nobody else writes while the lock is held, so it moves only with us.
std::uint64_t job_log_end = 0;

} // namespace

bool open_job_log_file(const std::wstring& path, std::uint64_t& size) {
    const std::string name = to_utf8(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info {};
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    job_log_fd = fd;
    job_log_end = static_cast<std::uint64_t>(info.st_size);
    size = job_log_end;
    return true;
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

bool append_job_log_bytes(std::string_view bytes) {
    if (job_log_fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(job_log_fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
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
