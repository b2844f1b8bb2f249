// The reader thread on Windows: a thread whose handle is let go at once.
#include <windows.h>

#include "tasks/input_stream.h"

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

DWORD WINAPI run_body(void* start) {
    const ThreadStart begun = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    begun.body(begun.context);
    return 0;
}

} // namespace

bool start_reader_thread(void (*body)(void*), void* context) {
    auto* start = new ThreadStart{body, context};
    const HANDLE thread = CreateThread(nullptr, 0, run_body, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    CloseHandle(thread);
    return true;
}
