// Wake-up events on Linux: non-blocking eventfds, readable while signalled.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/native_file_posix.h"
#include "base/wake_event.h"

NativeFile create_wake_event() {
    return native_file_of(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

NativeFile create_lasting_event() {
    return create_wake_event();
}

void signal_event(NativeFile event) {
    const std::uint64_t one = 1;
    // The counter cannot overflow in practice; a full one stays readable anyway.
    [[maybe_unused]] const ssize_t written = ::write(descriptor_of(event), &one, sizeof one);
}

void clear_event(NativeFile event) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(descriptor_of(event), &count, sizeof count);
}
