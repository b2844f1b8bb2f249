/* The floor of the Windows benchmark: the least a batch runner can do with Win32. Runs
 * "PROGRAM N" for N = 1..COUNT, keeping two children in flight with CreateProcessW and
 * WaitForMultipleObjects, nothing else. Usage: spawn_floor.exe PROGRAM COUNT */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static HANDLE start_child(const wchar_t* program, long n) {
    wchar_t command[1024];
    _snwprintf(command, sizeof command / sizeof command[0], L"\"%ls\" %ld", program, n);
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"CreateProcessW failed for \"%ls\": error %lu\n", command, GetLastError());
        return NULL;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    const long count = wcstol(argv[2], NULL, 10);
    HANDLE running[2];
    DWORD in_flight = 0;
    long started = 0;
    while (started < count || in_flight > 0) {
        while (started < count && in_flight < 2) {
            HANDLE child = start_child(argv[1], ++started);
            if (child == NULL)
                return 1;
            running[in_flight++] = child;
        }
        DWORD ready = WaitForMultipleObjects(in_flight, running, FALSE, INFINITE);
        if (ready >= WAIT_OBJECT_0 + in_flight) {
            fwprintf(stderr, L"WaitForMultipleObjects failed: error %lu\n", GetLastError());
            return 1;
        }
        CloseHandle(running[ready - WAIT_OBJECT_0]);
        running[ready - WAIT_OBJECT_0] = running[--in_flight];
    }
    return 0;
}
