#include "Service/ScheduleEvent.h"

ScheduleEvent::ScheduleEvent(boost::posix_time::ptime time) : time(time) {}

ScheduleEvent::~ScheduleEvent() = default;

bool isEarlier(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b)
{
    // ptime's own operator< answers false both ways when one side is not-a-date-time.
    if (a.is_not_a_date_time())
        return false;
    if (b.is_not_a_date_time())
        return true;
    return a < b;
}
