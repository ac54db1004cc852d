#pragma once

#include <functional>

#include <boost/date_time/posix_time/ptime.hpp>

// Local now: the system time as local wall-clock time, to the microsecond.
// The schedules and the scheduler read the time only through here.
class LocalClock {
public:
    static boost::posix_time::ptime now();

private:
    // The tests' fake clock replaces the source; nothing else can, so the
    // programs always read the real clock. An empty source means the real clock.
    friend class FakeLocalClock;
    static void setSource(std::function<boost::posix_time::ptime()> source);
};
