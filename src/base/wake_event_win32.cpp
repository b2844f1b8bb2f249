// Wake-up events on Windows: an auto-reset event for a wait the thread pool runs (a manual-reset
// one would post for as long as it stays signalled), a manual-reset one for what must last.
#include "base/native_file_win32.h"
#include "base/wake_event.h"

namespace {

NativeFile create_event(BOOL manual_reset) {
    const HANDLE event = CreateEventW(nullptr, manual_reset, FALSE, nullptr);
    return event == nullptr ? NO_NATIVE_FILE : native_file_of(event);
}

} // namespace

NativeFile create_wake_event() {
    return create_event(FALSE);
}

NativeFile create_lasting_event() {
    return create_event(TRUE);
}

void signal_event(NativeFile event) {
    SetEvent(handle_of(event));
}

void clear_event(NativeFile event) {
    ResetEvent(handle_of(event));
}
