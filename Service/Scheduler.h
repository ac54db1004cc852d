#pragma once

#include <functional>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Service/Schedule.h"

// Fires the events of a schedule when their time has passed. It has no thread of
// its own: its owner steps it, and it fires at most one event per step.
class Scheduler {
public:
    // Receives the fired event and the event pending after it (empty when the
    // schedule had none).
    using Callback = std::function<void(ScheduleEventPtr fired, ScheduleEventPtr next)>;

    // Takes the schedule's first event: the first strictly after local now, unless the
    // schedule carries on with events of an earlier one that have not fired yet.
    Scheduler(std::shared_ptr<Schedule> schedule, const Callback& callback,
              const boost::posix_time::time_duration& retryInterval);

    void step();

private:
    Callback callback;
    ScheduleEventPtr pending;
    std::shared_ptr<Schedule> schedule;
    boost::posix_time::time_duration retryInterval;
    // When the schedule ran out after a fired event; not-a-date-time before that.
    boost::posix_time::ptime lastEmpty;
};
