/*
 * Builds ScheduleSettings values for tests, one function per mode. Each starts from a
 * default-constructed object, sets the mode and only that mode's own fields, and returns it by
 * value. Fields of the other modes keep their defaults.
 */
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include "Settings/ScheduleSettings.h"

// Schedule settings of each mode, with only that mode's fields set.
namespace ScheduleSettingsBuilders {

inline Quorvel::ScheduleSettings daily(int hour, int minute)
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Daily;
    s.dailyHour = hour;
    s.dailyMinute = minute;
    return s;
}

inline Quorvel::ScheduleSettings weekly(int weekday, int hour, int minute)
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Weekly;
    s.weeklyWeekday = weekday;
    s.weeklyHour = hour;
    s.weeklyMinute = minute;
    return s;
}

// The start time is stored exactly as given, beside the hours and minutes of the period.
inline Quorvel::ScheduleSettings periodic(int hours, int minutes, boost::posix_time::ptime start)
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Periodic;
    s.periodicHours = hours;
    s.periodicMinutes = minutes;
    s.periodicStartTime = start;
    return s;
}

// Only the mode is set, so tests can see how code handles a schedule marked Invalid.
inline Quorvel::ScheduleSettings invalid()
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Invalid;
    return s;
}

}  // namespace ScheduleSettingsBuilders
