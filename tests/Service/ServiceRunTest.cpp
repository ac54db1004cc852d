// The run loop and the toggle threads in this process, on a fake clock and a temporary
// Windows directory and registry.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "FakeLocalClock.h"
#include "NotifySocket.h"
#include "Service/Service.h"
#include "Settings/SettingsRegistry.h"
#include "Settings/TempHive.h"
#include "common/win32_file_handle/file_test_support.h"
#include "platform/registry.h"
#include "support/HiveLock.h"

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

const std::string originalIni =
    "[Line01]\r\nMode=REC\r\n[Line02]\r\nMode=LIVE\r\n[Line03]\r\nMode=OFF\r\n[Line04]\r\nMode=REC\r\n";

// What the threads of this process write to std::cout, kept whole line by line.
class CapturedOutput : private std::streambuf {
public:
    CapturedOutput() : previous_(std::cout.rdbuf(this)) {}
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() override { std::cout.rdbuf(previous_); }

    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

private:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

    std::streambuf* previous_;
    mutable std::mutex mutex_;
    std::string text_;
};

bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The message parts of the log lines, in order.
std::vector<std::string> messages(const std::string& output)
{
    std::vector<std::string> result;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("] : ");
        if (at != std::string::npos)
            result.push_back(line.substr(at + 4));
    }
    return result;
}

// Fails in the run loop at the second toggle event it is given.
class FailingService : public Quorvel::Service {
public:
    void onEvent(ScheduleEventPtr fired, ScheduleEventPtr next) override
    {
        if (events++ > 0)
            throw std::runtime_error("no thread for the toggle");
        Service::onEvent(fired, next);
    }

private:
    int events = 0;
};

// Counts the toggle threads that ran to their end.
class EndCountingService : public Quorvel::Service {
public:
    void toggleLines(std::shared_ptr<const Quorvel::LinesetSettings> lineset) override
    {
        Service::toggleLines(std::move(lineset));
        ++ended;
    }

    std::atomic<int> ended{0};
};

// The service's run on a Boost thread, stopped as the frame stops it.
class RunningService {
public:
    explicit RunningService(std::shared_ptr<Quorvel::Service> s = std::make_shared<Quorvel::Service>())
        : service(std::move(s)), thread([s = service] { s->run(); })
    {
    }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;
    ~RunningService()
    {
        if (thread.joinable())
            stop();
    }

    void stop()
    {
        thread.interrupt();
        thread.join();
    }

    std::shared_ptr<Quorvel::Service> service;
    boost::thread thread;
};

class ServiceRunTest : public TempHive {
protected:
    void SetUp() override
    {
        TempHive::SetUp();
        winDir = dir + "/windows";
        std::filesystem::create_directory(winDir);
        ::setenv("WINDIR", winDir.c_str(), 1);
        ::setenv("QUORVEL_JOURNAL_SOCKET", (dir + "/no-journal").c_str(), 1);
        writeFile(iniPath(), originalIni);
    }

    static void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    std::string iniPath() const { return winDir + "/wendrel.ini"; }
    std::string ini() const { return fileText(iniPath()); }

    // Linesets falling due at dueTime, and once a day after it.
    static Quorvel::LinesetSettings lineset(std::vector<std::int32_t> lines, const std::string& mode,
                                            boost::posix_time::time_duration interval)
    {
        Quorvel::LinesetSettings l;
        l.name = mode + " lineset";
        l.lineMode = mode;
        l.interval = interval;
        l.lines = std::move(lines);
        l.schedule.mode = Quorvel::ScheduleSettings::Periodic;
        l.schedule.periodicHours = 24;
        l.schedule.periodicStartTime = dueTime;
        return l;
    }

    static void save(const std::vector<Quorvel::LinesetSettings>& linesets)
    {
        auto settings = std::make_shared<Quorvel::Settings>();
        settings->linesets = linesets;
        Quorvel::saveSettings(settings);
    }

    // Until the scheduler has taken its first events from the clock as it stood and
    // stepped once: n linesets read the clock n times as the scheduler is built. Counts
    // the reads after readsBefore, those of the service started after it.
    bool waitForFirstStep(long readsBefore = 0)
    {
        const long linesets = static_cast<long>(Quorvel::loadSettings()->linesets.size());
        return waitFor([&] { return clock.reads() > readsBefore + linesets; });
    }

    // Until the loop has stepped the scheduler n more times; each step reads the clock once
    // while no event falls due.
    bool passes(long n)
    {
        const long reads = clock.reads();
        return waitFor([&] { return clock.reads() >= reads + n; });
    }

