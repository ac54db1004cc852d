#include "Service/Scheduler.h"

#include "Service/LocalClock.h"

Scheduler::Scheduler(std::shared_ptr<Schedule> schedule, const Callback& callback,
                     const boost::posix_time::time_duration& retryInterval)
    : callback(callback),
      schedule(std::move(schedule)),
      retryInterval(retryInterval),
      lastEmpty(boost::posix_time::not_a_date_time)
{
    pending = this->schedule->next(nullptr);
}

void Scheduler::step()
{
    if (pending && isEarlier(pending->time, LocalClock::now())) {
        const ScheduleEventPtr fired = pending;
        // The next event counts from the fired one, so missed events all fire in turn.
        // Should next throw, pending still holds the unfired event.
        pending = schedule->next(fired);
        if (!pending)
            lastEmpty = LocalClock::now();
        callback(fired, pending);
    }
    if (!pending) {
        // Never due while lastEmpty is not-a-date-time: a schedule that had no event
        // from the start is not asked again.
        const boost::posix_time::ptime due = lastEmpty + retryInterval;
        if (isEarlier(due, LocalClock::now())) {
            lastEmpty = due;
            pending = schedule->next(nullptr);
        }
    }
}
