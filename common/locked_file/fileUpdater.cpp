/*
 * Takes the exclusive lock before opening the stream, and the stream is destroyed before the lock
 * is released.
 */
#include "common/locked_file/fileUpdater.h"

fileUpdater::fileUpdater(win32_file::handle_lock& handleLock, const win32_file::time_out& timeout)
    : win32_file::write_lock(handleLock, timeout), stream(openLockedStream(descriptor()))
{
}

fileUpdater::~fileUpdater() = default;
