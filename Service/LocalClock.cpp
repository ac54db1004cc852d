/*
 * Serves local now from a replaceable source, and falls back to the system's local time, to the
 * microsecond, when none is set.
 */
#include "Service/LocalClock.h"

#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

std::mutex sourceMutex;
std::function<boost::posix_time::ptime()> source;

}  // namespace

boost::posix_time::ptime LocalClock::now()
{
    std::function<boost::posix_time::ptime()> current;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        // The source is copied under the lock and called outside it, so a concurrent setSource
        // cannot destroy it mid-call, and a source that calls setSource cannot deadlock.
        current = source;
    }
    return current ? current() : boost::posix_time::microsec_clock::local_time();
}

void LocalClock::setSource(std::function<boost::posix_time::ptime()> newSource)
{
    std::lock_guard<std::mutex> lock(sourceMutex);
    source = std::move(newSource);
}
