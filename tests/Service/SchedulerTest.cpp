/*
 * Tests the Scheduler against a fake local clock. Each test builds a scheduler over either a
 * scripted schedule or the real lineset schedule, moves the clock, calls step and checks the
 * (fired, next) pairs its callback recorded. Together the tests pin down several behaviours: when
 * an event is due (strictly after local now) and that each step fires one event at most. They also
 * cover how a schedule that ran out is retried, what survives a throwing next or callback, how a
 * rebuild over new settings carries unfired events across, and how events follow the wall clock
 * across daylight saving changes in a forced time zone.
 */
#include <time.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <gtest/gtest.h>

#include "FakeLocalClock.h"
#include "common/log/log_test_support.h"
#include "ScheduleTestSupport.h"
#include "Service/LinesetToggleEvent.h"
#include "Service/QuorvelSchedule.h"
#include "Service/Scheduler.h"

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Quorvel::LinesetToggleEvent;
using Quorvel::ScheduleSettings;
using namespace ScheduleTestSupport;

namespace {

// Retry interval given to every scheduler built here; the run-out test counts its retries from it
// (62, 122, 182 and 242 s after t0).
const boost::posix_time::time_duration retry = seconds(60);

// Hands out the events it is given, in order, then none; records what it is asked.
class ScriptedSchedule : public Schedule {
public:
    // Handed out front first; tests may refill it between steps.
    std::deque<ScheduleEventPtr> answers;
    // Every argument next was called with, null included, so tests can count questions and see
    // what each counted from.
    std::vector<ScheduleEventPtr> asked;
    bool failing = false;

