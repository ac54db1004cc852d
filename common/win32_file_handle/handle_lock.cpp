#include "common/win32_file_handle/handle_lock.h"

#include <utility>

#include "common/trace/scope.h"
#include "common/win32_file_handle/retry.h"

namespace win32_file {

namespace {

platform::DWORD accessOf(bool readable, bool writable)
{
    return (readable ? platform::GENERIC_READ : 0) | (writable ? platform::GENERIC_WRITE : 0);
}

const platform::DWORD shareReadWrite = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
const platform::DWORD shareAll = shareReadWrite | platform::FILE_SHARE_DELETE;

}  // namespace

id::id(boost::filesystem::path path) : path_(std::move(path)) {}

handle_lock::handle_lock(const id& file, bool open, bool create, bool read, bool write, const time_out& timeout)
    : path(file.path()), handle(platform::INVALID_HANDLE_VALUE), readable(read || write), writable(write)
{
    retryTimer timer(timeout);
    trace::scope scope(QUORVEL_SOURCE_LOCATION(), "handle_open");
    const platform::DWORD access = accessOf(readable, writable);
    handle = createHandle(narrow_path(), access, access != 0 ? shareReadWrite : shareAll, open, create, timer);
}

handle_lock::~handle_lock()
{
    trace::scope scope(QUORVEL_SOURCE_LOCATION(), "handle_close");
    // A failed reopen by path leaves no handle to close.
    if (handle != platform::INVALID_HANDLE_VALUE)
        platform::closeHandle(handle);
}

void handle_lock::upgrade(bool read, bool write, const time_out& timeout)
{
    if (write && !writable) {
        trace::scope scope(QUORVEL_SOURCE_LOCATION(), "handle_lock_exclusive");
        retryTimer timer(timeout);
        recreateHandle(handle, narrow_path(), accessOf(true, true), shareReadWrite, &timer);
        writable = readable = true;
    }
    if (read && !readable) {
        trace::scope scope(QUORVEL_SOURCE_LOCATION(), "handle_lock_shared");
        retryTimer timer(timeout);
        recreateHandle(handle, narrow_path(), accessOf(true, false), shareReadWrite, &timer);
        readable = true;
    }
}

void handle_lock::downgrade()
{
    // Without a timer only the open by path can fail, after the old handle was closed.
    readable = writable = false;
    recreateHandle(handle, narrow_path(), 0, shareAll, nullptr);
}

boost::iostreams::file_descriptor handle_lock::descriptor() const
{
    return boost::iostreams::file_descriptor(handle, boost::iostreams::never_close_handle);
}

bool handle_lock::is_named_by_path() const
{
    platform::FileId held;
    platform::FileId named;
    return platform::getFileId(handle, held) && platform::getFileIdOfPath(narrow_path().c_str(), named) &&
           held == named;
}

bool handle_lock::same_file_as(const handle_lock& other) const
{
    platform::FileId mine;
    platform::FileId theirs;
    return platform::getFileId(handle, mine) && platform::getFileId(other.handle, theirs) && mine == theirs;
}

}  // namespace win32_file
