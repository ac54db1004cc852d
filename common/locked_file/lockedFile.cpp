/*
 * Opens and locks a file from a path, builds a stream over the locked descriptor, and cuts the
 * file or reads its write time through the raw handle.
 */
#include "common/locked_file/lockedFile.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "common/win32_file_handle/state.h"

// fileLock is declared before stream, so the descriptor is opened and locked before the stream is
// built over it.
lockedFile::lockedFile(const boost::filesystem::path& path, unsigned flags)
    : fileLock(path, flags), stream(openLockedStream(fileLock.descriptor()))
{
}

lockedFile::lockedFile(const boost::filesystem::path& path, unsigned flags, boost::chrono::milliseconds timeout)
    : fileLock(path, flags, timeout), stream(openLockedStream(fileLock.descriptor()))
{
}

lockedFile::~lockedFile() = default;

void lockedFile::truncate()
{
    truncateFile(fileLock.handle());
}

boost::posix_time::ptime lockedFile::getFileModificationTime() const
{
    // The count is in 100-nanosecond units from the start of 1601.
    const std::uint64_t units = win32_file::last_write_time(fileLock.handle());
    const boost::posix_time::ptime epoch(boost::gregorian::date(1601, 1, 1));
    // Whole seconds and microseconds apart: one count of microseconds since 1601 would
    // not fit the duration's range on every build.
    return epoch + boost::posix_time::seconds(static_cast<long>(units / 10000000)) +
           boost::posix_time::microseconds(static_cast<long>(units % 10000000 / 10));
}

void truncateFile(platform::HANDLE handle)
{
    win32_file::set_end_of_file(handle);
}