    ScheduleEventPtr next(ScheduleEventPtr previous) override
    {
        // Recorded before the failure check, so a throwing call still counts as asked, and answers
        // stay untouched.
        asked.push_back(previous);
        if (failing)
            throw std::runtime_error("local time unavailable");
        if (answers.empty())
            return nullptr;
        ScheduleEventPtr answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

struct Call {
    // The next event is null when the schedule had none to give.
    ScheduleEventPtr fired, next;
};

class SchedulerTest : public ::testing::Test {
protected:
    // Starts at 06:00 local on 2024-03-10, an hour before the daily 07:00 events most tests use.
    FakeLocalClock clock{at("2024-03-10 06:00:00")};
    std::vector<Call> calls;

    static std::shared_ptr<ScriptedSchedule> scripted(
        std::initializer_list<ScheduleEventPtr> answers)
    {
        auto schedule = std::make_shared<ScriptedSchedule>();
        schedule->answers = answers;
        return schedule;
    }

    std::shared_ptr<Scheduler> makeScheduler(std::shared_ptr<Schedule> schedule)
    {
        // The callback appends each (fired, next) pair to calls; it captures this, so the
        // scheduler must not outlive the fixture. Construction already asks the schedule once,
        // with a null previous event, as the run-out test checks.
        return std::make_shared<Scheduler>(
            schedule, [this](ScheduleEventPtr fired, ScheduleEventPtr next) {
                calls.push_back({fired, next});
            },
            retry);
    }

    std::shared_ptr<Scheduler> makeScheduler(
        std::initializer_list<Quorvel::LinesetSettings> linesets)
    {
        return makeScheduler(std::make_shared<Quorvel::Schedule>(settingsOf(linesets)));
    }
};

// The process's time zone, a POSIX TZ rule, for as long as it lives.
class ScopedTimeZone {
public:
    // tzset makes the C runtime reread TZ, so local time conversions follow the rule at once.
    explicit ScopedTimeZone(const char* rule) : env(std::make_unique<ScopedEnv>("TZ", rule))
    {
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // The ScopedEnv ends before tzset runs again, so the runtime rereads whatever TZ that
        // leaves.
        env.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Held by pointer so the destructor can end it before its second tzset, which a plain member
    // destroyed after the body could not.
    std::unique_ptr<ScopedEnv> env;
};

// Central European time: on 2024-03-31 at 01:00 UTC the clocks go from 02:00 to 03:00,
// on 2024-10-27 at 01:00 UTC from 03:00 back to 02:00.
const char* const centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The local wall-clock time of a UTC instant, converted by the C runtime as the real
// local clock converts the system time.
ptime localAt(const ptime& utc)
{
    return boost::date_time::c_local_adjustor<ptime>::utc_to_local(utc);
}

std::string nameOf(const ScheduleEventPtr& event)
{
    // Only lineset toggle events carry a name; any other event, such as one from eventAt, and a
    // null event both give the placeholder.
    auto toggle = std::dynamic_pointer_cast<const LinesetToggleEvent>(event);
    return toggle ? toggle->lineset->name : "<no lineset event>";
}

}  // namespace

TEST_F(SchedulerTest, FiresOnlyOnceTheTimeHasPassed)
{
    auto scheduler = makeScheduler({lineset("A", daily(7, 0))});

    // The scheduler built at 06:00 holds today's 07:00 event.
    clock.set(at("2024-03-10 07:00:00"));
    scheduler->step();
    EXPECT_TRUE(calls.empty()) << "an event at local now is not yet due";

    // One microsecond past the event time makes it due.
    clock.set(at("2024-03-10 07:00:00.000001"));
    scheduler->step();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("A", nameOf(calls[0].fired));
    EXPECT_EQ(at("2024-03-10 07:00:00"), calls[0].fired->time);
    EXPECT_EQ("A", nameOf(calls[0].next));
    EXPECT_EQ(at("2024-03-11 07:00:00"), calls[0].next->time);

    // The clock is unchanged and the pending event is tomorrow's, so nothing fires.
    scheduler->step();
    EXPECT_EQ(1u, calls.size());
}

TEST_F(SchedulerTest, FirstEventLiesStrictlyAfterConstruction)
{
    clock.set(at("2024-03-10 07:00:00"));
    // Built at exactly 07:00: today's 07:00 is not strictly later, so the first event is
    // tomorrow's and 23:00 is still before it.
    auto scheduler = makeScheduler({lineset("A", daily(7, 0))});
    clock.set(at("2024-03-10 23:00:00"));
    scheduler->step();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SchedulerTest, MissedEventsFireOnePerStepOldestFirst)
{
    auto scheduler = makeScheduler({lineset("A", daily(7, 0))});
    // Built at 06:00 and stepped at 12:00 three days later, four 07:00 events (the 10th to the
    // 13th) are overdue; four steps fire them and the last two find the 14th's not yet due.
    clock.set(at("2024-03-13 12:00:00"));
    for (int i = 0; i < 6; ++i)
        scheduler->step();

    const char* fired[] = {"2024-03-10 07:00:00", "2024-03-11 07:00:00", "2024-03-12 07:00:00",
                           "2024-03-13 07:00:00"};
    ASSERT_EQ(4u, calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(at(fired[i]), calls[i].fired->time);
        EXPECT_EQ(at(fired[i]) + hours(24), calls[i].next->time);
    }
}

TEST_F(SchedulerTest, EventsAtTheSameTimeFireOnSuccessiveSteps)
{
    // A and B tie at 07:00: the first step fires A and reports B as next, the second fires that
    // very B event and reports tomorrow's A, and the third finds nothing due.
    auto scheduler = makeScheduler({lineset("A", daily(7, 0)), lineset("B", daily(7, 0))});
    clock.set(at("2024-03-10 07:30:00"));
    scheduler->step();
    scheduler->step();
    scheduler->step();

    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("A", nameOf(calls[0].fired));
    EXPECT_EQ("B", nameOf(calls[0].next));
    EXPECT_EQ(calls[0].fired->time, calls[0].next->time);
    EXPECT_EQ(calls[0].next, calls[1].fired);
    EXPECT_EQ("A", nameOf(calls[1].next));
    EXPECT_EQ(at("2024-03-11 07:00:00"), calls[1].next->time);
}

TEST_F(SchedulerTest, NeverFiresWithoutATimedEvent)
{
    // No linesets: no event at all; an invalid lineset: an event that never falls due.
    for (bool withInvalidLineset : {false, true}) {
        SCOPED_TRACE(withInvalidLineset ? "invalid lineset" : "no linesets");
        clock.set(at("2024-03-10 06:00:00"));
        // The clock is reset for each pass, since the first pass moved it 30 days on; calls is
        // shared but stays empty if both passes hold.
        auto scheduler = withInvalidLineset ? makeScheduler({lineset("C", invalid())})
                                            : makeScheduler({});
        for (int day = 0; day < 30; ++day) {
            clock.advance(hours(24));
            scheduler->step();
        }
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(SchedulerTest, ScheduleWithoutAnEventAtConstructionIsNeverAskedAgain)
{
    auto schedule = scripted({});
    auto scheduler = makeScheduler(schedule);
    for (int day = 0; day < 30; ++day) {
        clock.advance(hours(24));
        scheduler->step();
    }
    // Only the question at construction: a schedule that starts out empty is not retried, unlike
    // one that ran out after firing.
    EXPECT_EQ(1u, schedule->asked.size());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SchedulerTest, ScheduleThatRanOutIsAskedAgainAfterTheRetryInterval)
{
    const ptime t0 = at("2024-03-10 06:00:00");
    // One event a second after construction, then nothing.
    const ScheduleEventPtr first = eventAt(t0 + seconds(1));
    auto schedule = scripted({first});
    auto scheduler = makeScheduler(schedule);
    ASSERT_EQ(1u, schedule->asked.size());
    EXPECT_FALSE(schedule->asked[0]) << "the first event counts from local now";

    clock.set(t0 + seconds(2));
    // Firing asks the schedule again with the fired event as previous, which now returns null.
    scheduler->step();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(first, calls[0].fired);
    EXPECT_FALSE(calls[0].next);
    ASSERT_EQ(2u, schedule->asked.size());
    EXPECT_EQ(first, schedule->asked[1]) << "the next event counts from the fired one";

    // Ran out at t0 + 2 s: asked again only once the retry interval has strictly passed.
    clock.set(t0 + seconds(62));
    scheduler->step();
    EXPECT_EQ(2u, schedule->asked.size());
    // Now one microsecond past t0 + 62 s, strictly after the interval.
    clock.advance(microseconds(1));
    scheduler->step();
    ASSERT_EQ(3u, schedule->asked.size());
    // A retry counts from local now again, with a null previous event.
    EXPECT_FALSE(schedule->asked[2]);

    // Retries count from the last due time, not from the clock: after a long pause
    // they follow on consecutive steps until they catch up (due at 122, 182 and 242 s).
    clock.set(t0 + seconds(272));
    // At 272 s the retries due at 122, 182 and 242 s are overdue: three of the five steps ask, and
    // the other two find the next retry at 302 s not yet due, so 3 + 3 = 6.
    for (int i = 0; i < 5; ++i)
        scheduler->step();
    EXPECT_EQ(6u, schedule->asked.size());

    // A retry that finds an event does not fire it in the same step, even when due.
    const ScheduleEventPtr second = eventAt(t0 + seconds(270));
    // Refilled so the seventh question, the retry due at 302 s, finds an event already past.
    schedule->answers = {second};
    clock.set(t0 + seconds(302) + microseconds(1));
    scheduler->step();
    EXPECT_EQ(7u, schedule->asked.size());
    EXPECT_EQ(1u, calls.size());
    scheduler->step();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(second, calls[1].fired);
}

TEST_F(SchedulerTest, FailureOfNextKeepsTheUnfiredEvent)
{
    const ScheduleEventPtr first = eventAt(at("2024-03-10 07:00:00"));
    const ScheduleEventPtr second = eventAt(at("2024-03-11 07:00:00"));
    auto schedule = scripted({first, second});
    auto scheduler = makeScheduler(schedule);

    // The step that would fire first asks for the event after it before calling back; with next
    // failing it throws, calls nothing and leaves first pending.
    clock.set(at("2024-03-10 08:00:00"));
    schedule->failing = true;
    EXPECT_THROW(scheduler->step(), std::runtime_error);
    EXPECT_TRUE(calls.empty());

    schedule->failing = false;
    // This step asks again and receives second, which the earlier throw did not consume.
    scheduler->step();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(first, calls[0].fired);
    EXPECT_EQ(second, calls[0].next);
}

TEST_F(SchedulerTest, FailureOfTheCallbackLeavesTheNextEventPending)
{
    const ScheduleEventPtr first = eventAt(at("2024-03-10 07:00:00"));
    const ScheduleEventPtr second = eventAt(at("2024-03-10 07:30:00"));
    auto schedule = scripted({first, second});
    std::vector<ScheduleEventPtr> fired;
    // Built directly rather than through makeScheduler, so the callback can throw on its first
    // call.
    Scheduler scheduler(
        schedule,
        [&fired](ScheduleEventPtr event, ScheduleEventPtr) {
            fired.push_back(event);
            if (fired.size() == 1)
                throw std::runtime_error("toggle failed");
        },
        retry);

    clock.set(at("2024-03-10 08:00:00"));
    // The first callback throws after next has already returned second; the following step fires
    // second, not first again.
    EXPECT_THROW(scheduler.step(), std::runtime_error);
    scheduler.step();
    ASSERT_EQ(2u, fired.size());
    EXPECT_EQ(first, fired[0]);
    EXPECT_EQ(second, fired[1]);
}

// The service's rebuild at a settings change: the old scheduler steps at lastStep, then
// a new one over the new settings is built at rebuilt (rebuilds times in a row) and steps
// on there. Linesets that stayed the same keep the events they had not fired; new and
// changed ones count from the rebuild.
TEST_F(SchedulerTest, ARebuildFiresWhatUnchangedLinesetsHadNotFiredAndNothingTwice)
{
    const Quorvel::LinesetSettings a = lineset("A", daily(7, 0));
    const Quorvel::LinesetSettings b = lineset("B", daily(7, 0));
    const Quorvel::LinesetSettings c = lineset("C", daily(9, 0));
    // A changed lineset whose 09:00 never falls within the steps, so swapping c for c2 makes the
    // settings differ without adding firings.
    const Quorvel::LinesetSettings c2 = lineset("C renamed", daily(9, 0));
    // Same name and schedule as a but another mode, so it counts as changed.
    Quorvel::LinesetSettings otherMode = a;
    otherMode.lineMode = "Other";
    // New at the rebuild: its 06:30 is already past at 07:00.2, so it waits for the next day
    // instead of firing.
    const Quorvel::LinesetSettings early = lineset("Early", daily(6, 30));
    using Fired = std::vector<std::pair<std::string, ptime>>;
    const ptime seven = at("2024-03-10 07:00:00");
    struct Case {
        const char* what;
        std::vector<Quorvel::LinesetSettings> before, after;
        // Clock at which the old scheduler takes its stepsBefore steps.
        ptime lastStep;
        int stepsBefore;
        // Clock at which the new scheduler is built and takes its eight steps.
        ptime rebuilt;
        Fired firedBefore, firedAfter;
        // How many schedules are chained, each from the one before, at the rebuild.
        int rebuilds = 1;
    } cases[] = {
        {"due between the last step and the rebuild", {a, c}, {a, c2}, seven - milliseconds(50), 1,
         seven + milliseconds(200), {}, {{"A", seven}}},
        {"a tie half fired", {a, b, c}, {a, b, c2}, seven + milliseconds(50), 1, seven + milliseconds(300),
         {{"A", seven}}, {{"B", seven}}},
        {"linesets removed and moved", {c, a, b}, {b, a}, seven - minutes(1), 1, seven + minutes(30), {},
         {{"B", seven}, {"A", seven}}},
        {"changed and new linesets count from the rebuild", {a, c}, {otherMode, early, c}, seven - milliseconds(50), 1,
         seven + milliseconds(200), {}, {}},
        {"equal linesets each keep their own event", {a, a, c}, {a, a, c2}, seven + milliseconds(50), 1,
         seven + milliseconds(300), {{"A", seven}}, {{"A", seven}}},
        {"days missed while suspended", {a, c}, {a, c2}, at("2024-03-13 12:00:00"), 1, at("2024-03-13 12:00:00.25"),
         {{"A", seven}}, {{"A", seven + hours(24)}, {"A", seven + hours(48)}, {"A", seven + hours(72)}}},
        {"rebuilt again before it fired", {a, c}, {a, c2}, seven - milliseconds(50), 1, seven + milliseconds(200), {},
         {{"A", seven}}, 2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto firedSince = [&](std::size_t from) {
            Fired fired;
            for (std::size_t i = from; i < calls.size(); ++i)
                fired.emplace_back(nameOf(calls[i].fired), calls[i].fired->time);
            return fired;
        };
        calls.clear();
        // Each case builds its old scheduler at 06:00, before the 07:00 events.
        clock.set(at("2024-03-10 06:00:00"));
        auto settings = std::make_shared<Quorvel::Settings>();
        settings->linesets = tc.before;
        auto schedule = std::make_shared<Quorvel::Schedule>(settings);
        auto scheduler = makeScheduler(schedule);
        clock.set(tc.lastStep);
        for (int i = 0; i < tc.stepsBefore; ++i)
            scheduler->step();
        EXPECT_EQ(tc.firedBefore, firedSince(0));

        // In the suspended case the old scheduler's one step fired only the 10th's 07:00, so the
        // new one must fire the 11th, 12th and 13th.
        clock.set(tc.rebuilt);
        const std::size_t rebuiltAt = calls.size();
        settings = std::make_shared<Quorvel::Settings>();
        settings->linesets = tc.after;
        for (int i = 0; i < tc.rebuilds; ++i) {
            // Each new schedule is built from the new settings and the previous schedule; with
            // rebuilds at 2, the unfired event must pass through a middle schedule that never
            // stepped.
            schedule = std::make_shared<Quorvel::Schedule>(settings, *schedule);
            scheduler = makeScheduler(schedule);
        }
        // Eight steps exceed the three firings at most any case expects after the rebuild, leaving
        // room to show that no more come.
        for (int i = 0; i < 8; ++i)
            scheduler->step();
        EXPECT_EQ(tc.firedAfter, firedSince(rebuiltAt));
    }
}

TEST(LocalClockTest, ReadsTheWallClockTimeOfTheLocalZone)
{
    ScopedTimeZone zone(centralEurope);
    const ptime utc = boost::posix_time::microsec_clock::universal_time();
    const ptime local = LocalClock::now();
    // Both readings come from about the same instant; the 5 s slack absorbs the test's run time,
    // while a wrong zone would be off by an hour.
    EXPECT_LT(std::abs((local - localAt(utc)).total_seconds()), 5) << "UTC " << utc;
}

// Schedules hold naive local times and the scheduler compares them with the local wall
// clock, so at the changes a time either never shows on the clock or shows twice.
TEST_F(SchedulerTest, AtTheDaylightSavingChangesEventsFollowTheWallClock)
{
    ScopedTimeZone zone(centralEurope);
    // Origin given to the periodic schedules, whose events in these cases fall on quarter hours.
    const ptime quarterHours = at("2024-01-01 00:00:00");
    struct Case {
        const char* what;
        ScheduleSettings schedule;
        ptime builtUtc, endUtc;                      // the scheduler's life, in UTC
        std::vector<std::pair<ptime, ptime>> fired;  // event's local time, fired at (UTC)
        ptime next;                                  // pending at the end
    } cases[] = {
        // Spring: local time jumps from 01:59:59.75 to 03:00:00.
        {"daily 02:30 fires as the clock jumps over it", daily(2, 30), at("2024-03-31 00:50:00"),
         at("2024-03-31 01:10:00"),
         {{at("2024-03-31 02:30:00"), at("2024-03-31 01:00:00")}}, at("2024-04-01 02:30:00")},
        {"weekly Sunday 02:30 likewise", weekly(0, 2, 30), at("2024-03-31 00:50:00"),
         at("2024-03-31 01:10:00"),
         {{at("2024-03-31 02:30:00"), at("2024-03-31 01:00:00")}}, at("2024-04-07 02:30:00")},
        {"grid points in the skipped hour fire together", periodic(0, 15, quarterHours),
         at("2024-03-31 00:50:00"), at("2024-03-31 01:10:00"),
         {{at("2024-03-31 02:00:00"), at("2024-03-31 01:00:00")},
          {at("2024-03-31 02:15:00"), at("2024-03-31 01:00:00.25")},
          {at("2024-03-31 02:30:00"), at("2024-03-31 01:00:00.5")},
          {at("2024-03-31 02:45:00"), at("2024-03-31 01:00:00.75")},
          {at("2024-03-31 03:00:00"), at("2024-03-31 01:00:01")}},
         at("2024-03-31 03:15:00")},

        // Autumn: local time goes back from 02:59:59.75 to 02:00:00 and repeats the hour.
        {"daily 02:30 fires once", daily(2, 30), at("2024-10-27 00:20:00"),
         at("2024-10-27 01:40:00"),
         {{at("2024-10-27 02:30:00"), at("2024-10-27 00:30:00.25")}}, at("2024-10-28 02:30:00")},
        {"weekly Sunday 02:30 fires once", weekly(0, 2, 30), at("2024-10-27 00:20:00"),
         at("2024-10-27 01:40:00"),
         {{at("2024-10-27 02:30:00"), at("2024-10-27 00:30:00.25")}}, at("2024-11-03 02:30:00")},
        {"one period stretches by the repeated hour", periodic(0, 15, quarterHours),
         at("2024-10-27 00:20:00"), at("2024-10-27 02:05:00"),
         {{at("2024-10-27 02:30:00"), at("2024-10-27 00:30:00.25")},
          {at("2024-10-27 02:45:00"), at("2024-10-27 00:45:00.25")},
          {at("2024-10-27 03:00:00"), at("2024-10-27 02:00:00.25")}},
         at("2024-10-27 03:15:00")},
        {"built in the repeated hour, daily 02:30 fires there again", daily(2, 30),
         at("2024-10-27 01:10:00"), at("2024-10-27 01:40:00"),
         {{at("2024-10-27 02:30:00"), at("2024-10-27 01:30:00.25")}}, at("2024-10-28 02:30:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        std::vector<std::pair<ptime, ptime>> fired;
        // One step per pass of the run loop, every 250 ms, the first right after the build.
        clock.set(localAt(c.builtUtc));
        auto scheduler = makeScheduler({lineset("A", c.schedule)});
        // Spring example: at 01:00:00 UTC the local clock jumps past 02:30, so that event is first
        // seen due on that step, and the five quarter-hour points from 02:00 to 03:00 then fire
        // one per 250 ms step.
        for (ptime utc = c.builtUtc; utc <= c.endUtc; utc += milliseconds(250)) {
            clock.set(localAt(utc));
            scheduler->step();
            // The expected lists assume a step adds one call at most here, so comparing sizes
            // records each firing with the UTC instant of its step.
            if (calls.size() > fired.size())
                fired.emplace_back(calls.back().fired->time, utc);
        }
        // Autumn example: 02:30 first shows at 00:30 UTC and fires one step later; when 02:30
        // repeats at 01:30 UTC the pending event is already the next day's, so it fires once, and
        // the periodic 03:00 waits until the clock reaches 03:00 at 02:00 UTC.
        EXPECT_EQ(c.fired, fired);
        // When nothing fired there is no next event to check.
        if (!calls.empty()) {
            EXPECT_EQ(c.next, calls.back().next->time);
        }
    }
}
