#pragma once

#include "platform/win32_error.h"

// The Windows directory: $WINDIR when set and not empty, else /var/lib/quorvel/windows.
namespace platform {

// GetWindowsDirectoryA: copies the directory, as given, with its ending NUL into
// buffer and returns its length; when it does not fit in size characters, returns the
// size it needs (its ending NUL included) and leaves buffer alone.
DWORD getWindowsDirectory(char* buffer, DWORD size);

}  // namespace platform
