#pragma once

#include "platform/win32_error.h"

// The files the process's code comes from.
namespace platform {

// The longest path, its ending NUL included (Linux's PATH_MAX, in the place of MAX_PATH).
constexpr DWORD maxPath = 4096;

// GetModuleFileNameA for the module that holds address (the program, or a shared library
// loaded into it): writes the module's full path into buffer, cut to size - 1 characters,
// with an ending NUL, and returns the number of characters written; 0 on failure.
DWORD moduleFileName(const void* address, char* buffer, DWORD size);

// GetModuleFileNameA for the process's executable (GetModuleHandleW with no name).
DWORD executableFileName(char* buffer, DWORD size);

}  // namespace platform