    // A lineset that falls due an hour after the others, for the changes that concern
    // no lineset due.
    static Quorvel::LinesetSettings laterLineset(const std::string& name)
    {
        Quorvel::LinesetSettings l = lineset({4}, "LATER", seconds(60));
        l.name = name;
        l.schedule.periodicStartTime = dueTime + boost::posix_time::hours(1);
        return l;
    }

    static inline const ptime startTime = time_from_string("2013-05-17 08:00:00");
    static inline const ptime dueTime = startTime + seconds(30);

    std::string winDir;
    FakeLocalClock clock{startTime};
    CapturedOutput output;
};

TEST_F(ServiceRunTest, StopInterruptsTheSleepingTogglesOneAfterTheOtherAndEachRevertsItsLines)
{
    save({lineset({1}, "CNT", seconds(3600)), lineset({2, 3}, "REC", seconds(3600)),
          lineset({4}, "CNT", seconds(3600))});
    RunningService running;
    ASSERT_TRUE(waitForFirstStep());

    clock.set(dueTime + seconds(1));
    ASSERT_TRUE(waitFor([&] { return count(output.text(), "Setting [") == 3; }));
    ASSERT_TRUE(waitFor([&] {
        return ini() == "[Line01]\r\nMode=CNT\r\n[Line02]\r\nMode=REC\r\n[Line03]\r\nMode=REC\r\n[Line04]\r\nMode=CNT\r\n";
    }));
    running.stop();

    EXPECT_EQ(originalIni, ini());
    const std::vector<std::string> all = messages(output.text());
    const std::vector<std::string> stopping(all.end() - 7, all.end());
    EXPECT_EQ((std::vector<std::string>{"Interruption requested", "Reverting [1]", "Interruption requested",
                                        "Reverting [2, 3]", "Interruption requested", "Reverting [4]",
                                        "Quorvel stopped"}),
              stopping);
    EXPECT_EQ(1u, count(output.text(), "Settings:\n"));  // the registry did not change
    EXPECT_FALSE(running.service->failed());
}

TEST_F(ServiceRunTest, TogglesWithoutADurationOrWithoutLinesRevertAtOnce)
{
    save({lineset({1}, "CNT", seconds(0)), lineset({2}, "CNT", seconds(-5)), lineset({}, "CNT", seconds(0)),
          lineset({3, 3}, "CNT", boost::posix_time::microseconds(1500))});
    RunningService running;
    ASSERT_TRUE(waitForFirstStep());
    clock.set(dueTime + seconds(1));
    ASSERT_TRUE(waitFor([&] { return count(output.text(), "Reverting [") == 4; }));
    running.stop();

    EXPECT_EQ(originalIni, ini());
    const std::string text = output.text();
    for (const char* message : {"Setting [1] mode to CNT\n", "Reverting [1]\n", "Setting [2] mode to CNT\n",
                                "Reverting [2]\n", "Setting [] mode to CNT\n", "Reverting []\n",
                                "Setting [3, 3] mode to CNT\n", "Reverting [3, 3]\n"})
        EXPECT_NE(std::string::npos, text.find(message)) << message;
    EXPECT_EQ(0u, count(text, "Interruption requested"));
}

// Lineset A switches line 1 for an hour; lineset B, on line 1 too, falls due during A
// and ends at once. B reverts only the lines that its own switch changed: a line whose
// switch was refused keeps A's mode until A reverts it.
TEST_F(ServiceRunTest, ALinesetRevertsOnlyTheLinesItsOwnSwitchChanged)
{
    const std::string overLimit = "the backup file would be larger than 1048576 bytes";
    const struct {
        const char* what;
        std::string mode;
        std::vector<std::int32_t> lines;
        std::string lineOneRefused;
        std::vector<std::string> reverting;  // B's and then A's
    } cases[] = {
        {"a line break", "B\nB", {1, 2}, "the mode contains a line break", {"Reverting [1]"}},
        {"a backup file over its limit", std::string(1100000, 'B'), {1, 2}, overLimit, {"Reverting [1]"}},
        {"line 2 switched, line 1 over the limit", std::string(600000, 'B'), {2, 1}, overLimit,
         {"Reverting [2]", "Reverting [1]"}},
    };
    const std::string lineOneSwitched =
        "[Line01]\r\nMode=AAA\r\n[Line02]\r\nMode=LIVE\r\n[Line03]\r\nMode=OFF\r\n[Line04]\r\nMode=REC\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.set(startTime);
        Quorvel::LinesetSettings b = lineset(c.lines, c.mode, seconds(0));
        b.schedule.periodicStartTime = dueTime + seconds(4);
        save({lineset({1}, "AAA", seconds(3600)), b});
        output.clear();
        const long reads = clock.reads();
        auto service = std::make_shared<EndCountingService>();
        RunningService running(service);
        ASSERT_TRUE(waitForFirstStep(reads));

        clock.set(dueTime + seconds(1));
        ASSERT_TRUE(waitFor([&] { return ini() == lineOneSwitched; }));
        clock.set(dueTime + seconds(5));
        ASSERT_TRUE(waitFor([&] { return service->ended == 1; })) << "B did not end";
        EXPECT_EQ(lineOneSwitched, ini()) << "B put back line 1 before A's end";
        // The line that names the long mode is cut; the refusal stands on a line of its own.
        const std::vector<std::string> said = messages(output.text());
        EXPECT_NE(said.end(), std::find(said.begin(), said.end(), "Can't set mode for line 1: " + c.lineOneRefused));
        running.stop();

        EXPECT_EQ(originalIni, ini());
        std::vector<std::string> reverting;
        for (const std::string& message : messages(output.text()))
            if (message.rfind("Reverting", 0) == 0)
                reverting.push_back(message);
        EXPECT_EQ(c.reverting, reverting);
        EXPECT_EQ("Quorvel stopped", messages(output.text()).back());
    }
}

