#pragma once

#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>

#include "common/trace/counted_object.h"
#include "common/win32_file_handle/time_out.h"
#include "platform/files.h"

namespace win32_file {

// Names the file to open. The path is held in the file system's own form, so that a
// narrow path reaches the system byte for byte; a wide path converts on construction.
class id {
public:
    explicit id(boost::filesystem::path path);
    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

// An open handle of a file, with the access it carries. Sharing and lock refusals
// (32, 33) are waited out with a growing back-off up to the time-out; every other
// refusal throws "File open failed" at once. The handle is closed on destruction.
class handle_lock : private trace::counted_object<handle_lock> {
public:
    // open and create choose the disposition: open existing (true, false), open or
    // create (true, true), create new (false, true); (false, false) is refused with
    // 87. Neither read nor write opens the handle without access.
    handle_lock(const id& file, bool open, bool create, bool read, bool write, const time_out& timeout);
    ~handle_lock();
    handle_lock(const handle_lock&) = delete;
    handle_lock& operator=(const handle_lock&) = delete;

    // Reopens the file with the access the handle lacks; never removes access.
    void upgrade(bool read, bool write, const time_out& timeout);
    // Reopens the file without access.
    void downgrade();

    platform::HANDLE get() const { return handle; }
    bool is_readable() const { return readable; }
    bool is_writable() const { return writable; }
    const boost::filesystem::path& file_path() const { return path; }
    // The path as the system calls and the errors take it.
    std::string narrow_path() const { return path.string(); }
    // A device on the handle that never closes it.
    boost::iostreams::file_descriptor descriptor() const;

    // Whether the path still names the file of the handle. Windows keeps a file that a
    // handle without delete sharing holds from being renamed or removed; Linux lets
    // another process do both, and the handle then holds a file the path no longer names.
    bool is_named_by_path() const;
    // Whether both handles hold one file, however their paths are spelt.
    bool same_file_as(const handle_lock& other) const;

private:
    boost::filesystem::path path;
    platform::HANDLE handle;
    bool readable;
    bool writable;
};

}  // namespace win32_file
