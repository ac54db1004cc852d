#pragma once

#include <memory>

#include <boost/chrono/duration.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>

#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"

namespace win32_file {

// A file's handle and its whole-file lock in one object, opened from a path.
class file_lock {
public:
    enum : unsigned {
        read_flag = 0x01,      // with a time-out: open the handle with read access
        write_flag = 0x02,     // create when missing, open for writing, exclusive lock
        truncate_flag = 0x10,  // with write_flag: empty the file once locked
    };

    // Opens without access, then locks, the lock reopening the handle with the access
    // it needs; both wait without limit.
    file_lock(const boost::filesystem::path& path, unsigned flags);
    // Opens with the access of the flags, then locks; each step limited by timeout.
    file_lock(const boost::filesystem::path& path, unsigned flags, boost::chrono::milliseconds timeout);
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    platform::HANDLE handle() const { return lock->handle(); }
    boost::iostreams::file_descriptor descriptor() const { return lock->descriptor(); }

private:
    void take(unsigned flags, const time_out& timeout);

    handle_lock handleLock;
    std::unique_ptr<io_lock> lock;
};

}  // namespace win32_file
