// Native files on Windows: handles.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/native_file.h"

inline HANDLE handle_of(NativeFile file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}
inline NativeFile native_file_of(HANDLE handle) {
    return static_cast<NativeFile>(reinterpret_cast<std::intptr_t>(handle));
}


// Writes every byte to the program's standard output or error (`written`: how many went). A pipe
// is written by a thread of its own, one per handle, so that the caller waits beside the
// interrupt event: once it is signalled, a write that has not completed a second later is given
// up, with every later write to that handle (false, ERROR_OPERATION_ABORTED), so that a reader
// that takes nothing cannot hold a run that is told to end. Anything else is written directly.
bool write_standard_handle(HANDLE handle, const char* data, std::size_t size, std::size_t& written);
