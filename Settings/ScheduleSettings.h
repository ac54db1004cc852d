#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Quorvel {

// When a lineset is switched. Only the fields of the current mode carry meaning;
// the others keep their values so that they survive a save and load.
struct ScheduleSettings {
    enum Mode : std::int32_t { Daily = 0, Weekly = 1, Periodic = 2, Invalid = 3 };

    Mode mode = Invalid;
    std::int32_t dailyHour = 0;
    std::int32_t dailyMinute = 0;
    std::int32_t weeklyHour = 0;
    std::int32_t weeklyMinute = 0;
    std::int32_t weeklyWeekday = 0;  // Sunday 0 … Saturday 6
    std::int32_t periodicHours = 0;
    std::int32_t periodicMinutes = 0;
    boost::posix_time::ptime periodicStartTime;  // not-a-date-time by default
};

bool operator==(const ScheduleSettings& a, const ScheduleSettings& b);
bool operator!=(const ScheduleSettings& a, const ScheduleSettings& b);

// The schedule text, e.g. "Daily, 07:05" or "Every 0h 10m from 2000-Jan-01 00:00:00".
std::ostream& operator<<(std::ostream& os, const ScheduleSettings& schedule);

// "Sunday" … "Saturday" for 0 … 6, "<invalid day>" otherwise.
std::string weekdayName(std::uint32_t weekday);

}  // namespace Quorvel
