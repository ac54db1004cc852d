#include "common/win32_file_handle/handle_lock.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <boost/assert/source_location.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread_only.hpp>
#include <boost/throw_exception.hpp>

#include "common/trace/scope.h"
#include "common/win32_file_handle/backoff_seam.h"
#include "common/win32_file_handle/io_lock.h"
#include "common/win32_file_handle/system_error.h"
#include "common/win32_file_handle/temporarily_unavailable.h"

// Opening a handle and locking it wait out refusals with the same back-off and judge
// each refusal the same way. That machinery is private to this source, which defines
// both of its users: the handle lock and the whole-file lock.
namespace win32_file {

namespace {

std::atomic<backoff_seam::observer*> backoffObserver{nullptr};

const platform::DWORD clearedAttributes =
    platform::FILE_ATTRIBUTE_READONLY | platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM;

// Only a regular file is ever opened: what else stands at the path is refused anyway.
const platform::DWORD notAFile = platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_DEVICE;

// Clears read-only, hidden and system of a regular file for a write open that was
// refused once, and puts the file's attributes back when the open ends, however it ends.
// Anything else at the path keeps its attributes untouched.
class attribute_guard {
public:
    explicit attribute_guard(std::string path) : path(std::move(path))
    {
        const platform::FileAttributes found = platform::getFileAttributes(this->path.c_str());
        if (found.attributes == platform::INVALID_FILE_ATTRIBUTES || (found.attributes & clearedAttributes) == 0 ||
            (found.attributes & notAFile) != 0)
            return;
        savedAttributes = found;
        platform::FileAttributes cleared = found;
        cleared.attributes &= ~clearedAttributes;
        platform::setFileAttributes(this->path.c_str(), cleared);
    }

    ~attribute_guard()
    {
        if (savedAttributes.attributes != platform::INVALID_FILE_ATTRIBUTES)
            platform::setFileAttributes(path.c_str(), savedAttributes);
    }

    attribute_guard(const attribute_guard&) = delete;
    attribute_guard& operator=(const attribute_guard&) = delete;

private:
    std::string path;
    platform::FileAttributes savedAttributes;  // nothing to put back while invalid
};

boost::source_location boostLocation(const SourceLocation& where)
{
    return boost::source_location(where.file, static_cast<boost::uint_least32_t>(where.line), where.function);
}

platform::DWORD dispositionOf(bool open, bool create)
{
    if (open)
        return create ? platform::OPEN_ALWAYS : platform::OPEN_EXISTING;
    return create ? platform::CREATE_NEW : 0;  // 0 is refused with 87
}

platform::DWORD accessOf(bool readable, bool writable)
{
    return (readable ? platform::GENERIC_READ : 0) | (writable ? platform::GENERIC_WRITE : 0);
}

const platform::DWORD shareReadWrite = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE;
const platform::DWORD shareAll = shareReadWrite | platform::FILE_SHARE_DELETE;

// The back-off and deadline of one waiting step: 10 yields, then sleeps of 0, 10, …
// 90 ms, then 100 ms each. Sleeps longer than 0 ms are Boost.Thread interruption points.
class retryTimer {
public:
    explicit retryTimer(const time_out& timeout);

