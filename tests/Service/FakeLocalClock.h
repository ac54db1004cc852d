#pragma once

#include <memory>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Service/LocalClock.h"

// Sets local now for as long as it lives; the real clock is back afterwards.
// Safe to set from one thread while another reads.
class FakeLocalClock {
public:
    explicit FakeLocalClock(boost::posix_time::ptime start) : state(std::make_shared<State>())
    {
        state->now = start;
        LocalClock::setSource([s = state] {
            std::lock_guard<std::mutex> lock(s->mutex);
            ++s->reads;
            return s->now;
        });
    }
    ~FakeLocalClock() { LocalClock::setSource(nullptr); }
    FakeLocalClock(const FakeLocalClock&) = delete;
    FakeLocalClock& operator=(const FakeLocalClock&) = delete;

    void set(boost::posix_time::ptime now)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->now = now;
    }
    void advance(boost::posix_time::time_duration by)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->now += by;
    }

    // How often local now was read since the clock was made.
    long reads() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->reads;
    }

private:
    struct State {
        std::mutex mutex;
        boost::posix_time::ptime now;
        long reads = 0;
    };
    std::shared_ptr<State> state;
};
