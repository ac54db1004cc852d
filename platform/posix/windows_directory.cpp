/*
 * Copies the WINDIR environment value, or a fixed path when it is unset or empty, into buffer. It
 * returns the length, or the size needed including the terminator when buffer is too small.
 */
#include "platform/windows_directory.h"

#include <cstdlib>
#include <cstring>

namespace platform {

DWORD getWindowsDirectory(char* buffer, DWORD size)
{
    const char* directory = std::getenv("WINDIR");
    if (directory == nullptr || *directory == '\0')
        directory = "/var/lib/quorvel/windows";
    const std::size_t length = std::strlen(directory);
    if (length >= size)
        return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, directory, length + 1);
    return static_cast<DWORD>(length);
}

}  // namespace platform
