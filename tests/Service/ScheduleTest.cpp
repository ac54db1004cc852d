/*
 * Tests the lineset schedule and the composite Quorvel schedule against a fake local clock. Each
 * lineset schedule computes its next toggle time either from the clock or from a previous event.
 * The composite merges all linesets into one stream. Not-a-date-time marks a lineset that cannot
 * be scheduled, and isEarlier sorts it after every real time.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "FakeLocalClock.h"
#include "ScheduleTestSupport.h"
#include "Service/LinesetSchedule.h"
#include "Service/LinesetToggleEvent.h"
#include "Service/QuorvelSchedule.h"

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using Quorvel::LinesetSettings;
using Quorvel::LinesetToggleEvent;
using Quorvel::ScheduleSettings;
using namespace ScheduleTestSupport;

namespace {

// A default ptime is not-a-date-time, and these tests use it as "no event time".
const ptime noTime;  // not-a-date-time

}  // namespace

// A missing time never counts as earlier: (t, noTime) is true, but (noTime, t) and (noTime,
// noTime) are false, so an unscheduled event cannot win over a real one.
TEST(EventOrderTest, NotADateTimeComesAfterEveryTime)
{
    const ptime t = at("2024-03-10 07:00:00");
    struct Case {
        ptime a, b;
        bool earlier;
    } cases[] = {
        {t, t + microseconds(1), true},
        {t + microseconds(1), t, false},
        {t, t, false},
        {t, noTime, true},
        {noTime, t, false},
        {noTime, noTime, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.earlier, isEarlier(c.a, c.b)) << c.a << " vs " << c.b;
}

// An exact hit moves a full step on: daily 07:05 from 07:05 gives the next day, and from
// 07:04:59.999999 it gives the same day. With periodic steps of 90 minutes from 2024-01-01 00:00,
// a time of 04:00 falls between the grid points 03:00 and 04:30 and gives 04:30. Any time before
// the start gives the start itself.
TEST(LinesetScheduleTest, NextTime)
{
    const ptime periodicStart = at("2024-01-01 00:00:00");
    const ScheduleSettings everyHourAndAHalf = periodic(1, 30, periodicStart);
    // The largest grid multiplier that fits in 32 bits, at the smallest period.
    const ptime farStart = at("1400-01-01 00:00:00");
    // At a one-minute period this grid point has multiplier 2147483647. One step past it there is
    // no time.
    const ptime lastGridPoint = farStart + minutes(2147483647);
    ScheduleSettings unknownMode;
    // 7 is cast into Mode as a value outside the named modes, and the case expects no time for it.
    unknownMode.mode = static_cast<ScheduleSettings::Mode>(7);

    // With a negative part the time of day is negative. So daily(7, -30) from 12:00 gives midnight
    // of 2024-03-11 minus 07:30, which is 16:30 the same day. Likewise weekly(1, 8, -30) from
    // Sunday gives Monday 00:00 minus 08:30, which is Sunday 15:30. daily(25, 70) means 26:10,
    // which lands at 02:10 the next day.
    struct Case {
        const char* what;
        ScheduleSettings schedule;
        bool fromPrevious;  // from a previous event, else from local now
        ptime from;
        ptime expected;
    } cases[] = {
        {"daily, previous at the time", daily(7, 5), true, at("2024-03-10 07:05:00"),
         at("2024-03-11 07:05:00")},
        {"daily, before the time", daily(7, 5), false, at("2024-03-10 06:59:00"),
         at("2024-03-10 07:05:00")},
        {"daily, one microsecond before", daily(7, 5), false, at("2024-03-10 07:04:59.999999"),
         at("2024-03-10 07:05:00")},
        {"daily, now at the time", daily(7, 5), false, at("2024-03-10 07:05:00"),
         at("2024-03-11 07:05:00")},
        {"daily, one microsecond after", daily(7, 5), false, at("2024-03-10 07:05:00.000001"),
         at("2024-03-11 07:05:00")},
        {"daily, over the year's end", daily(7, 5), true, at("2024-12-31 07:05:00"),
         at("2025-01-01 07:05:00")},
        {"daily, after an event without a time", daily(7, 5), true, noTime, noTime},

        {"weekly, Sunday night to Monday", weekly(1, 8, 0), false, at("2024-03-10 23:00:00"),
         at("2024-03-11 08:00:00")},
        {"weekly, the day itself", weekly(1, 8, 0), false, at("2024-03-11 07:59:00"),
         at("2024-03-11 08:00:00")},
        {"weekly, previous at the time", weekly(1, 8, 0), true, at("2024-03-11 08:00:00"),
         at("2024-03-18 08:00:00")},
        {"weekly, Saturday from Sunday", weekly(6, 8, 0), false, at("2024-03-10 09:00:00"),
         at("2024-03-16 08:00:00")},
        {"weekly, the day itself has passed", weekly(0, 8, 0), false, at("2024-03-10 09:00:00"),
         at("2024-03-17 08:00:00")},
        {"weekly, no such weekday", weekly(7, 8, 0), false, at("2024-03-10 09:00:00"), noTime},

        {"periodic, between grid points", everyHourAndAHalf, false, at("2024-01-01 04:00:00"),
         at("2024-01-01 04:30:00")},
        {"periodic, previous on the grid", everyHourAndAHalf, true, at("2024-01-01 04:30:00"),
         at("2024-01-01 06:00:00")},
        {"periodic, at the start", everyHourAndAHalf, false, periodicStart,
         at("2024-01-01 01:30:00")},
        {"periodic, fraction of a second kept", periodic(0, 10, at("2000-01-01 00:00:00.5")), true,
         at("2000-01-01 00:10:00.5"), at("2000-01-01 00:20:00.5")},
        {"periodic, start just ahead", everyHourAndAHalf, false, at("2023-12-31 23:59:00"),
         periodicStart},
        {"periodic, start periods ahead", everyHourAndAHalf, false, at("2023-12-31 20:10:00"),
         periodicStart},
        {"periodic, start whole periods ahead", everyHourAndAHalf, true, at("2023-12-31 21:00:00"),
         periodicStart},
        {"periodic, zero period", periodic(0, 0, periodicStart), false, at("2024-01-01 04:00:00"),
         noTime},
        {"periodic, negative hours", periodic(-1, 0, periodicStart), false,
         at("2024-01-01 04:00:00"), noTime},
        {"periodic, negative minutes", periodic(1, -90, periodicStart), false,
         at("2024-01-01 04:00:00"), noTime},
        {"periodic, start without a time", periodic(1, 30, noTime), false,
         at("2024-01-01 04:00:00"), noTime},
        {"periodic, largest multiplier", periodic(0, 1, farStart), true,
         lastGridPoint - microseconds(1), lastGridPoint},
        {"periodic, multiplier beyond 32 bits", periodic(0, 1, farStart), true, lastGridPoint,
         noTime},

        {"daily, hours beyond the calendar", daily(2147483647, 0), false,
         at("2024-03-10 07:00:00"), noTime},
        {"daily, hours before the calendar", daily(-2147483647, 0), false,
         at("2024-03-10 07:00:00"), noTime},
        {"weekly, hours beyond the calendar", weekly(1, 2147483647, 0), false,
         at("2024-03-10 07:00:00"), noTime},

        // Hand-edited registry values: a DWORD from 0x80000000 up reads as negative, and
        // a negative hour or minute makes the whole time of day negative (07:-30 is -07:30).
        {"daily, hour and minute beyond 23 and 59", daily(25, 70), false,
         at("2024-03-10 12:00:00"), at("2024-03-11 02:10:00")},
        {"daily, minute 0xFFFFFFE2, from now", daily(7, -30), false, at("2024-03-10 12:00:00"),
         at("2024-03-10 16:30:00")},
        {"daily, minute 0xFFFFFFE2, from its own event", daily(7, -30), true,
         at("2024-03-10 16:30:00"), noTime},
        {"daily, minute 0xFFFFFFE2, late in the day", daily(0, -30), false,
         at("2024-03-10 23:45:00"), noTime},
        {"daily, hour 0xFFFFFFFF, from its own event", daily(-1, 0), true,
         at("2024-03-10 23:00:00"), noTime},
        {"daily, hour 0x7FFFFFFF with minute 0xFFFFFFFF", daily(2147483647, -1), false,
         at("2024-03-10 07:00:00"), noTime},
        {"daily, hour 0x80000000", daily(-2147483647 - 1, 0), false, at("2024-03-10 07:00:00"),
         noTime},
        {"weekly, minute 0xFFFFFFE2, from now", weekly(1, 8, -30), false,
         at("2024-03-10 09:00:00"), at("2024-03-10 15:30:00")},
        {"weekly, minute 0xFFFFFFE2, from its own event", weekly(1, 8, -30), true,
         at("2024-03-10 15:30:00"), noTime},
        {"weekly, hour 0x80000000", weekly(1, -2147483647 - 1, 0), false,
         at("2024-03-10 09:00:00"), noTime},

        // The calendar ends on Friday 9999-12-31.
        {"weekly, on the calendar's last day", weekly(5, 8, 0), false,
         at("9999-12-31 07:00:00"), at("9999-12-31 08:00:00")},
        {"weekly, past the calendar's last day", weekly(1, 8, 0), false,
         at("9999-12-30 09:00:00"), noTime},
        {"daily, past the calendar's last day", daily(7, 5), true, at("9999-12-31 07:05:00"),
         noTime},
        {"periodic, period beyond the calendar", periodic(2147483647, 0, periodicStart), false,
         at("2024-01-01 04:00:00"), noTime},

        {"invalid", invalid(), false, at("2024-03-10 07:00:00"), noTime},
        {"unknown mode", unknownMode, false, at("2024-03-10 07:00:00"), noTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a previous event the clock stands far off, so only the event counts.
        FakeLocalClock clock(c.fromPrevious ? at("2031-06-15 12:00:00") : c.from);
        auto linesetA = std::make_shared<const LinesetSettings>(lineset("A", c.schedule));
        Quorvel::LinesetSchedule schedule(linesetA);

        // nullptr asks for the next time counted from the clock.
        const ScheduleEventPtr event = schedule.next(c.fromPrevious ? eventAt(c.from) : nullptr);
        // An unschedulable lineset still yields an event whose time is not-a-date-time, never a
        // null pointer.
        ASSERT_TRUE(event);
        EXPECT_EQ(c.expected, event->time) << "from " << c.from;
        auto toggle = std::dynamic_pointer_cast<const LinesetToggleEvent>(event);
        ASSERT_TRUE(toggle);
        // The event shares the schedule's own lineset pointer, not a copy.
        EXPECT_EQ(linesetA, toggle->lineset);
    }
}

// Starting from Monday 2024-02-26 12:00, each event fed back into next moves exactly one step, ten
// times over. Daily crosses 29 February in 24-hour steps. weekly(3, …) starts on Wednesday 02-28.
// 12:00 is grid point 904 of the 90-minute periodic grid, so the first periodic time is 13:30.
TEST(LinesetScheduleTest, RepeatedAsksWalkForwardOneStepEach)
{
    FakeLocalClock clock(at("2024-02-26 12:00:00"));
    struct Case {
        ScheduleSettings schedule;
        ptime first;
        time_duration step;
    } cases[] = {
        {daily(7, 5), at("2024-02-27 07:05:00"), hours(24)},  // through the leap day
        {weekly(3, 18, 30), at("2024-02-28 18:30:00"), hours(24 * 7)},
        {periodic(1, 30, at("2024-01-01 00:00:00")), at("2024-02-26 13:30:00"), minutes(90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(boost::lexical_cast<std::string>(c.schedule));
        Quorvel::LinesetSchedule schedule(
            std::make_shared<const LinesetSettings>(lineset("A", c.schedule)));
        ScheduleEventPtr event = schedule.next(nullptr);
        ptime expected = c.first;
        for (int i = 0; i < 10; ++i, expected += c.step) {
            ASSERT_EQ(expected, event->time);
            event = schedule.next(event);
        }
    }
}

// The earliest time comes first, and a tie goes to the lineset listed earlier. Invalid linesets
// give not-a-date-time events, which lose every comparison, so C only comes out when it is the
// only lineset. With no linesets, next returns null.
TEST(QuorvelScheduleTest, MergesLinesetsEarliestFirstListedFirstOnTies)
{
    const LinesetSettings a = lineset("A", daily(7, 0));
    const LinesetSettings b = lineset("B", daily(7, 0));
    const LinesetSettings c = lineset("C", invalid());
    const LinesetSettings late = lineset("Late", daily(9, 0));
    const ptime day1 = at("2024-03-10 07:00:00");
    const ptime day2 = at("2024-03-11 07:00:00");

    using Expected = std::vector<std::pair<std::string, ptime>>;  // "" for no event
    struct Case {
        const char* what;
        std::shared_ptr<const Quorvel::Settings> settings;
        Expected events;
    } cases[] = {
        {"tie, invalid last", settingsOf({a, b, c}),
         {{"A", day1}, {"B", day1}, {"A", day2}, {"B", day2}}},
        {"tie, invalid first", settingsOf({c, a, b}),
         {{"A", day1}, {"B", day1}, {"A", day2}, {"B", day2}}},
        {"earlier wins over index", settingsOf({late, a}),
         {{"A", day1}, {"Late", day1 + hours(2)}, {"A", day2}, {"Late", day2 + hours(2)}}},
        {"only invalid", settingsOf({c}), {{"C", noTime}, {"C", noTime}, {"C", noTime}}},
        {"no linesets", settingsOf({}), {{"", noTime}, {"", noTime}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The clock starts at 06:00, so day1's 07:00 is the first time for A and B.
        FakeLocalClock clock(at("2024-03-10 06:00:00"));
        Quorvel::Schedule schedule(tc.settings);
        for (const auto& expected : tc.events) {
            // The composite ignores its argument: each lineset counts from its own last event.
            const ScheduleEventPtr event = schedule.next(eventAt(at("2100-01-01 00:00:00")));
            // Every lineset read the clock once on the first call; later moves do not count.
            clock.advance(hours(24 * 3));
            // An empty name in the expected list means next must return a null pointer.
            if (expected.first.empty()) {
                EXPECT_FALSE(event);
                continue;
            }
            auto toggle = std::dynamic_pointer_cast<const LinesetToggleEvent>(event);
            ASSERT_TRUE(toggle);
            EXPECT_EQ(expected.first, toggle->lineset->name);
            EXPECT_EQ(expected.second, toggle->time);
        }
    }
}

// The schedule copies the linesets when it is built. A later change to the settings does not
// change the name or time of its events, and each event keeps its own lineset.
TEST(QuorvelScheduleTest, EventsKeepTheirOwnCopyOfTheLineset)
{
    FakeLocalClock clock(at("2024-03-10 06:00:00"));
    auto settings = std::make_shared<Quorvel::Settings>();
    settings->linesets = {lineset("A", daily(7, 0))};
    auto schedule = std::make_shared<Quorvel::Schedule>(settings);

    // Changes to the snapshot after the build do not reach the schedule.
    settings->linesets[0].name = "changed";
    settings->linesets[0].schedule = daily(6, 30);
    auto toggle =
        std::dynamic_pointer_cast<const LinesetToggleEvent>(schedule->next(nullptr));
    // Releasing both the settings and the schedule before the checks shows that toggle->lineset
    // still points at a live lineset.
    settings.reset();
    schedule.reset();

    ASSERT_TRUE(toggle);
    EXPECT_EQ("A", toggle->lineset->name);
    EXPECT_EQ(at("2024-03-10 07:00:00"), toggle->time);
}
