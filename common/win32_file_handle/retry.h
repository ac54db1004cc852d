#pragma once

#include <string>

#include <boost/chrono/system_clocks.hpp>
#include <boost/optional/optional.hpp>

#include "common/trace/source_location.h"
#include "common/win32_file_handle/time_out.h"
#include "platform/files.h"

// The layer's own: opening with retries, and the judgement after each refusal that
// the opens and the whole-file lock share.
namespace win32_file {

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

// False only for the sharing and lock refusals (32, 33), which are waited out.
bool isFatalOpenError(platform::DWORD error);
// False only for the lock refusal (33).
bool isFatalLockError(platform::DWORD error);

// After a refused attempt: waits one back-off step and returns when the error is not
// fatal and the deadline has not passed; else throws the system error "File open
// failed" (error, api, path), wrapped in temporarily_unavailable unless fatal.
void openFailed(platform::DWORD error, bool (*fatal)(platform::DWORD), const SourceLocation& where,
                retryTimer& timer, const std::string& path, const char* api);

// CreateFileA with the retries: a write open first clears read-only once, then every
// refusal goes through openFailed. Never returns INVALID_HANDLE_VALUE.
platform::HANDLE createHandle(const std::string& path, platform::DWORD access, platform::DWORD share,
                              bool open, bool create, retryTimer& timer);

// Replaces handle by a new handle of the same file with the given access. Without a
// timer a refused relative reopen gives way to an open by path that waits without
// limit. If the relative reopen throws, the old handle is open and unchanged; if the
// open by path throws, the old handle is closed and handle is INVALID_HANDLE_VALUE.
void recreateHandle(platform::HANDLE& handle, const std::string& path, platform::DWORD access,
                    platform::DWORD share, retryTimer* timer);

}  // namespace win32_file
