// Windows only: the interrupt event as the scheduler's wait needs to see it.
#pragma once

#include <windows.h>

// Manual-reset event signalled by Ctrl+C, Ctrl+Break and the closing of the console; never reset
// and never closed. Null when it could not be created.
extern HANDLE interrupt_event;
