/*
 * Reads a file's last-write time, throwing a Win32 system error on failure, and holds it back
 * until a later write would stamp another time.
 */
#include "common/win32_file_handle/state.h"

#include "common/win32_file_handle/system_error.h"

namespace win32_file {

std::uint64_t last_write_time(platform::HANDLE handle)
{
    std::uint64_t time = 0;
    if (!platform::getFileTime(handle, time))
        throw_system_error(platform::lastFileError(), "File time retrieval failed", QUORVEL_SOURCE_LOCATION());
    return time;
}

namespace state {

std::uint64_t getValue(const handle_lock& handleLock)
{
    const std::uint64_t twoSeconds = 20000000;
    const std::uint64_t tenMilliseconds = 100000;
    const std::uint64_t value = last_write_time(handleLock.get());
    std::uint64_t limit = value;
    // Test 2 s first, since its multiples are also multiples of 10 ms: 40000000 waits until past
    // 60000000, 300000 until past 400000, and 300001 only until past itself.
    if (value % twoSeconds == 0)
        limit += twoSeconds;
    else if (value % tenMilliseconds == 0)
        limit += tenMilliseconds;
    while (platform::getSystemTimeAsFileTime() <= limit)
        platform::yieldProcessor();
    return value;
}

}  // namespace state
}  // namespace win32_file
