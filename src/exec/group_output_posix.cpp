// Grouped output on Linux: O_TMPFILE files (or unlinked ones where the file system lacks it),
// copied by copy_file_range or sendfile, whichever the kernel takes for the target.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/sendfile.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "output/messages.h"

namespace {

struct GroupFiles {
    int output = -1;
    int error = -1;
};

std::array<GroupFiles, MAX_INSTANCES_LIMIT> slot_files;

std::string temporary_directory() {
    const char* const tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

// A file without a name: no other process can open it, and it is gone with its last descriptor.
int open_unnamed_file() {
    const std::string directory = temporary_directory();
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = directory + "/corvane-group-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Copies the file from its start to `target`: in the kernel where it can, else through a buffer.
void copy_whole(int source, int target) {
    off_t size = ::lseek(source, 0, SEEK_END);
    if (size <= 0) return;
    off_t offset = 0;
    while (offset < size) {
        const ssize_t n =
            ::copy_file_range(source, &offset, target, nullptr, static_cast<std::size_t>(size - offset), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    while (offset < size) {
        const ssize_t n = ::sendfile(target, source, &offset, static_cast<std::size_t>(size - offset));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    char buffer[64 * 1024];
    while (offset < size) {
        const ssize_t n = ::pread(source, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        write_all(target, buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace

bool open_group_files(std::uint32_t slot, NativeFile& child_output, NativeFile& child_error) {
    GroupFiles& files = slot_files[slot];
    files.output = open_unnamed_file();
    files.error = files.output >= 0 ? open_unnamed_file() : -1;
    const int output_copy = files.error >= 0 ? ::fcntl(files.output, F_DUPFD_CLOEXEC, 3) : -1;
    const int error_copy = output_copy >= 0 ? ::fcntl(files.error, F_DUPFD_CLOEXEC, 3) : -1;
    if (error_copy < 0) {
        if (output_copy >= 0) ::close(output_copy);
        close_fd(files.output);
        close_fd(files.error);
        emit_message(MSG_WARNING, L"WARNING: Failed to create the files for grouped output!\n\n");
        return false;
    }
    child_output = native_file_of(output_copy);
    child_error = native_file_of(error_copy);
    return true;
}

void finish_group_output(std::uint32_t slot) {
    GroupFiles& files = slot_files[slot];
    if (files.output < 0) return;
    copy_whole(files.output, STDOUT_FILENO);
    copy_whole(files.error, STDERR_FILENO);
    close_fd(files.output);
    close_fd(files.error);
}
