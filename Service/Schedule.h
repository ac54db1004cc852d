#pragma once

#include "Service/ScheduleEvent.h"

// A stream of events ordered by time. Schedules are made with make_shared and
// owned only through shared pointers.
class Schedule {
public:
    virtual ~Schedule();

    // The event after previous, or, when previous is empty, the first event after
    // local now. Empty when the schedule has no further event. Callers pass the
    // event this schedule returned last.
    virtual ScheduleEventPtr next(ScheduleEventPtr previous) = 0;
};
