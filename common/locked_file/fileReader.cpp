/*
 * Locks the handle for reading first, then opens a stream over the locked descriptor.
 */
#include "common/locked_file/fileReader.h"

fileReader::fileReader(win32_file::handle_lock& handleLock, const win32_file::time_out& timeout)
    : win32_file::read_lock(handleLock, timeout), stream(openLockedStream(descriptor()))
{
}

fileReader::~fileReader() = default;
