/*
 * Builds the settings of a round: lineset count cycles through 1…4 with round % 4, and every field
 * is computed from the round and the lineset index. Any two nearby rounds therefore differ, and a
 * test can rebuild what a round saved.
 */
#include "SampleSettings.h"

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

std::shared_ptr<Quorvel::Settings> sampleSettings(int round)
{
    using Quorvel::ScheduleSettings;
    std::shared_ptr<Quorvel::Settings> settings = std::make_shared<Quorvel::Settings>();
    // Round 5 gives 1 + 5 % 4 = 2 linesets.
    const int count = 1 + round % 4;
    for (int i = 0; i < count; ++i) {
        Quorvel::LinesetSettings l;
        l.name = "Runde " + std::to_string(round) + " — Satz " + std::to_string(i);
        l.lineMode = round % 2 ? "REC" : "CNT";
        l.interval = boost::posix_time::seconds(60 * round + i);
        // Casts (round + i) % 4, so the four values 0…3 cycle.
        l.schedule.mode = static_cast<ScheduleSettings::Mode>((round + i) % 4);
        l.schedule.dailyHour = round % 24;
        l.schedule.dailyMinute = i;
        l.schedule.weeklyHour = (round + 1) % 24;
        l.schedule.weeklyMinute = (round * 7) % 60;
        l.schedule.weeklyWeekday = (round + i) % 7;
        l.schedule.periodicHours = round;
        l.schedule.periodicMinutes = i + 1;
        l.schedule.periodicStartTime =
            boost::posix_time::time_from_string("2013-05-17 08:30:00") +
            boost::posix_time::minutes(round);
        // Lineset i holds i + 1 consecutive lines starting at round; round 5, i 1 gives {5, 6}.
        for (int line = 0; line <= i; ++line)
            l.lines.push_back(round + line);
        settings->linesets.push_back(l);
    }
    return settings;
}
