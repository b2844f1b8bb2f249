// Descriptors of the log and redirection files on Linux: close-on-exec, the log's advisory
// lock, the redirection file's position, and a dangling link taking a name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/native_file.h"
#include "base/native_file_posix.h"
#include "capture.h"
#include "exec/redirection.h"
#include "output/log_file.h"
#include "temp_dir.h"

namespace {

// The descriptor of ours that names `path`, or -1.
int descriptor_of(const std::filesystem::path& path) {
    // Each entry in /proc/self/fd is a link to what that descriptor names. An entry that cannot be
    // read gives an empty path, which matches nothing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

} // namespace

TEST(FileHandlesPosix, LogIsCloseOnExecAndLocked) {
    TempDir dir;
    const auto path = dir.path / "run.log";
    open_log(path.wstring());
    ASSERT_TRUE(log_is_open());
    const int fd = descriptor_of(path);
    ASSERT_GE(fd, 0);
    // FD_CLOEXEC keeps the descriptor from passing into executed child programs.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file, so even this process's second descriptor cannot take
    // the exclusive lock while the log holds one.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    close_log();
    // Closing the log releases its descriptor.
    EXPECT_EQ(descriptor_of(path), -1);
}

TEST(FileHandlesPosix, LogLockedByAnotherWriterIsNotOpened) {
    TempDir dir;
    const auto path = dir.path / "held.log";
    // Taking the exclusive lock first makes open_log fail and print its error.
    const int holder = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string printed = capture_stderr([&] { open_log(path.wstring()); });
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(printed, "ERROR: Failed to open log file \"" + path.string() + "\" for writing!\n\n");
    ::close(holder);
    // The failed open must not leave a descriptor behind.
    EXPECT_EQ(descriptor_of(path), -1);
}

TEST(FileHandlesPosix, RedirectionFileIsCloseOnExecAndPositionedAfterTheHeader) {
    TempDir dir;
    const NativeFile file = create_redirection_file(dir.path.wstring(), L"cmd");
    ASSERT_NE(file, NO_NATIVE_FILE);
    const int fd = descriptor_of(file);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Written through the returned descriptor, the bytes land after the header bytes and the
    // command line, not over them.
    ASSERT_EQ(::write(fd, "out\n", 4), 4);
    close_native_file(file);
    const auto entry = *std::filesystem::directory_iterator(dir.path);
    EXPECT_EQ(read_bytes(entry.path()), "\xEF\xBB\xBF"
                                        "cmd\r\n\r\nout\n");
}

// A link whose target does not exist still occupies the name of index 0, so the free name expected
// is the one of index 1.
TEST(FileHandlesPosix, DanglingLinkTakesItsName) {
    TempDir dir;
    std::tm when{};
    when.tm_year = 116;
    when.tm_mday = 1;
    const std::wstring out = dir.path.wstring();
    std::filesystem::create_symlink(dir.path / "nowhere", redirection_file_name(out, when, 0));
    EXPECT_EQ(find_free_file_name(out, when), redirection_file_name(out, when, 1));
}
