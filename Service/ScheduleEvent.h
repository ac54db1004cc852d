#pragma once

#include <memory>

#include <boost/date_time/posix_time/ptime.hpp>

// Something that falls due at a local time. Events are made constant and shared;
// the receiver tells the kind by a dynamic downcast.
struct ScheduleEvent {
    explicit ScheduleEvent(boost::posix_time::ptime time);
    virtual ~ScheduleEvent();

    // Not-a-date-time marks an event without a time: it never falls due.
    boost::posix_time::ptime time;
};

using ScheduleEventPtr = std::shared_ptr<const ScheduleEvent>;

// The order of event times: earlier first, not-a-date-time after every date-time
// and equal to itself. Strict: equal times are not earlier.
bool isEarlier(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b);