// A stop while the start-up revert waits for another holder of the INI file's lock ends
// the wait: the line stays in the backup file for the next start, and the loop is skipped.
TEST_F(ServiceRunTest, AStopDuringTheStartUpRevertEndsItsWaitForTheIniFileAndSkipsTheLoop)
{
    const std::string backup = winDir + "/kvx_quorvel_saved_modes.bak";
    const std::string record = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                               "<Line01><current_mode>CNT</current_mode><saved_mode>REC</saved_mode></Line01>";
    writeFile(iniPath(), "[Line01]\r\nMode=CNT\r\n");
    writeFile(backup, record);
    save({lineset({1}, "CNT", seconds(60))});

    const int fd = ::open(iniPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, fd);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(0, ::fcntl(fd, F_OFD_SETLK, &lock));
    FileCallRecorder calls;
    RunningService running;
    // The revert has tried the lock several times: it waits for it.
    ASSERT_TRUE(waitFor([&] { return calls.count(FileCallRecorder::call::lockFile) >= 3; }));
    running.thread.interrupt();
    const bool ended = running.thread.try_join_for(boost::chrono::seconds(60));
    ::close(fd);
    if (!ended)
        running.thread.join();
    EXPECT_TRUE(ended) << "the stop waited for the other holder of the lock";

    EXPECT_EQ("[Line01]\r\nMode=CNT\r\n", ini());
    EXPECT_EQ(record, fileText(backup));
    const std::string text = output.text();
    EXPECT_NE(std::string::npos,
              text.find("INFO: [Quorvel::ModeBackup::restoreAllLines] : Stop requested, 1 backup elements left for "
                        "the next start\n"));
    EXPECT_EQ(std::string::npos, text.find("Settings:"));
    EXPECT_NE(std::string::npos, text.find("Quorvel stopped\n"));
    EXPECT_FALSE(running.service->failed());
}

TEST_F(ServiceRunTest, AFailingRunRevertsTheTogglesUnderWayAndEndsAsFailed)
{
    save({lineset({1}, "CNT", seconds(3600)), lineset({2}, "CNT", seconds(3600))});
    RunningService running(std::make_shared<FailingService>());
    ASSERT_TRUE(waitForFirstStep());
    clock.set(dueTime + seconds(1));
    ASSERT_TRUE(running.thread.try_join_for(boost::chrono::seconds(60))) << "run did not end by itself";

    EXPECT_TRUE(running.service->failed());
    EXPECT_EQ(originalIni, ini());
    const std::string text = output.text();
    EXPECT_NE(std::string::npos, text.find("ERROR: [Quorvel::Service::run] : Quorvel failed: no thread for the toggle\n"));
    const std::vector<std::string> all = messages(text);
    const std::vector<std::string> ending(all.end() - 4, all.end());
    EXPECT_EQ((std::vector<std::string>{"Quorvel failed: no thread for the toggle", "Interruption requested",
                                        "Reverting [1]", "Quorvel stopped"}),
              ending);
}

