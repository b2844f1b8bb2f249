/* The floor of the Windows benchmark: the least a batch runner can do with Win32. Runs
 * "PROGRAM N" for N = 1..COUNT, keeping WIDTH children in flight (2 unless given) with
 * CreateProcessW; up to 64 at once it waits with WaitForMultipleObjects, beyond that each child's
 * end is posted to an I/O completion port by a thread-pool wait, nothing else.
 * Usage: spawn_floor.exe PROGRAM COUNT [WIDTH] */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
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

static HANDLE port;

struct child {
    HANDLE process;
    HANDLE wait;
};

static VOID CALLBACK child_ended(PVOID context, BOOLEAN timed_out) {
    (void)timed_out;
    PostQueuedCompletionStatus(port, 0, (ULONG_PTR)context, NULL);
}

static int run_wide(const wchar_t* program, long count, long width) {
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    long started = 0, in_flight = 0;
    while (started < count || in_flight > 0) {
        while (started < count && in_flight < width) {
            struct child* c = malloc(sizeof *c);
            c->process = start_child(program, ++started);
            if (c->process == NULL)
                return 1;
            if (!RegisterWaitForSingleObject(&c->wait, c->process, child_ended, c, INFINITE, WT_EXECUTEONLYONCE))
                return 1;
            ++in_flight;
        }
        DWORD bytes;
        ULONG_PTR key;
        OVERLAPPED* overlapped;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE))
            return 1;
        struct child* c = (struct child*)key;
        UnregisterWaitEx(c->wait, NULL);
        CloseHandle(c->process);
        free(c);
        --in_flight;
    }
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return 2;
    const long count = wcstol(argv[2], NULL, 10);
    const long width = argc > 3 ? wcstol(argv[3], NULL, 10) : 2;
    if (width > MAXIMUM_WAIT_OBJECTS)
        return run_wide(argv[1], count, width);
    HANDLE running[MAXIMUM_WAIT_OBJECTS];
    DWORD in_flight = 0;
    long started = 0;
    while (started < count || in_flight > 0) {
        while (started < count && in_flight < (DWORD)width) {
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
