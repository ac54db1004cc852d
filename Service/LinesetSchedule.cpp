#include "Service/LinesetSchedule.h"

#include <cstdint>
#include <limits>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Service/LinesetToggleEvent.h"
#include "Service/LocalClock.h"

namespace Quorvel {

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

const ptime noTime(boost::posix_time::not_a_date_time);
const ptime minTime(boost::posix_time::min_date_time);
const ptime maxTime(boost::posix_time::max_date_time);

ptime nextDaily(const ScheduleSettings& s, const ptime& from)
{
    const ptime today =
        ptime(from.date()) + time_duration(s.dailyHour, s.dailyMinute, 0);
    if (from < today)
        return today;
    return today + boost::posix_time::hours(24);
}

ptime nextWeekly(const ScheduleSettings& s, const ptime& from)
{
    // from's own date and the seven after it hold every weekday at least once; the
    // walk stops at the calendar's last day, after which no weekday can be told.
    const boost::gregorian::date lastDay(boost::gregorian::max_date_time);
    boost::gregorian::day_iterator day(from.date());
    for (int i = 0; i < 8 && *day <= lastDay; ++i, ++day) {
        if (day->day_of_week().as_number() != s.weeklyWeekday)
            continue;
        const ptime candidate(*day, time_duration(s.weeklyHour, s.weeklyMinute, 0));
        if (from < candidate)
            return candidate;
    }
    return noTime;  // a weekday outside Sunday 0 … Saturday 6, or past the last day
}

ptime nextPeriodic(const ScheduleSettings& s, const ptime& from)
{
    const time_duration period(s.periodicHours, s.periodicMinutes, 0);
    const ptime& start = s.periodicStartTime;
    if (period.is_special() || period.ticks() <= 0 || start.is_special())
        return noTime;
    // A start still ahead is itself the first grid point after from.
    if (from < start)
        return start;
    const std::int64_t d = (from - start).total_microseconds();
    const std::int64_t p = period.total_microseconds();
    const std::int64_t multiplier = d / p + 1;
    if (multiplier > std::numeric_limits<std::int32_t>::max())
        return noTime;  // beyond the supported range of the grid
    return start + boost::posix_time::microseconds(p * multiplier);
}

}  // namespace

LinesetSchedule::LinesetSchedule(std::shared_ptr<const LinesetSettings> lineset)
    : lineset(std::move(lineset))
{
}

ScheduleEventPtr LinesetSchedule::next(ScheduleEventPtr previous)
{
    const ptime from = previous ? previous->time : LocalClock::now();
    const ScheduleSettings& s = lineset->schedule;
    ptime result = noTime;
    if (!from.is_special()) {  // after an event without a time comes none with one
        switch (s.mode) {
        case ScheduleSettings::Daily:
            result = nextDaily(s, from);
            break;
        case ScheduleSettings::Weekly:
            result = nextWeekly(s, from);
            break;
        case ScheduleSettings::Periodic:
            result = nextPeriodic(s, from);
            break;
        default:
            break;
        }
    }
    // Hours or minutes out of range (a hand-edited registry: a DWORD from 0x80000000 up
    // reads as negative) can give a time outside the calendar, or one that is not after
    // from and so would fire again at once, over and over. Such a lineset has no next time.
    if (!result.is_special() && (result < minTime || result > maxTime || !(from < result)))
        result = noTime;
    return std::make_shared<const LinesetToggleEvent>(result, lineset);
}

}  // namespace Quorvel
