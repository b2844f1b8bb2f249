// Events that one thread signals and another thread's wait watches (Linux: an eventfd; Windows:
// an event object), held as native files so that a wait set can take them beside processes.
#pragma once

#include "base/native_file.h"

// An event for the one wait that watches it: it stays signalled until it is cleared (Windows:
// or until a wait registered with the thread pool has seen it). NO_NATIVE_FILE on failure.
NativeFile create_wake_event();
// An event that stays signalled for every wait once signalled (it ends reads); it is never
// cleared. NO_NATIVE_FILE on failure.
NativeFile create_lasting_event();
// Both may be called from any thread; an event signalled twice is cleared once.
void signal_event(NativeFile event);
void clear_event(NativeFile event);
