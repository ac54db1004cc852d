#pragma once

#include <string>

#include "platform/win32_error.h"

// Small files read and replaced whole, never through a symbolic link at their name.
// Each call returns ERROR_SUCCESS or the Win32 error of the step that failed.
namespace platform {

// Reads the whole file into content. A symbolic link at path is not followed: it fails;
// anything but a regular file (a directory, FIFO or device) is refused with 5.
DWORD readWholeFile(const char* path, std::string& content);

// Replaces the file with content so that path names the old or the new content at every
// moment, also across a crash or power loss (MoveFileEx with MOVEFILE_WRITE_THROUGH on
// Windows): the bytes go to a new file beside it, created exclusively and never through
// a link with mode 0644 before the umask, reach the disk, and the new file is renamed
// over path, which replaces a link there instead of writing through it; then the
// directory is synced. On failure path is untouched and the new file removed.
DWORD replaceWholeFile(const char* path, const std::string& content);

}  // namespace platform
