/*
 * Opens a file's handle and then takes a whole-file lock on it: a shared lock, or an exclusive one
 * with write_flag, which truncate_flag then empties. handleLock is declared before lock, so it is
 * built first and destroyed last, and the lock is released before the handle closes.
 */
#include "common/win32_file_handle/file_lock.h"

namespace win32_file {

file_lock::file_lock(const boost::filesystem::path& path, unsigned flags)
    : handleLock(id(path), true, (flags & write_flag) != 0, false, false, time_out())
{
    take(flags, time_out());
}

file_lock::file_lock(const boost::filesystem::path& path, unsigned flags, boost::chrono::milliseconds timeout)
    : handleLock(id(path), true, (flags & write_flag) != 0, (flags & read_flag) != 0, (flags & write_flag) != 0,
                 timeout)
{
    take(flags, timeout);
}

void file_lock::take(unsigned flags, const time_out& timeout)
{
    if ((flags & write_flag) == 0) {
        lock = std::make_unique<read_lock>(handleLock, timeout);
        return;
    }
    auto exclusive = std::make_unique<write_lock>(handleLock, timeout);
    // The handle was opened or reopened for this lock, so it stands at offset 0.
    if ((flags & truncate_flag) != 0)
        exclusive->truncate();
    lock = std::move(exclusive);
}

}  // namespace win32_file
