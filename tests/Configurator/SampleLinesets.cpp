/*
 * Builds fixed lineset samples, one for each schedule mode, and wraps them into whole Settings for
 * tests. Each sample also fills schedule fields that belong to the other modes, so it carries
 * values beyond its own mode. lettered cycles through the three builders to make many distinct
 * linesets. The PrintTo overloads let gtest print Settings and LinesetSettings readably when a
 * test fails.
 */
#include "SampleLinesets.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace Quorvel;
using boost::posix_time::time_from_string;

LinesetSettings dailyLineset(const std::string& name)
{
    LinesetSettings lineset;
    lineset.name = name;
    lineset.lineMode = "vox";
    lineset.interval = boost::posix_time::minutes(30);
    lineset.lines = {1, 2};
    lineset.schedule.mode = ScheduleSettings::Daily;
    lineset.schedule.dailyHour = 7;
    lineset.schedule.dailyMinute = 5;
    // The weekly weekday and the periodic fields are set here even though this sample's mode is
    // Daily.
    lineset.schedule.weeklyWeekday = 2;
    lineset.schedule.periodicMinutes = 30;
    // time_from_string takes "YYYY-MM-DD hh:mm:ss" and throws on text it cannot parse.
    lineset.schedule.periodicStartTime = time_from_string("2021-03-04 05:06:07");
    return lineset;
}

LinesetSettings weeklyLineset(const std::string& name)
{
    LinesetSettings lineset;
    lineset.name = name;
    lineset.lineMode = "disable";
    lineset.interval = boost::posix_time::hours(2);
    lineset.lines = {3};
    lineset.schedule.mode = ScheduleSettings::Weekly;
    lineset.schedule.weeklyHour = 14;
    lineset.schedule.weeklyMinute = 30;
    lineset.schedule.weeklyWeekday = 5;  // Friday
    lineset.schedule.periodicMinutes = 30;
    // This is a leap day, two seconds before midnight.
    lineset.schedule.periodicStartTime = time_from_string("2020-02-29 23:59:58");
    return lineset;
}

LinesetSettings periodicLineset(const std::string& name)
{
    LinesetSettings lineset;
    lineset.name = name;
    lineset.lineMode = "continuous";
    lineset.interval = boost::posix_time::seconds(45);
    lineset.lines = {2, 4};
    lineset.schedule.mode = ScheduleSettings::Periodic;
    // The daily hour and minute sit at their maximum values even though this sample's mode is
    // Periodic.
    lineset.schedule.dailyHour = 23;
    lineset.schedule.dailyMinute = 59;
    lineset.schedule.weeklyWeekday = 6;
    lineset.schedule.periodicHours = 1;
    lineset.schedule.periodicMinutes = 15;
    lineset.schedule.periodicStartTime = time_from_string("2024-07-01 06:30:00");
    return lineset;
}

Settings settingsOf(const std::vector<LinesetSettings>& linesets)
{
    Settings settings;
    settings.linesets = linesets;
    return settings;
}

Settings lettered(std::size_t n)
{
    Settings settings;
    for (std::size_t i = 0; i < n; ++i) {
        // Each name is a single character counted up from 'A': i = 2 gives "C". Past 26 linesets
        // the names run beyond 'Z' into other characters.
        const std::string name(1, static_cast<char>('A' + i));
        // The builder is chosen by i % 3. For example, lettered(4) gives A daily, B weekly, C
        // periodic and D daily again.
        settings.linesets.push_back(i % 3 == 0   ? dailyLineset(name)
                                    : i % 3 == 1 ? weeklyLineset(name)
                                                 : periodicLineset(name));
    }
    return settings;
}

void Quorvel::PrintTo(const Settings& settings, std::ostream* os)
{
    *os << "\n";
    // The leading newline starts the dump on its own line, below gtest's own text.
    settings.dump(*os);
}

void Quorvel::PrintTo(const LinesetSettings& lineset, std::ostream* os)
{
    *os << "\n";
    // The weekday and the periodic start are added after the dump, with the start in boost's
    // simple string form.
    lineset.dump(*os);
    *os << "weekday " << lineset.schedule.weeklyWeekday << ", start "
        << boost::posix_time::to_simple_string(lineset.schedule.periodicStartTime) << "\n";
}
