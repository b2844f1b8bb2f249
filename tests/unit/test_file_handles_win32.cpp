// Handles of the log and redirection files on Windows: the log is not inheritable and denies
// writers, the redirection file is inheritable and positioned after its header.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/native_file.h"
#include "base/native_file_win32.h"
#include "capture.h"
#include "exec/redirection.h"
#include "output/log_file.h"
#include "temp_dir.h"

namespace {

// Two handles name the same file when the volume serial number and both halves of the file index
// match. A failed query counts as different.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// The handle of ours, other than `known`, that refers to the same file as `known`.
HANDLE other_handle_of(HANDLE known) {
    // Probes handle values in steps of 4 below 0x10000, looking only at disk files other than
    // `known`. Returns the first one that names the same file, or INVALID_HANDLE_VALUE.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        const HANDLE candidate = reinterpret_cast<HANDLE>(value);
        if (candidate == known || GetFileType(candidate) != FILE_TYPE_DISK) continue;
        if (same_file(candidate, known)) return candidate;
    }
    return INVALID_HANDLE_VALUE;
}

// Opens an existing file; the result is INVALID_HANDLE_VALUE when a handle already open refuses
// the requested access or sharing.
HANDLE open_with(const std::wstring& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

TEST(FileHandlesWin32, LogIsNotInheritableAndDeniesWriters) {
    TempDir dir;
    const std::wstring path = dir.file("run.log");
    open_log(path);
    ASSERT_TRUE(log_is_open());
    // The reader shares both reading and writing, so it is refused only if the log's handle
    // refuses readers.
    const HANDLE reader = open_with(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << "others may read the log";
    // The log's own handle is found as the other handle on the same file as the reader.
    const HANDLE log = other_handle_of(reader);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(log, &flags));
    // Child processes must not inherit the log's handle.
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    // A writer is refused even when it shares everything, so the log's handle does not share
    // writing.
    EXPECT_EQ(open_with(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    close_log();
}

TEST(FileHandlesWin32, LogHeldByAnotherWriterIsNotOpened) {
    TempDir dir;
    const std::wstring path = dir.file("held.log");
    // The holder shares reading only, so any later open that asks for write access, open_log's
    // included, is refused.
    const HANDLE holder =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string printed = capture_stderr([&] { open_log(path); });
    EXPECT_FALSE(log_is_open());
    // The message names the path in its narrow form.
    EXPECT_EQ(printed,
              "ERROR: Failed to open log file \"" + (dir.path / "held.log").string() + "\" for writing!\n\n");
    CloseHandle(holder);
}

TEST(FileHandlesWin32, RedirectionFileIsInheritableAndPositionedAfterTheHeader) {
    TempDir dir;
    const NativeFile file = create_redirection_file(dir.path.wstring(), L"cmd");
    ASSERT_NE(file, NO_NATIVE_FILE);
    const HANDLE handle = handle_of(file);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    // Unlike the log, this handle can be passed on to a child process.
    EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, "out\r\n", 5, &written, nullptr));
    const auto entry = *std::filesystem::directory_iterator(dir.path);
    // While it is open, the redirection file also refuses other writers.
    EXPECT_EQ(open_with(entry.path().wstring(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
              INVALID_HANDLE_VALUE);
    close_native_file(file);
    // The write landed after the header bytes and the command line.
    EXPECT_EQ(read_bytes(entry.path()), "\xEF\xBB\xBF"
                                        "cmd\r\n\r\nout\r\n");
}
