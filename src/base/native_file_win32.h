// Native files on Windows: handles.
#pragma once

#include <windows.h>

#include "base/native_file.h"

inline HANDLE handle_of(NativeFile file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}
inline NativeFile native_file_of(HANDLE handle) {
    return static_cast<NativeFile>(reinterpret_cast<std::intptr_t>(handle));
}
