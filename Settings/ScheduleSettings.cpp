/*
 * Compares and prints schedules mode by mode. Equality looks only at the fields of the mode both
 * schedules share, and the stream operator writes one phrase per mode, padding hours and minutes
 * through TwoDigits. weekdayName maps 0 to 6 to day names.
 */
#include "Settings/ScheduleSettings.h"

#include <iomanip>

#include <boost/date_time/posix_time/posix_time_io.hpp>

namespace Quorvel {

bool operator==(const ScheduleSettings& a, const ScheduleSettings& b)
{
    if (a.mode != b.mode)
        return false;
    // For example, two Daily schedules at 07:05 are equal even when their weeklyHour values
    // differ.
    switch (a.mode) {
    case ScheduleSettings::Daily:
        return a.dailyHour == b.dailyHour && a.dailyMinute == b.dailyMinute;
    case ScheduleSettings::Weekly:
        return a.weeklyHour == b.weeklyHour && a.weeklyMinute == b.weeklyMinute &&
               a.weeklyWeekday == b.weeklyWeekday;
    case ScheduleSettings::Periodic:
        return a.periodicHours == b.periodicHours && a.periodicMinutes == b.periodicMinutes &&
               a.periodicStartTime == b.periodicStartTime;
    default:
        // Two Invalid schedules are always equal, whatever their fields hold.
        return true;
    }
}

bool operator!=(const ScheduleSettings& a, const ScheduleSettings& b)
{
    return !(a == b);
}

namespace {

// Hours and minutes with at least two digits: 7 → "07", 123 → "123".
struct TwoDigits {
    std::int32_t value;
};

std::ostream& operator<<(std::ostream& os, TwoDigits n)
{
    // The old fill is restored so the zero padding does not leak into later output; setw lasts for
    // one value only.
    const char oldFill = os.fill('0');
    os << std::setw(2) << n.value;
    os.fill(oldFill);
    return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ScheduleSettings& s)
{
    switch (s.mode) {
    case ScheduleSettings::Daily:
        os << "Daily, " << TwoDigits{s.dailyHour} << ":" << TwoDigits{s.dailyMinute};
        break;
    case ScheduleSettings::Weekly:
        // The cast makes a negative day such as -1 a huge value, which prints as "<invalid day>".
        os << "Weekly, " << weekdayName(static_cast<std::uint32_t>(s.weeklyWeekday)) << " "
           << TwoDigits{s.weeklyHour} << ":" << TwoDigits{s.weeklyMinute};
        break;
    case ScheduleSettings::Periodic:
        // The ptime output installs date_time's default facet when the stream has none.
        os << "Every " << s.periodicHours << "h " << s.periodicMinutes << "m from "
           << s.periodicStartTime;
        break;
    default:
        os << "INVALID";
        break;
    }
    return os;
}

std::string weekdayName(std::uint32_t weekday)
{
    static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    // Any value of 7 or more gives "<invalid day>", e.g. 7.
    return weekday < 7 ? names[weekday] : "<invalid day>";
}

}  // namespace Quorvel
