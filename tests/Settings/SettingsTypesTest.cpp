/*
 * Checks equality, text output and dumps of ScheduleSettings, LinesetSettings and Settings.
 * Schedules come from the daily, weekly and periodic builders. text() renders a schedule through
 * its stream operator, and lineset() gives a fixed baseline that the equality cases change one
 * field at a time. The tests require schedule equality to look only at the fields of the current
 * mode, lineset equality to be exact and order-sensitive, and Settings equality to compare
 * linesets pairwise in order.
 */
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "Settings/Settings.h"
#include "support/ScheduleSettingsBuilders.h"

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using Quorvel::LinesetSettings;
using Quorvel::ScheduleSettings;
using Quorvel::Settings;
using namespace ScheduleSettingsBuilders;

namespace {

std::string text(const ScheduleSettings& s)
{
    // lexical_cast goes through operator<<, so this is the same text that streaming a schedule
    // writes.
    return boost::lexical_cast<std::string>(s);
}

LinesetSettings lineset(const std::string& name)
{
    // Baseline for the equality tests: every variant built from it differs in exactly one field.
    LinesetSettings l;
    l.name = name;
    l.lineMode = "Rec";
    l.schedule = daily(7, 5);
    l.interval = seconds(30);
    l.lines = {1, 2};
    return l;
}

}  // namespace

TEST(ScheduleSettingsTest, EqualityComparesOnlyTheFieldsOfTheMode)
{
    ScheduleSettings a = daily(7, 5);
    ScheduleSettings b = daily(7, 5);
    b.weeklyHour = 3;
    b.periodicMinutes = 9;
    b.periodicStartTime = time_from_string("2000-01-01 00:00:00");
    // Both are Daily 07:05, so the weekly and periodic fields set on b are ignored.
    EXPECT_TRUE(a == b);

    ScheduleSettings w = weekly(1, 7, 5);
    w.dailyHour = 7;
    w.dailyMinute = 5;
    EXPECT_FALSE(a == w);  // different modes never equal

    struct Case {
        ScheduleSettings left, right;
        bool equal;
    } cases[] = {
        {daily(7, 5), daily(7, 6), false},
        {daily(7, 5), daily(8, 5), false},
        {weekly(1, 8, 30), weekly(1, 8, 30), true},
        {weekly(1, 8, 30), weekly(2, 8, 30), false},
        {periodic(1, 30, ptime()), periodic(1, 30, ptime()), true},  // two not-a-date-time
        {periodic(1, 30, time_from_string("2000-01-01 00:00:00")),
         periodic(1, 30, time_from_string("2000-01-01 00:00:00.000001")), false},
        {periodic(1, 30, ptime()), periodic(1, 31, ptime()), false},
    };
    // Printing both schedules on failure shows which case broke, since the table has no case
    // names.
    for (const Case& c : cases)
        EXPECT_EQ(c.equal, c.left == c.right) << text(c.left) << " vs " << text(c.right);

    ScheduleSettings i1, i2;
    // In Invalid mode no field is compared, so differing leftover fields still compare equal.
    i1.mode = i2.mode = ScheduleSettings::Invalid;
    i1.dailyHour = 1;
    i2.weeklyWeekday = 5;
    EXPECT_TRUE(i1 == i2);
}

