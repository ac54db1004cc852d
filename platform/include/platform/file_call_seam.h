#pragma once

#include "platform/win32_error.h"

// For tests only: sees the file calls of platform/files.h that can be refused and
// waited out, and the writes, and can refuse them with a Win32 error of its choice, such
// as the sharing violation (32) that Linux never answers. Nothing is observed unless a
// test installs an observer.
namespace platform {
namespace file_call_seam {

enum class call { createFile, reopenFile, lockFile, setFileAttributes, writeFile };

class observer {
public:
    virtual ~observer();
    // Called by any thread of the process before each call; a nonzero result refuses
    // the call with that error without making it.
    virtual DWORD before(call which) = 0;
};

// Observes every call of the process while it lives; one at a time.
class installation {
public:
    explicit installation(observer& seen);
    ~installation();
    installation(const installation&) = delete;
    installation& operator=(const installation&) = delete;
};

}  // namespace file_call_seam
}  // namespace platform
