#pragma once

#include <cstdint>

#include "common/win32_file_handle/handle_lock.h"

namespace win32_file {

// The file's last-write time in 100-ns units since 1601-01-01 UTC. Throws "File time
// retrieval failed".
std::uint64_t last_write_time(platform::HANDLE handle);

namespace state {

// The file's last-write time as a value that identifies its content: it returns once
// the clock has passed that time by the coarsest resolution the file system may have
// stored it in (2 s, 10 ms), so a later write shows a different value.
std::uint64_t getValue(const handle_lock& handleLock);

}  // namespace state
}  // namespace win32_file
