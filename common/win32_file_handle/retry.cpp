/*
 * Waits out refused opens, reopens and locks with one back-off, and judges each refusal. A
 * retryTimer holds the deadline and the steps, and openFailed decides for each refusal whether to
 * wait one step or throw. createHandle opens by path, and recreateHandle swaps a handle for one
 * with other access. For a write open, both retry a refusal once after attribute_guard clears
 * attributes that block writing. The waits go to a test observer when backoff_seam installs one.
 */
#include "common/win32_file_handle/retry.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/assert/source_location.hpp>
#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread_only.hpp>
#include <boost/throw_exception.hpp>

#include "common/win32_file_handle/backoff_seam.h"
#include "common/win32_file_handle/system_error.h"
#include "common/win32_file_handle/temporarily_unavailable.h"

namespace win32_file {

namespace {

// It is read once per wait() step; while it is null, wait() really yields and sleeps. It is
// atomic, so a threads already waiting see an observer that a test installs on another thread.
std::atomic<backoff_seam::observer*> backoffObserver{nullptr};

const platform::DWORD clearedAttributes =
    platform::FILE_ATTRIBUTE_READONLY | platform::FILE_ATTRIBUTE_HIDDEN | platform::FILE_ATTRIBUTE_SYSTEM;

// Clears read-only, hidden and system for a write open that was refused once, and
// puts the file's attributes back when the open ends, however it ends.
class attribute_guard {
public:
    explicit attribute_guard(std::string path) : path(std::move(path))
    {
        const platform::FileAttributes found = platform::getFileAttributes(this->path.c_str());
        // Leaves the file alone when its attributes can't be read or none of the three is set. For
        // read-only plus archive, it writes archive alone and keeps the full set to restore.
        if (found.attributes == platform::INVALID_FILE_ATTRIBUTES || (found.attributes & clearedAttributes) == 0)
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

retryTimer::retryTimer(const time_out& timeout) : yields(10), sleeps(10), delay(0)
{
    // Without a time-out, no deadline is set and expired() stays false, so waitable refusals are
    // retried without end.
    if (!timeout)
        return;
    // Bounded so that the deadline cannot overflow: a negative time-out acts as 0 ms,
    // and a century is as good as without limit.
    typedef boost::chrono::milliseconds::rep count;
    // This is 3,162,240,000,000 ms. Times 1,000,000 that is about 3.16e18 ns, under the signed
    // 64-bit limit of about 9.22e18, so the conversion below cannot overflow.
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
    // Calls 1 to 10 yield. Call 11 sleeps 0 ms, call 12 sleeps 10 ms and call 20 sleeps 90 ms.
    // From call 21 every sleep is 100 ms, because delay stops growing after ten sleeps.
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

// Only sharing (32) and lock (33) violations are waited out; any other code, such as access denied
// (5), throws at once.
bool isFatalOpenError(platform::DWORD error)
{
    return error != platform::ERROR_SHARING_VIOLATION && error != platform::ERROR_LOCK_VIOLATION;
}

bool isFatalLockError(platform::DWORD error)
{
    return error != platform::ERROR_LOCK_VIOLATION;
}

void openFailed(platform::DWORD error, bool (*fatal)(platform::DWORD), const SourceLocation& where,
                retryTimer& timer, const std::string& path, const char* api)
{
    const bool isFatal = fatal(error);
    if (!isFatal && !timer.expired()) {
        timer.wait();
        return;
    }
    // Throwing the system error here attaches the API, the path and the caller's location, and
    // makes it the current exception. A timed-out waitable refusal can then nest it inside
    // temporarily_unavailable, while a fatal refusal leaves as the system error itself.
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

platform::HANDLE createHandle(const std::string& path, platform::DWORD access, platform::DWORD share, bool open,
                              bool create, retryTimer& timer)
{
    const platform::DWORD disposition = dispositionOf(open, create);
    std::unique_ptr<attribute_guard> guard;
    platform::HANDLE handle = platform::createFile(path.c_str(), access, share, disposition);
    while (handle == platform::INVALID_HANDLE_VALUE) {
        const platform::DWORD error = platform::lastFileError();
        // Only an open of an existing file for writing gets the guard, and only once. That retry
        // skips the back-off and the deadline. The guard puts the attributes back when the
        // function returns or throws.
        if (open && (access & platform::GENERIC_WRITE) != 0 && !guard)
            guard = std::make_unique<attribute_guard>(path);  // the first refusal is not judged
        else
            openFailed(error, isFatalOpenError, QUORVEL_SOURCE_LOCATION(), timer, path, "CreateFile");
        handle = platform::createFile(path.c_str(), access, share, disposition);
    }
    return handle;
}

void recreateHandle(platform::HANDLE& handle, const std::string& path, platform::DWORD access,
                    platform::DWORD share, retryTimer* timer)
{
    platform::HANDLE fresh;
    {
        std::unique_ptr<attribute_guard> guard;
        fresh = platform::reopenFile(handle, access, share);
        // Without a timer, the loop exits with fresh still invalid on any refusal after the
        // guard's one retry, or on the first refusal when no write access is asked.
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

    // The inner block has already ended the guard and restored the attributes; the old handle is
    // closed whether or not the reopen worked.
    platform::closeHandle(handle);
    // From here the old value must never be closed again, even if the open below throws.
    handle = platform::INVALID_HANDLE_VALUE;
    // The fallback opens the existing file by path with an empty time-out, so sharing and lock
    // refusals are waited out without end and only a fatal refusal throws.
    if (fresh == platform::INVALID_HANDLE_VALUE) {
        retryTimer withoutLimit{time_out()};
        fresh = createHandle(path, access, share, true, false, withoutLimit);
    }
    handle = fresh;
}

}  // namespace win32_file
