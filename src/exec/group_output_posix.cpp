// Grouped output on Linux: O_TMPFILE files (or unlinked ones where the file system lacks it),
// copied by copy_file_range or sendfile, whichever the kernel takes for the target.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "exec/group_output.h"

namespace {

std::string temporary_directory() {
    const char* const tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

// Which of the program's standard streams go to the null device, and a descriptor of it for the
// children (-1 when neither does).
struct NullStreams {
    int device = -1;
    bool output = false;
    bool error = false;
};

NullStreams find_null_streams() {
    NullStreams found;
    struct stat null_info;
    if (::stat("/dev/null", &null_info) != 0 || !S_ISCHR(null_info.st_mode)) return found;
    const auto goes_there = [&](int fd) {
        struct stat info;
        return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == null_info.st_rdev;
    };
    found.output = goes_there(STDOUT_FILENO);
    found.error = goes_there(STDERR_FILENO);
    if (found.output || found.error) found.device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (found.device < 0) found.output = found.error = false;
    return found;
}

} // namespace

NativeFile open_unnamed_file() {
    // A file without a name: no other process can open it, and it is gone with its last
    // descriptor.
    const std::string directory = temporary_directory();
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = directory + "/corvane-group-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    return native_file_of(fd);
}

NativeFile child_copy(NativeFile file) {
    // Above the standard descriptors and close-on-exec: the child's dup2 makes its own.
    return native_file_of(::fcntl(descriptor_of(file), F_DUPFD_CLOEXEC, 3));
}

bool children_share_group_files() {
    return true;
}

NativeFile null_standard_stream(StandardStream stream) {
    // Looked at once: where the program's standard streams go does not change during a run.
    static const NullStreams streams = find_null_streams();
    const bool there = stream == StandardStream::output ? streams.output : streams.error;
    return there ? native_file_of(streams.device) : NO_NATIVE_FILE;
}

CopyResult copy_to_standard_stream(NativeFile file, StandardStream stream) {
    const int source = descriptor_of(file);
    const int standard_fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    CopyResult result;
    const off_t size = ::lseek(source, 0, SEEK_END);
    if (size <= 0) return result;
    result.size = static_cast<std::uint64_t>(size);
    // A pipe is written without blocking, so that a reader that takes nothing holds the copy
    // only until a second after an interrupt; the stream is then given up.
    const int target = standard_stream_descriptor(standard_fd);
    if (target < 0) {
        result.error = EAGAIN;
        return result;
    }
    // Whether a call that failed with `error` may be made again: after a signal, or once a
    // full pipe has room.
    const auto again = [&](int error) {
        if (error == EINTR) return true;
        if (error != EAGAIN && error != EWOULDBLOCK) return false;
        if (wait_until_writable(target)) return true;
        if (errno == EAGAIN) give_up_standard_stream(standard_fd);
        return false;
    };
    off_t offset = 0;
    // In the kernel where it can, else through a buffer; a failure the kernel's copy meets is
    // met again by the buffer's write, which then tells it.
    while (offset < size) {
        const ssize_t n =
            ::copy_file_range(source, &offset, target, nullptr, static_cast<std::size_t>(size - offset), 0);
        if (n > 0) continue;
        if (n < 0 && again(errno)) continue;
        break;
    }
    while (offset < size) {
        const ssize_t n = ::sendfile(target, source, &offset, static_cast<std::size_t>(size - offset));
        if (n > 0) continue;
        if (n < 0 && again(errno)) continue;
        break;
    }
    char buffer[64 * 1024];
    while (offset < size) {
        const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.error = n < 0 ? static_cast<std::uint32_t>(errno) : EIO;
            break;
        }
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(n)) {
            const ssize_t w = ::write(target, buffer + written, static_cast<std::size_t>(n) - written);
            if (w < 0 && again(errno)) continue;
            if (w <= 0) {
                result.error = w < 0 ? static_cast<std::uint32_t>(errno) : EIO;
                break;
            }
            written += static_cast<std::size_t>(w);
        }
        offset += static_cast<off_t>(written);
        if (result.error != 0) break;
    }
    result.copied = static_cast<std::uint64_t>(offset);
    return result;
}
