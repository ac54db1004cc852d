#pragma once

#include <boost/chrono/duration.hpp>

// For tests only: takes the place of the waits of the back-off between refused
// attempts, so that a test sees each step without sleeping through it. Nothing is
// replaced unless a test installs an observer.
namespace win32_file {
namespace backoff_seam {

class observer {
public:
    virtual ~observer();
    // Called by the waiting thread instead of yielding the processor.
    virtual void yield() = 0;
    // Called by the waiting thread instead of sleeping for delay (0 ms included).
    virtual void sleep(boost::chrono::milliseconds delay) = 0;
};

// Replaces every back-off wait of the process while it lives; one at a time.
class installation {
public:
    explicit installation(observer& seen);
    ~installation();
    installation(const installation&) = delete;
    installation& operator=(const installation&) = delete;
};

}  // namespace backoff_seam
}  // namespace win32_file
