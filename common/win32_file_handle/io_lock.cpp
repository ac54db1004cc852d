/*
 * Takes and releases a whole-file lock on the handle of a handle lock. The constructor first
 * reopens the handle with the access the lock needs. It then repeats a non-blocking lock until the
 * lock succeeds, the refusal is fatal or the time-out passes. read_lock and write_lock only choose
 * shared or exclusive, and the base destructor unlocks.
 */
#include "common/win32_file_handle/io_lock.h"

#include "common/win32_file_handle/retry.h"
#include "common/win32_file_handle/system_error.h"

namespace win32_file {

io_lock::io_lock(handle_lock& handleLock, bool exclusive, const time_out& timeout) : handleLock(handleLock)
{
    handleLock.upgrade(true, exclusive, timeout);
    // The lock's time-out runs from here, apart from the open's and the reopen's.
    retryTimer timer(timeout);
    const platform::DWORD flags =
        platform::LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? platform::LOCKFILE_EXCLUSIVE_LOCK : 0);
    // LOCKFILE_FAIL_IMMEDIATELY makes each attempt return at once, so the waiting is openFailed's
    // back-off; only a lock violation (33) is retried.
    while (!platform::lockFile(handleLock.get(), flags)) {
        openFailed(platform::lastFileError(), isFatalLockError, QUORVEL_SOURCE_LOCATION(), timer,
                   handleLock.narrow_path(), "LockFile");
    }
}

io_lock::~io_lock()
{
    platform::unlockFile(handleLock.get());
}

read_lock::read_lock(handle_lock& handleLock, const time_out& timeout) : io_lock(handleLock, false, timeout) {}

read_lock::~read_lock() = default;

write_lock::write_lock(handle_lock& handleLock, const time_out& timeout) : io_lock(handleLock, true, timeout) {}

write_lock::~write_lock() = default;

void write_lock::truncate()
{
    set_end_of_file(handle());
}

void set_end_of_file(platform::HANDLE handle)
{
    if (!platform::setEndOfFile(handle))
        throw_system_error(platform::lastFileError(), "File truncation failed", QUORVEL_SOURCE_LOCATION());
}

}  // namespace win32_file
