#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Service/ScheduleEvent.h"
#include "Settings/Settings.h"

// Small builders for schedule settings and linesets.
namespace ScheduleTestSupport {

inline boost::posix_time::ptime at(const char* text)
{
    return boost::posix_time::time_from_string(text);
}

inline ScheduleEventPtr eventAt(boost::posix_time::ptime time)
{
    return std::make_shared<const ScheduleEvent>(time);
}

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

inline Quorvel::ScheduleSettings periodic(int hours, int minutes, boost::posix_time::ptime start)
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Periodic;
    s.periodicHours = hours;
    s.periodicMinutes = minutes;
    s.periodicStartTime = start;
    return s;
}

inline Quorvel::ScheduleSettings invalid()
{
    Quorvel::ScheduleSettings s;
    s.mode = Quorvel::ScheduleSettings::Invalid;
    return s;
}

inline Quorvel::LinesetSettings lineset(const std::string& name,
                                        const Quorvel::ScheduleSettings& schedule)
{
    Quorvel::LinesetSettings l;
    l.name = name;
    l.lineMode = "Rec";
    l.interval = boost::posix_time::seconds(10);
    l.lines = {1};
    l.schedule = schedule;
    return l;
}

inline std::shared_ptr<const Quorvel::Settings> settingsOf(
    std::initializer_list<Quorvel::LinesetSettings> linesets)
{
    auto settings = std::make_shared<Quorvel::Settings>();
    settings->linesets = linesets;
    return settings;
}

}  // namespace ScheduleTestSupport
