#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>

#include "common/trace/counted_object.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/time_out.h"

namespace win32_file {

// A lock over the whole file held by a handle lock, also past its end, so the file
// may grow and shrink under it. A conflicting lock of another handle, of this process
// or another, is waited out with the back-off up to the time-out; every other failure
// throws "File open failed" with "LockFile" at once. Released on destruction; the
// handle lock must outlive it.
class io_lock : private boost::noncopyable {
public:
    // Adds the access the lock needs to the handle (read; read and write when
    // exclusive), then locks.
    io_lock(handle_lock& handleLock, bool exclusive, const time_out& timeout);
    virtual ~io_lock();

    platform::HANDLE handle() const { return handleLock.get(); }
    // A device on the locked handle that never closes it.
    boost::iostreams::file_descriptor descriptor() const { return handleLock.descriptor(); }

private:
    handle_lock& handleLock;
};

// A shared lock: any number of readers hold the file together.
class read_lock : public io_lock, private trace::counted_object<read_lock> {
public:
    read_lock(handle_lock& handleLock, const time_out& timeout);
    ~read_lock() override;
};

// An exclusive lock: it keeps every other lock out.
class write_lock : public io_lock, private trace::counted_object<write_lock> {
public:
    write_lock(handle_lock& handleLock, const time_out& timeout);
    ~write_lock() override;

    // Ends the file at the handle's current position. A stream's buffered bytes have
    // not moved that position yet: flush first. Throws "File truncation failed".
    void truncate();
};

// SetEndOfFile: the file ends at the handle's current position. Throws "File
// truncation failed".
void set_end_of_file(platform::HANDLE handle);

}  // namespace win32_file