    // A deadline exists and the steady clock has reached it.
    bool expired() const;
    // One back-off step.
    void wait();

private:
    boost::optional<boost::chrono::steady_clock::time_point> deadline;
    int yields;
    int sleeps;
    boost::chrono::milliseconds delay;
};

retryTimer::retryTimer(const time_out& timeout) : yields(10), sleeps(10), delay(0)
{
    if (!timeout)
        return;
    // Bounded so that the deadline cannot overflow: a negative time-out acts as 0 ms,
    // and a century is as good as without limit.
    typedef boost::chrono::milliseconds::rep count;
    const count longest = 100LL * 366 * 24 * 3600 * 1000;
    const count ms = std::min(std::max<count>(timeout->count(), 0), longest);
    deadline = boost::chrono::steady_clock::now() + boost::chrono::nanoseconds(ms * 1000000);
}

bool retryTimer::expired() const
{
    return deadline && boost::chrono::steady_clock::now() >= *deadline;
}

void retryTimer::wait()
{
    backoff_seam::observer* seen = backoffObserver.load();
    if (yields > 0) {
        --yields;
        if (seen != nullptr)
            seen->yield();
        else
            platform::yieldProcessor();
        return;
    }
    if (seen != nullptr)
        seen->sleep(delay);
    else if (delay.count() > 0)  // a sleep of 0 ms returns at once and is no interruption point
        boost::this_thread::sleep_for(delay);
    if (sleeps > 0) {
        delay += boost::chrono::milliseconds(10);
        --sleeps;
    }
}

// False only for the sharing and lock refusals (32, 33), which are waited out.
bool isFatalOpenError(platform::DWORD error)
{
    return error != platform::ERROR_SHARING_VIOLATION && error != platform::ERROR_LOCK_VIOLATION;
}

// False only for the lock refusal (33).
bool isFatalLockError(platform::DWORD error)
{
    return error != platform::ERROR_LOCK_VIOLATION;
}

// After a refused attempt: waits one back-off step and returns when the error is not
// fatal and the deadline has not passed; else throws the system error "File open
// failed" (error, api, path), wrapped in temporarily_unavailable unless fatal.
void openFailed(platform::DWORD error, bool (*fatal)(platform::DWORD), const SourceLocation& where,
                retryTimer& timer, const std::string& path, const char* api)
{
    const bool isFatal = fatal(error);
    if (!isFatal && !timer.expired()) {
        timer.wait();
        return;
    }
    try {
        boost::throw_exception(
            boost::enable_error_info(boost::system::system_error(
                boost::system::error_code(static_cast<int>(error), win32_category()), "File open failed"))
                << boost::errinfo_api_function(api) << boost::errinfo_file_name(path),
            boostLocation(where));
    } catch (const boost::system::system_error&) {
        if (isFatal)
            throw;
        boost::throw_exception(temporarily_unavailable() << boost::errinfo_nested_exception(boost::current_exception()),
                               boostLocation(where));
    }
}

// CreateFileA with the retries: a write open first clears read-only once, then every
// refusal goes through openFailed. Never returns INVALID_HANDLE_VALUE.
platform::HANDLE createHandle(const std::string& path, platform::DWORD access, platform::DWORD share, bool open,
                              bool create, retryTimer& timer)
{
    const platform::DWORD disposition = dispositionOf(open, create);
    std::unique_ptr<attribute_guard> guard;
    platform::HANDLE handle = platform::createFile(path.c_str(), access, share, disposition);
    while (handle == platform::INVALID_HANDLE_VALUE) {
        const platform::DWORD error = platform::lastFileError();
        if (open && (access & platform::GENERIC_WRITE) != 0 && !guard)
            guard = std::make_unique<attribute_guard>(path);  // the first refusal is not judged
        else
            openFailed(error, isFatalOpenError, QUORVEL_SOURCE_LOCATION(), timer, path, "CreateFile");
        handle = platform::createFile(path.c_str(), access, share, disposition);
    }
    return handle;
}

// Replaces handle by a new handle of the same file with the given access. Without a
// timer a refused relative reopen gives way to an open by path that waits without
// limit. If the relative reopen throws, the old handle is open and unchanged; if the
// open by path throws, the old handle is closed and handle is INVALID_HANDLE_VALUE.
void recreateHandle(platform::HANDLE& handle, const std::string& path, platform::DWORD access,
                    platform::DWORD share, retryTimer* timer)
{
    platform::HANDLE fresh;
    {
        std::unique_ptr<attribute_guard> guard;
        fresh = platform::reopenFile(handle, access, share);
        while (fresh == platform::INVALID_HANDLE_VALUE) {
            const platform::DWORD error = platform::lastFileError();
            if ((access & platform::GENERIC_WRITE) != 0 && !guard)
                guard = std::make_unique<attribute_guard>(path);
            else if (timer == nullptr)
                break;
            else
                openFailed(error, isFatalOpenError, QUORVEL_SOURCE_LOCATION(), *timer, path, "NtCreateFile");
            fresh = platform::reopenFile(handle, access, share);
        }
    }

    platform::closeHandle(handle);
    // From here the old value must never be closed again, even if the open below throws.
    handle = platform::INVALID_HANDLE_VALUE;
    if (fresh == platform::INVALID_HANDLE_VALUE) {
        retryTimer withoutLimit{time_out()};
        fresh = createHandle(path, access, share, true, false, withoutLimit);
    }
    handle = fresh;
}

}  // namespace

namespace backoff_seam {

observer::~observer() = default;

installation::installation(observer& seen)
{
    backoffObserver.store(&seen);
}

installation::~installation()
{
    backoffObserver.store(nullptr);
}

}  // namespace backoff_seam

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

io_lock::io_lock(handle_lock& handleLock, bool exclusive, const time_out& timeout) : handleLock(handleLock)
{
    handleLock.upgrade(true, exclusive, timeout);
    // The lock's time-out runs from here, apart from the open's and the reopen's.
    retryTimer timer(timeout);
    const platform::DWORD flags =
        platform::LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? platform::LOCKFILE_EXCLUSIVE_LOCK : 0);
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
