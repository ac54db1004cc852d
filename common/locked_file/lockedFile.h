#pragma once

#include <iostream>
#include <memory>

#include <boost/chrono/duration.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include "common/locked_file/lockedStream.h"
#include "common/win32_file_handle/file_lock.h"

// A file opened and locked whole from a path (see win32_file::file_lock for the
// flags), with a stream over it.
class lockedFile {
public:
    lockedFile(const boost::filesystem::path& path, unsigned flags);
    lockedFile(const boost::filesystem::path& path, unsigned flags, boost::chrono::milliseconds timeout);
    virtual ~lockedFile();
    lockedFile(const lockedFile&) = delete;
    lockedFile& operator=(const lockedFile&) = delete;

    std::iostream& getStream() { return *stream; }
    // Ends the file at the handle's position; does not flush the stream.
    void truncate();
    // The last-write time in UTC, to the microsecond. Throws "File time retrieval failed".
    boost::posix_time::ptime getFileModificationTime() const;

private:
    win32_file::file_lock fileLock;
    std::unique_ptr<lockedStream> stream;
};

// SetEndOfFile: the file ends at the handle's position. Throws "File truncation failed".
void truncateFile(platform::HANDLE handle);