TEST_F(ServiceRunTest, AFailingRunUnderTheDispatcherReportsTheServiceStopped)
{
    save({lineset({1}, "CNT", seconds(3600)), lineset({2}, "CNT", seconds(3600))});
    NotifySocket notify;
    ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    auto service = std::make_shared<FailingService>();
    std::future<platform::BOOL> dispatch = std::async(std::launch::async, [service] { return RegisterServices(ServiceList{service}); });
    EXPECT_EQ((std::vector<std::string>{report::startPending("QuorvelService", 1), report::running("QuorvelService")}),
              notify.take(2));
    ASSERT_TRUE(waitForFirstStep());
    clock.set(dueTime + seconds(1));

    EXPECT_EQ(std::vector<std::string>{report::stopped("QuorvelService")}, notify.take(1));
    if (dispatch.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fputs("the dispatch did not end\n", stderr);
        std::abort();
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(dispatch.get());
    EXPECT_TRUE(service->failed());
    EXPECT_EQ(originalIni, ini());
}

TEST_F(ServiceRunTest, WhileAnotherClientLocksTheRegistryTheScheduleStaysAndFiresOnTime)
{
    save({lineset({1}, "CNT", seconds(3600))});
    RunningService running;
    ASSERT_TRUE(waitForFirstStep());
    {
        HiveLock lock(hivePath);
        ASSERT_TRUE(lock.held());
        ASSERT_TRUE(passes(3));
        clock.set(dueTime + seconds(1));
        EXPECT_TRUE(waitFor([&] { return count(output.text(), "Setting [1] mode to CNT\n") == 1; }))
            << "the lineset due while the registry is locked did not fire";
    }
    ASSERT_TRUE(passes(3));  // and some passes after the lock
    running.stop();

    const std::string text = output.text();
    EXPECT_EQ(0u, count(text, "Settings changed, restart required..."));
    EXPECT_EQ(1u, count(text, "Settings:\n"));
    EXPECT_EQ(0u, count(text, "No linesets"));
    EXPECT_EQ(originalIni, ini());
}

TEST_F(ServiceRunTest, ARegistryLockedSinceTheStartIsNotReadAsEmpty)
{
    save({lineset({1}, "CNT", seconds(3600))});
    HiveLock lock(hivePath);
    ASSERT_TRUE(lock.held());
    RunningService running;
    // Right after this the loop begins; the stop is seen at the end of its first pass.
    ASSERT_TRUE(waitFor([&] { return output.text().find("nothing to revert") != std::string::npos; }));
    running.stop();

    const std::string text = output.text();
    EXPECT_EQ(std::string::npos, text.find("Settings:")) << text;
    EXPECT_NE(std::string::npos, text.find("Quorvel stopped\n"));
    EXPECT_FALSE(running.service->failed());
}

// A change to another lineset seen on the pass after the due time, or just before it:
// the lineset due still switches, once. The old scheduler steps last at the time before
// the change is seen, the new one is built at the time after.
TEST_F(ServiceRunTest, AChangeToAnotherLinesetAroundTheDueTimeLosesNoSwitchAndRepeatsNone)
{
    const Quorvel::LinesetSettings due = lineset({1}, "CNT", seconds(0));
    for (const long changeMs : {-100, -50, 0, 50, 100}) {
        SCOPED_TRACE("change at " + std::to_string(changeMs) + " ms");
        const ptime lastStep = dueTime + milliseconds(changeMs - 50);
        const ptime seen = dueTime + milliseconds(changeMs + 200);
        clock.set(startTime);
        save({due, laterLineset("other")});
        const std::size_t before = count(output.text(), "Setting [1] mode to CNT\n");
        const std::size_t renamed = count(output.text(), "name: other, renamed\n");
        const long reads = clock.reads();
        RunningService running;
        ASSERT_TRUE(waitForFirstStep(reads));

        clock.set(lastStep);
        ASSERT_TRUE(passes(1));
        const std::size_t firedBefore = lastStep > dueTime ? 1 : 0;
        ASSERT_TRUE(waitFor([&] { return count(output.text(), "Setting [1] mode to CNT\n") == before + firedBefore; }));
        {
            // The loop sees the change and the later time together.
            platform::RegistryWriteScope together;
            clock.set(seen);
            save({due, laterLineset("other, renamed")});
            ASSERT_EQ(platform::ERROR_SUCCESS, together.commit());
        }
        ASSERT_TRUE(waitFor([&] { return count(output.text(), "name: other, renamed\n") > renamed; }));
        clock.set(dueTime + seconds(5));
        ASSERT_TRUE(passes(4));
        EXPECT_EQ(before + 1, count(output.text(), "Setting [1] mode to CNT\n"));
        running.stop();
        EXPECT_EQ(originalIni, ini());
    }
}

// Forty linesets due in the same second fire one per pass; a change to another lineset
// in the middle of the burst leaves each of them firing once.
TEST_F(ServiceRunTest, AChangeDuringABurstOfDueLinesetsLeavesEachFiringOnce)
{
    const int burst = 40;
    std::vector<Quorvel::LinesetSettings> linesets;
    for (int i = 1; i <= burst; ++i)
        linesets.push_back(lineset({}, "M" + std::to_string(i), seconds(0)));
    linesets.push_back(laterLineset("other"));
    save(linesets);
    RunningService running;
    ASSERT_TRUE(waitForFirstStep());

    clock.set(dueTime + seconds(1));
    ASSERT_TRUE(waitFor([&] { return count(output.text(), "Setting [] mode to M") >= 12; }));
    linesets.back().name = "other, renamed";
    clock.set(dueTime + seconds(3));
    save(linesets);
    ASSERT_TRUE(waitFor([&] { return output.text().find("name: other, renamed\n") != std::string::npos; }));
    EXPECT_TRUE(waitFor([&] { return count(output.text(), "Setting [] mode to M") >= burst; }));
    ASSERT_TRUE(passes(4));
    running.stop();

    const std::string text = output.text();
    for (int i = 1; i <= burst; ++i)
        EXPECT_EQ(1u, count(text, "Setting [] mode to M" + std::to_string(i) + "\n")) << "M" << i;
}

TEST_F(ServiceRunTest, ARegistryLockedSinceTheStartIsReportedOnceAndReadOnceFree)
{
    const std::string warning =
        "WARN: [Quorvel::Service::run] : The settings could not be read yet: another client holds the registry "
        "locked. They will be read when the registry is free\n";
    save({lineset({1}, "CNT", seconds(3600))});
    HiveLock lock(hivePath);
    ASSERT_TRUE(lock.held());
    RunningService running;
    ASSERT_TRUE(waitFor([&] { return output.text().find(warning) != std::string::npos; }));
    // Passes go on finding the registry locked meanwhile; no pass reads the clock yet.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(std::string::npos, output.text().find("Settings:"));
    lock.release();
    ASSERT_TRUE(waitForFirstStep());
    ASSERT_TRUE(passes(2));
    running.stop();

    const std::string text = output.text();
    EXPECT_EQ(1u, count(text, warning)) << text;
    EXPECT_EQ(1u, count(text, "Settings:\n"));
    EXPECT_EQ(0u, count(text, "No linesets"));
    EXPECT_EQ(0u, count(text, "ERROR"));
}

// A hive of another shape, or no database, reads as holding no linesets: the log says
// why once, and again when the hive becomes unusable anew after it was put right.
TEST_F(ServiceRunTest, AnUnusableRegistryIsLoggedOnceWithItsReason)
{
    struct Case {
        const char* what;
        std::string sql;  // empty: a text file
        std::string reason;
    } cases[] = {
        {"no database", "", hivePath + " is not a database"},
        {"a column more",
         "CREATE TABLE reg_key (path TEXT PRIMARY KEY COLLATE NOCASE);"
         "CREATE TABLE reg_value (key TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path),"
         "  name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL, added TEXT,"
         "  PRIMARY KEY (key, name));",
         "table reg_value in " + hivePath + " has other columns or constraints than the registry's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto makeUnusable = [&] {
            std::filesystem::remove(hivePath);
            if (c.sql.empty()) {
                writeFile(hivePath, "no database\n");
                return;
            }
            sqlite3* db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(hivePath.c_str(), &db));
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr));
            sqlite3_close(db);
        };
        const std::string error =
            "ERROR: [Quorvel::Service::run] : The registry cannot be used and reads as holding no linesets: " +
            c.reason + "\n";
        makeUnusable();
        const long reads = clock.reads();
        RunningService running;
        ASSERT_TRUE(waitFor([&] { return count(output.text(), error) == 1; }));
        ASSERT_TRUE(waitForFirstStep(reads));
        ASSERT_TRUE(passes(4));
        EXPECT_EQ(1u, count(output.text(), error));

        // Put right, then unusable again.
        std::filesystem::remove(hivePath);
        save({lineset({1}, "CNT", seconds(3600))});
        ASSERT_TRUE(waitFor([&] { return count(output.text(), "name: CNT lineset\n") == 1; }));
        ASSERT_TRUE(passes(2));
        EXPECT_EQ(1u, count(output.text(), error));
        makeUnusable();
        EXPECT_TRUE(waitFor([&] { return count(output.text(), error) == 2; }));
        ASSERT_TRUE(passes(4));
        running.stop();

        const std::string text = output.text();
        EXPECT_EQ(2u, count(text, error));
        EXPECT_EQ(2u, count(text, "No linesets\n"));
        EXPECT_EQ(0u, count(text, "WARN"));
        std::filesystem::remove(hivePath);
        output.clear();
    }
}

}  // namespace
