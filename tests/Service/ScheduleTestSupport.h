/*
 * Turns short descriptions into the objects the scheduler tests feed in: time strings become
 * ptimes and bare events, and a name plus schedule settings become a lineset whose other fields
 * are fixed. settingsOf gathers such linesets into a shared Settings object, and the schedule
 * settings builders are re-exported so tests reach everything through this one namespace.
 */
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Service/ScheduleEvent.h"
#include "Settings/Settings.h"
#include "support/ScheduleSettingsBuilders.h"

// Small builders for schedule settings and linesets.
namespace ScheduleTestSupport {

inline boost::posix_time::ptime at(const char* text)
{
    // Takes the "2024-03-10 07:00:00" form, with optional fractional seconds such as ".000001".
    return boost::posix_time::time_from_string(text);
}

inline ScheduleEventPtr eventAt(boost::posix_time::ptime time)
{
    return std::make_shared<const ScheduleEvent>(time);
}

using ScheduleSettingsBuilders::daily;
using ScheduleSettingsBuilders::invalid;
using ScheduleSettingsBuilders::periodic;
using ScheduleSettingsBuilders::weekly;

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
