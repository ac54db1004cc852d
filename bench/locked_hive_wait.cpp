// How long the service's run loop waits on a hive that another client holds locked: the
// run loop polls a hive of 100 linesets while an sqlite3 shell holds it in
// "BEGIN EXCLUSIVE" for 12 s (both durations can be given). Each pass of the loop steps
// the scheduler, which reads local now once; the gaps between those reads are the passes.
//   locked_hive_wait [lock seconds] [linesets]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include "Service/Service.h"
#include "Settings/SettingsRegistry.h"
#include "tests/Service/FakeLocalClock.h"
#include "tests/support/HiveLock.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int lockSeconds = argc > 1 ? std::atoi(argv[1]) : 12;
    const int linesets = argc > 2 ? std::atoi(argv[2]) : 100;

    TemporaryDirectory dir;
    const std::string hive = dir.path() + "/registry.db";
    ::setenv("WINDIR", dir.path().c_str(), 1);
    ::setenv("QUORVEL_REGISTRY", hive.c_str(), 1);
    ::setenv("QUORVEL_JOURNAL_SOCKET", (dir.path() + "/no-journal").c_str(), 1);
    std::ofstream(dir.path() + "/wendrel.ini", std::ios::binary) << "[Line01]\r\nMode=REC\r\n";

    // None falls due while the clock stands still.
    const boost::posix_time::ptime now = boost::posix_time::time_from_string("2013-05-17 08:00:00");
    auto settings = std::make_shared<Quorvel::Settings>();
    for (int i = 0; i < linesets; ++i) {
        Quorvel::LinesetSettings l;
        l.name = "Lineset " + std::to_string(i);
        l.lineMode = "CNT";
        l.interval = boost::posix_time::seconds(60);
        l.lines = {1};
        l.schedule.mode = Quorvel::ScheduleSettings::Periodic;
        l.schedule.periodicHours = 24;
        l.schedule.periodicStartTime = now + boost::posix_time::hours(1);
        settings->linesets.push_back(l);
    }
    Quorvel::saveSettings(settings);

    // The service's own output goes nowhere; the figures go to the real standard output.
    std::fflush(stdout);
    const int out = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);

    FakeLocalClock clock(now);
    auto service = std::make_shared<Quorvel::Service>();
    boost::thread running([service] { service->run(); });

    // The time of every read of the clock, sampled each millisecond.
    std::vector<Clock::time_point> passes;
    long reads = clock.reads();
    auto sampleUntil = [&](Clock::time_point end) {
        while (Clock::now() < end) {
            const long n = clock.reads();
            if (n != reads) {
                reads = n;
                passes.push_back(Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    sampleUntil(Clock::now() + std::chrono::seconds(3));  // started and settled

    Clock::time_point locked, released;
    {
        HiveLock lock(hive);
        locked = Clock::now();
        if (!lock.held()) {
            std::fprintf(stderr, "the sqlite3 shell did not lock the hive\n");
            return 1;
        }
        sampleUntil(locked + std::chrono::seconds(lockSeconds));
        released = Clock::now();
    }
    // Until the loop has stepped again after the lock, as long as that takes.
    const std::size_t before = passes.size();
    while (passes.size() < before + 2)
        sampleUntil(Clock::now() + std::chrono::milliseconds(100));
    running.interrupt();
    running.join();

    // The passes that overlap the lock: from the last one before it to the first one after.
    Clock::duration longest{};
    int steps = 0;
    for (std::size_t i = 1; i < passes.size(); ++i) {
        if (passes[i] <= locked || passes[i - 1] >= released)
            continue;
        longest = std::max(longest, passes[i] - passes[i - 1]);
        if (passes[i] < released)
            ++steps;
    }
    const double sleep = 0.25;
    char text[512];
    const int n = std::snprintf(
        text, sizeof text,
        "linesets                        %d\n"
        "hive locked for                 %.1f s\n"
        "scheduler steps while locked    %d (%.0f without waits)\n"
        "longest pass during the lock    %.3f s (the 0.25 s sleep included)\n"
        "longest wait on the hive        %.3f s\n",
        linesets, seconds(released - locked), steps, seconds(released - locked) / sleep,
        seconds(longest), std::max(0.0, seconds(longest) - sleep));
    [[maybe_unused]] const ssize_t written = ::write(out, text, static_cast<std::size_t>(n));
    return 0;
}
