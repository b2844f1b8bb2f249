// The job log's handle on Windows: opened for reading and appending, readable but not writable
// by others (FILE_SHARE_READ), and not inheritable, as the log file is.
#include <windows.h>

#include "base/whole_lines.h"
#include "exec/job_log.h"

namespace {

HANDLE job_log_handle = INVALID_HANDLE_VALUE;
// The end of the file: nobody else writes while the handle is open, so it moves only with us.
std::uint64_t job_log_end = 0;

bool move_to(std::uint64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(job_log_handle, position, nullptr, FILE_BEGIN) != 0;
}

} // namespace

JobLogOpening open_job_log_file(const std::wstring& path, std::uint64_t& size) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    // The sharing mode is the lock: the system drops it with the handle, however the run ends.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? JobLogOpening::in_use : JobLogOpening::failed;
    LARGE_INTEGER file_size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &file_size)) {
        ::CloseHandle(handle);
        return JobLogOpening::failed;
    }
    job_log_handle = handle;
    // A run killed while writing a record leaves half a line: cut back to the last whole one,
    // so that the next record starts a line of its own.
    const auto whole_size = static_cast<std::uint64_t>(file_size.QuadPart);
    const std::uint64_t whole =
        whole_lines_end(whole_size, 0, 1, [](std::uint64_t offset, char* buffer, std::size_t count) {
            DWORD read = 0;
            return move_to(offset) &&
                   ::ReadFile(job_log_handle, buffer, static_cast<DWORD>(count), &read, nullptr) &&
                   read == count;
        });
    if (whole < whole_size && !(move_to(whole) && ::SetEndOfFile(job_log_handle))) {
        ::CloseHandle(handle);
        job_log_handle = INVALID_HANDLE_VALUE;
        return JobLogOpening::failed;
    }
    job_log_end = whole;
    size = job_log_end;
    return JobLogOpening::opened;
}

bool read_job_log_file(std::string& contents) {
    contents.assign(job_log_end, '\0');
    if (!move_to(0)) return false;
    std::uint64_t done = 0;
    while (done < job_log_end) {
        const std::uint64_t left = job_log_end - done;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!::ReadFile(job_log_handle, contents.data() + done, chunk, &read, nullptr) || read == 0)
            return false;
        done += read;
    }
    return true;
}

bool append_job_log_bytes(std::string_view bytes, std::uint32_t& error) {
    error = ERROR_INVALID_HANDLE;
    if (job_log_handle == INVALID_HANDLE_VALUE) return false;
    if (!move_to(job_log_end)) {
        error = ::GetLastError();
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t left = bytes.size() - written;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD count = 0;
        const BOOL wrote = ::WriteFile(job_log_handle, bytes.data() + written, chunk, &count, nullptr);
        if (!wrote || count == 0) {
            // A write that takes nothing and names no error has found no room.
            error = wrote ? ERROR_DISK_FULL : ::GetLastError();
            // A line is written whole or not at all: a reader never meets half a record.
            if (written > 0 && move_to(job_log_end)) ::SetEndOfFile(job_log_handle);
            return false;
        }
        written += count;
    }
    job_log_end += written;
    return true;
}

void close_job_log_file() {
    if (job_log_handle != INVALID_HANDLE_VALUE) ::CloseHandle(job_log_handle);
    job_log_handle = INVALID_HANDLE_VALUE;
}
