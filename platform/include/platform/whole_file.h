#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32_error.h"

// Small files read and replaced whole, never through a symbolic link at their name.
// Each call returns ERROR_SUCCESS or the Win32 error of the step that failed.
namespace platform {

// Reads the whole file into content. A symbolic link at path is not followed: it is
// refused with ERROR_STOPPED_ON_SYMLINK; anything but a regular file (a directory, FIFO
// or device) is refused with 5 without being opened; a file of more than limit bytes
// with ERROR_INSUFFICIENT_BUFFER once that much is read.
DWORD readWholeFile(const char* path, std::string& content, std::size_t limit = SIZE_MAX);

// Replaces the file with content so that path names the old or the new content at every
// moment, also across a crash or power loss (MoveFileEx with MOVEFILE_WRITE_THROUGH on
// Windows): the bytes go to a new file beside it, created exclusively and never through
// a link with mode 0644 before the umask, reach the disk, and the new file is renamed
// over path, which replaces a link there instead of writing through it; then the
// directory is synced. On failure path is untouched and the new file removed.
DWORD replaceWholeFile(const char* path, const std::string& content);

// Removes the new files that replaceWholeFile left beside path when the process ended
// before renaming them. Only regular files named as it names them go; a link, a
// directory or anything else under such a name stays, and no link is followed.
DWORD removeStaleTemporaries(const char* path);

// Renames whatever stands at path (a link itself, never its target) to a new name
// beside it, path followed by ".refused-" and a random number, which keptAs receives.
// Nothing already there is ever replaced. ERROR_FILE_NOT_FOUND when nothing stands at path.
DWORD moveAside(const char* path, std::string& keptAs);

}  // namespace platform