TEST(ScheduleSettingsTest, Text)
{
    const ptime y2k = time_from_string("2000-01-01 00:00:00");
    ScheduleSettings invalid;
    invalid.mode = ScheduleSettings::Invalid;
    // The cases show that fields are printed unchecked and unnormalised: hour 123 stays "123",
    // periodic 25h 70m stays as given, and weekday 7 prints "<invalid day>". A fractional second
    // appears only when it is nonzero, e.g. 500000 µs gives ".500000".
    struct Case {
        ScheduleSettings schedule;
        const char* text;
    } cases[] = {
        {daily(7, 5), "Daily, 07:05"},
        {daily(0, 0), "Daily, 00:00"},
        {daily(123, 5), "Daily, 123:05"},
        {weekly(3, 8, 30), "Weekly, Wednesday 08:30"},
        {weekly(0, 23, 59), "Weekly, Sunday 23:59"},
        {weekly(7, 23, 59), "Weekly, <invalid day> 23:59"},
        {periodic(0, 10, y2k), "Every 0h 10m from 2000-Jan-01 00:00:00"},
        {periodic(0, 10, y2k + microseconds(500000)),
         "Every 0h 10m from 2000-Jan-01 00:00:00.500000"},
        {periodic(0, 10, ptime()), "Every 0h 10m from not-a-date-time"},
        {periodic(25, 70, time_from_string("2013-12-31 23:59:58")),
         "Every 25h 70m from 2013-Dec-31 23:59:58"},
        {invalid, "INVALID"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, text(c.schedule));
}

TEST(ScheduleSettingsTest, OutputLeavesTheStreamFillAndWidthAlone)
{
    std::ostringstream os;
    os << daily(7, 5) << "|";
    // Printing "07:05" may set fill or width on the stream; if fill '0' were left behind, width 4
    // would give "0005" instead of "   5".
    os.width(4);
    os << 5;
    EXPECT_EQ("Daily, 07:05|   5", os.str());
}

TEST(ScheduleSettingsTest, WeekdayNames)
{
    const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday"};
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(names[i], Quorvel::weekdayName(i));
    EXPECT_EQ("<invalid day>", Quorvel::weekdayName(7));
    // The largest unsigned value is also rejected, so an out-of-range day never wraps around to a
    // valid name.
    EXPECT_EQ("<invalid day>", Quorvel::weekdayName(0xFFFFFFFFu));
}

TEST(LinesetSettingsTest, Equality)
{
    const LinesetSettings base = lineset("A");
    EXPECT_TRUE(base == lineset("A"));

    // Names compare case-sensitively: "A" and "a" differ, as do the line modes "Rec" and "rec".
    LinesetSettings otherCase = base;
    otherCase.name = "a";
    LinesetSettings otherOrder = base;
    otherOrder.lines = {2, 1};
    LinesetSettings otherMode = base;
    otherMode.lineMode = "rec";
    LinesetSettings otherInterval = base;
    otherInterval.interval = seconds(31);
    LinesetSettings otherSchedule = base;
    otherSchedule.schedule = daily(7, 6);
    LinesetSettings moreLines = base;
    // {1, 2, 2} against {1, 2}: a longer list with a repeated entry is unequal, not treated as a
    // set.
    moreLines.lines.push_back(2);
    for (const LinesetSettings* l :
         {&otherCase, &otherOrder, &otherMode, &otherInterval, &otherSchedule, &moreLines})
        EXPECT_FALSE(base == *l);

    // Fields of other modes do not count while both schedules are Invalid.
    LinesetSettings i1 = base, i2 = base;
    // Same rule as for bare schedules: once both are Invalid, differing daily and periodic fields
    // do not matter.
    i1.schedule.mode = i2.schedule.mode = ScheduleSettings::Invalid;
    i1.schedule.dailyHour = 1;
    i2.schedule.periodicHours = 4;
    EXPECT_TRUE(i1 == i2);
}

TEST(LinesetSettingsTest, LinesText)
{
    LinesetSettings l;
    // An empty list gives "". Entries keep their order, sign and duplicates and are joined by ",
    // ".
    EXPECT_EQ("", l.linesText());
    l.lines = {3};
    EXPECT_EQ("3", l.linesText());
    l.lines = {3, 1, -4, 10000, 3};
    EXPECT_EQ("3, 1, -4, 10000, 3", l.linesText());
}

TEST(LinesetSettingsTest, DumpAndDurations)
{
    // Durations print as H:MM:SS with unbounded hours, a leading sign when negative, and
    // microseconds only when nonzero. The dump always ends with "lines: " and then a blank line.
    struct Case {
        boost::posix_time::time_duration interval;
        const char* text;
    } cases[] = {
        {seconds(30), "00:00:30"},
        {hours(100000), "100000:00:00"},
        {-seconds(1), "-00:00:01"},
        {seconds(90) + microseconds(7), "00:01:30.000007"},
        {boost::posix_time::time_duration(), "00:00:00"},
    };
    for (const Case& c : cases) {
        LinesetSettings l;
        l.name = "Night";
        l.lineMode = "Off";
        l.schedule = daily(22, 0);
        l.interval = c.interval;
        std::ostringstream os;
        l.dump(os);
        EXPECT_EQ(std::string("name: Night\nmode: Off\ninterval: ") + c.text +
                      "\nschedule: Daily, 22:00\nlines: \n\n",
                  os.str());
    }
}

TEST(SettingsTest, EqualityIsPairwiseInOrder)
{
    Settings a, b;
    // Two default Settings with no linesets are equal.
    EXPECT_TRUE(a == b);
    a.linesets = {lineset("A"), lineset("B")};
    b.linesets = {lineset("B"), lineset("A")};
    // The same linesets in another order are unequal, and so is a mere prefix.
    EXPECT_FALSE(a == b);
    b.linesets = {lineset("A")};
    EXPECT_FALSE(a == b);
    b.linesets = {lineset("A"), lineset("B")};
    EXPECT_TRUE(a == b);
}

TEST(SettingsTest, Printout)
{
    Settings empty;
    std::ostringstream none;
    empty.dump(none);
    // With no linesets the dump still prints the header and the closing blank line.
    EXPECT_EQ("Settings:\nNo linesets\n\n", none.str());

    Settings two;
    two.linesets = {lineset("A"), lineset("B")};
    two.linesets[1].schedule =
        periodic(0, 10, time_from_string("2000-01-01 00:00:00") + microseconds(500000));
    two.linesets[1].lines = {5};
    two.linesets[1].interval = hours(100000);
    std::ostringstream os;
    two.dump(os);
    // Each lineset is headed "-- Lineset #i:" with its index from zero and followed by its own
    // dump, and one more newline closes the whole dump.
    EXPECT_EQ("Settings:\n"
              "-- Lineset #0:\n"
              "name: A\nmode: Rec\ninterval: 00:00:30\nschedule: Daily, 07:05\nlines: 1, 2\n\n"
              "-- Lineset #1:\n"
              "name: B\nmode: Rec\ninterval: 100000:00:00\n"
              "schedule: Every 0h 10m from 2000-Jan-01 00:00:00.500000\nlines: 5\n\n"
              "\n",
              os.str());
}
