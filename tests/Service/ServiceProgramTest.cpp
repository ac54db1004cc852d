// The service program itself, started on a temporary Windows directory, registry and
// unit directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "NotifySocket.h"
#include "common/log/log_test_support.h"
#include "common/win32_file_handle/file_test_support.h"
#include "Settings/SettingsRegistry.h"
#include "support/HiveCopy.h"
#include "support/TemporaryDirectory.h"

namespace fs = std::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

const std::string originalIni =
    "[Line01]\r\nChannelName=Studio A\r\nMode=REC\r\n\r\n"
    "[Line02]\r\nChannelName=Studio B\r\n; weekdays only\r\nMode=LIVE\r\n\r\n"
    "[Line03]\r\nChannelName=Newsroom\r\nMode=OFF\r\n";

ptime localNow()
{
    return boost::posix_time::microsec_clock::local_time();
}

// The "Mode" of a line's section in an INI text; empty when there is none.
std::string modeOf(const std::string& ini, int line)
{
    const std::string header = (line < 10 ? "[Line0" : "[Line") + std::to_string(line) + "]";
    std::size_t at = ini.find(header);
    if (at == std::string::npos)
        return std::string();
    const std::size_t end = ini.find("\n[", at);
    at = ini.find("\nMode=", at);
    if (at == std::string::npos || at > end)
        return std::string();
    at += 6;
    return ini.substr(at, ini.find_first_of("\r\n", at) - at);
}

// Where the first occurrence of each text lies in the output, in order; npos for a missing one.
bool inOrder(const std::string& output, const std::vector<std::string>& texts)
{
    std::size_t from = 0;
    for (const std::string& text : texts) {
        from = output.find(text, from);
        if (from == std::string::npos)
            return false;
        from += text.size();
    }
    return true;
}

std::string dumpText(const Quorvel::LinesetSettings& lineset)
{
    std::ostringstream text;
    lineset.dump(text);
    return text.str();
}

// Lines 1 and 2 to CNT, once a day from a start time set when it is scheduled.
Quorvel::LinesetSettings newsLineset(boost::posix_time::time_duration interval)
{
    Quorvel::LinesetSettings lineset;
    lineset.name = "Morning news";
    lineset.lineMode = "CNT";
    lineset.interval = interval;
    lineset.lines = {1, 2};
    lineset.schedule.mode = Quorvel::ScheduleSettings::Periodic;
    lineset.schedule.periodicHours = 24;
    return lineset;
}

// A lineset that lies hours ahead, so that the registry is never empty.
Quorvel::LinesetSettings makeQuietLineset()
{
    Quorvel::LinesetSettings lineset;
    lineset.name = "Night";
    lineset.lineMode = "OFF";
    lineset.interval = seconds(60);
    lineset.lines = {3};
    lineset.schedule.mode = Quorvel::ScheduleSettings::Daily;
    const int hour = (localNow().time_of_day().hours() + 12) % 24;
    lineset.schedule.dailyHour = hour;
    return lineset;
}

class ServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(winDir);
        fs::create_directory(unitDir);
        // This process writes the settings the service reads.
        ::setenv("QUORVEL_REGISTRY", registry.c_str(), 1);
        writeFile(iniPath(), originalIni);
        saveLinesets({quiet});
    }

    std::unique_ptr<SpawnedProgram> start(const std::vector<std::string>& arguments, const std::string& output,
                                        const std::string& notifySocket = "",
                                        const std::string& program = SERVICE_PROGRAM)
    {
        auto child = std::make_unique<SpawnedProgram>(
            program, arguments,
            SpawnedProgram::Environment{
                {"WINDIR", winDir},
                {"QUORVEL_REGISTRY", registry},
                {"QUORVEL_JOURNAL_SOCKET", journalSocket},
                {"QUORVEL_UNIT_DIR", unitDir},
                {"QUORVEL_SYSTEMD_BUS", "unix:path=" + dir + "/no-systemd"},
                {"NOTIFY_SOCKET", notifySocket.empty() ? std::nullopt : std::optional<std::string>(notifySocket)},
            },
            dir + "/" + output);
        EXPECT_TRUE(child->started());
        return child;
    }

    std::string output(const std::string& name = "out") const { return fileText(dir + "/" + name); }
    std::string iniPath() const { return winDir + "/wendrel.ini"; }
    std::string ini() const { return fileText(iniPath()); }
    std::string backup() const { return fileText(winDir + "/kvx_quorvel_saved_modes.bak"); }

    static void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    static void saveLinesets(const std::vector<Quorvel::LinesetSettings>& linesets)
    {
        auto settings = std::make_shared<Quorvel::Settings>();
        settings->linesets = linesets;
        Quorvel::saveSettings(settings);
    }

    // Adds the lineset to the registry, falling due a few seconds from now, and waits until
    // the running service has printed it while that time still lay ahead (trying again,
    // further ahead, on a slow machine). Gives the due time.
    ptime scheduleSoon(Quorvel::LinesetSettings lineset, const std::string& outputName = "out")
    {
        for (int lead = 3; lead <= 48; lead *= 2) {
            const ptime due = boost::posix_time::second_clock::local_time() + seconds(lead);
            lineset.schedule.periodicStartTime = due;
            saveLinesets({quiet, lineset});
            const std::string printed = dumpText(lineset);
            if (!waitFor([&] { return output(outputName).find(printed) != std::string::npos; }))
                break;
            if (localNow() < due - boost::posix_time::milliseconds(500))
                return due;
        }
        ADD_FAILURE() << "the service did not take up the lineset in time";
        return ptime();
    }

    bool bothSwitched() const { return modeOf(ini(), 1) == "CNT" && modeOf(ini(), 2) == "CNT"; }

    TemporaryDirectory temporary;
    const std::string dir = temporary.path();
    const std::string winDir = dir + "/windows";
    const std::string unitDir = dir + "/units";
    const std::string registry = dir + "/registry.db";
    std::string journalSocket = dir + "/no-journal";
    const Quorvel::LinesetSettings quiet = makeQuietLineset();
};

TEST_F(ServiceProgramTest, ALinesetAddedWhileRunningIsPrintedLoggedAndSwitchesItsLinesForItsDuration)
{
    TestJournal journal;
    journalSocket = std::getenv("QUORVEL_JOURNAL_SOCKET");
    auto service = start({"/console"}, "out");
    ASSERT_TRUE(waitFor([&] { return output().find(dumpText(quiet)) != std::string::npos; }));
    EXPECT_EQ(std::string::npos, output().find("Settings changed, restart required..."));

    const auto interval = seconds(2);
    const ptime due = scheduleSoon(newsLineset(interval));
    ASSERT_FALSE(due.is_special());
    EXPECT_NE(std::string::npos, output().find("Settings changed, restart required..."));
    for (;;) {
        std::map<std::string, std::string> event = journal.receive();
        ASSERT_FALSE(event.empty()) << "no event for the settings change";
        if (event["MESSAGE"].rfind("[Quorvel::Service::run] Settings changed, restart required...", 0) == 0) {
            EXPECT_EQ("6", event["PRIORITY"]);
            break;
        }
    }
    EXPECT_EQ("REC", modeOf(ini(), 1));

    ASSERT_TRUE(waitFor([&] { return bothSwitched(); }));
    const ptime switched = localNow();
    EXPECT_GE(switched, due);
    EXPECT_LT(switched, due + seconds(5)) << "switched " << (switched - due) << " after the due time";
    EXPECT_EQ("OFF", modeOf(ini(), 3));

    ASSERT_TRUE(waitFor([&] { return ini() == originalIni; }));
    EXPECT_GE(localNow(), due + interval);
    EXPECT_TRUE(inOrder(output(), {"Setting [1, 2] mode to CNT\n", "Reverting [1, 2]\n"}));
}

// An administrator restores another hive by copying it over the registry in place. Both
// were saved once, so they hold the same change counter, which is all SQLite compares.
TEST_F(ServiceProgramTest, AHiveCopiedOverTheRegistryIsTakenUp)
{
    const std::string replacement = dir + "/replacement.db";
    Quorvel::LinesetSettings copied = quiet;
    copied.name = "Nacht";
    ::setenv("QUORVEL_REGISTRY", replacement.c_str(), 1);
    saveLinesets({copied});
    ::setenv("QUORVEL_REGISTRY", registry.c_str(), 1);
    ASSERT_EQ(hiveChangeCounter(replacement), hiveChangeCounter(registry));

    auto service = start({"/console"}, "out");
    ASSERT_TRUE(waitFor([&] { return output().find(dumpText(quiet)) != std::string::npos; }));
    ASSERT_TRUE(copyHiveOver(replacement, registry));
    EXPECT_TRUE(waitFor([&] { return output().find(dumpText(copied)) != std::string::npos; })) << output();
    EXPECT_TRUE(inOrder(output(), {dumpText(quiet), "Settings changed, restart required...", dumpText(copied)}));
}

// The stop waits for the INI file, which another program holds locked, so a second
// SIGTERM surely comes while the stop is under way.
TEST_F(ServiceProgramTest, SigtermUnderSystemdRevertsTheLinesOfARunningToggleAndExitsWithZeroAfterASecondOne)
{
    NotifySocket notify;
    auto service = start({}, "out", notify.path());
    ASSERT_EQ((std::vector<std::string>{report::startPending("QuorvelService", 1), report::running("QuorvelService")}),
              notify.take(2));
    ASSERT_TRUE(waitFor([&] { return output().find(dumpText(quiet)) != std::string::npos; }));
    ASSERT_FALSE(scheduleSoon(newsLineset(seconds(600))).is_special());
    ASSERT_TRUE(waitFor([&] { return bothSwitched() && backup().find("<Line02>") != std::string::npos; }));

    auto iniHandle = std::make_unique<win32_file::handle_lock>(win32_file::id(iniPath()), true, false, true, true,
                                                              noLimit);
    // The toggle thread may still hold the file for its last write: wait for it.
    auto iniLock = lockOf(*iniHandle, true, noLimit);
    service->signal(SIGTERM);
    const bool reverting = waitFor([&] { return output().find("Reverting [1, 2]\n") != std::string::npos; });
    service->signal(SIGTERM);
    iniLock.reset();
    iniHandle.reset();
    ASSERT_TRUE(reverting);

    EXPECT_EQ(0, service->exitStatus());
    EXPECT_EQ(originalIni, ini());
    EXPECT_TRUE(inOrder(output(), {"Setting [1, 2] mode to CNT\n", "Interruption requested\n", "Reverting [1, 2]\n",
                                   "Quorvel stopped\n"}));
    EXPECT_EQ((std::vector<std::string>{report::stopPending("QuorvelService", 2), report::stopped("QuorvelService")}),
              notify.take(2));
}

// Standard output a pipe that nobody reads any more ("QuorvelService /console | head -1"
// once head has ended): the lines are lost, the service goes on; here it reverts a line
// after its first log lines.
TEST_F(ServiceProgramTest, WithItsOutputAClosedPipeTheServiceGoesOn)
{
    std::string switched = originalIni;
    switched.replace(switched.find("Mode=REC"), 8, "Mode=CNT");
    writeFile(iniPath(), switched);
    writeFile(winDir + "/kvx_quorvel_saved_modes.bak",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<Line01><current_mode>CNT</current_mode><saved_mode>REC</saved_mode></Line01>");
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, reader);
    auto service = start({"/console"}, "pipe");
    ::close(reader);

    EXPECT_TRUE(waitFor([&] { return ini() == originalIni; }));
    EXPECT_EQ(-1, service->exitStatus(std::chrono::seconds(1))) << "the service ended";
}

// A switch that would make "wendrel.ini" grow past the service's file size limit (as on
// a full disk), or that makes it shorter but has to rewrite it past a limit below its
// size, fails and is logged; the file stays as it was and the service runs on.
TEST_F(ServiceProgramTest, ASwitchWithoutRoomLeavesTheFileAsItWasAndTheServiceRunsOn)
{
    std::string large = originalIni;
    for (int line = 1; line <= 1000; ++line)
        large += "; padding " + std::to_string(line) + "\r\n";
    const struct {
        const char* what;
        std::string mode;
        rlim_t limit;
    } cases[] = {
        // Room for everything the service writes (its output, its backup file) but the
        // longer "wendrel.ini".
        {"longer", "CNT" + std::string(1200, 'X'), large.size() + 100},
        // Room for the same, below the length of "wendrel.ini".
        {"shorter", "C", large.size() - 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(iniPath(), large);
        saveLinesets({quiet});
        NotifySocket notify;
        auto service = start({}, "out", notify.path());
        ASSERT_EQ(
            (std::vector<std::string>{report::startPending("QuorvelService", 1), report::running("QuorvelService")}),
            notify.take(2));
        ASSERT_TRUE(waitFor([&] { return output().find(dumpText(quiet)) != std::string::npos; }));
        rlimit limit;
        ASSERT_EQ(::prlimit(service->pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
        limit.rlim_cur = c.limit;
        ASSERT_EQ(::prlimit(service->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

        Quorvel::LinesetSettings lineset = newsLineset(seconds(600));
        lineset.lineMode = c.mode;
        ASSERT_FALSE(scheduleSoon(lineset).is_special());
        const std::string failed = "Can't update " + iniPath() +
                                   ": File write failed: There is not enough space on the disk. Can't set mode for line ";
        EXPECT_TRUE(waitFor([&] { return output().find(failed + "2") != std::string::npos; })) << output();
        EXPECT_NE(output().find(failed + "1"), std::string::npos);
        EXPECT_EQ(ini(), large);

        service->signal(SIGTERM);
        EXPECT_EQ(service->exitStatus(), 0);
        EXPECT_NE(output().find("Quorvel stopped\n"), std::string::npos) << output();
        EXPECT_EQ(ini(), large);
    }
}

TEST_F(ServiceProgramTest, AfterAKillTheNextStartRevertsEverySwitchedLine)
{
    {
        auto service = start({"/console"}, "out");
        ASSERT_TRUE(waitFor([&] { return output().find(dumpText(quiet)) != std::string::npos; }));
        ASSERT_FALSE(scheduleSoon(newsLineset(seconds(600))).is_special());
        ASSERT_TRUE(waitFor([&] { return bothSwitched() && backup().find("<Line02>") != std::string::npos; }));
        service->signal(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, service->exitStatus());
    }
    EXPECT_TRUE(bothSwitched());

    auto service = start({"/console"}, "restart");
    ASSERT_TRUE(waitFor([&] { return ini() == originalIni; }));
    ASSERT_TRUE(waitFor([&] { return output("restart").find("Settings:") != std::string::npos; }));
    EXPECT_TRUE(inOrder(output("restart"), {"Quorvel started\n", "Reverting Line01, Line02\n", "Settings:"}));
    EXPECT_EQ(std::string::npos, backup().find("<Line0"));
}

TEST_F(ServiceProgramTest, InstallInstallAgainAndRemoveWithTheirConsoleTexts)
{
    // Installed from a folder with blanks, which the unit must quote.
    const std::string folder = dir + "/Program Files/Quorvel";
    const std::string program = folder + "/QuorvelService";
    fs::create_directories(folder);
    fs::copy_file(SERVICE_PROGRAM, program);
    const std::string unit = unitDir + "/QuorvelService.service";
    const std::string link = unitDir + "/multi-user.target.wants/QuorvelService.service";

    auto run = [&](const std::string& argument) {
        auto child = start({argument}, "out", "", program);
        EXPECT_EQ(0, child->exitStatus()) << argument;
        return output();
    };

    EXPECT_EQ("QuorvelService is installed.\n", run("/install"));
    const std::string unitText = fileText(unit);
    EXPECT_NE(std::string::npos, unitText.find("\nExecStart=\"" + program + "\"\n")) << unitText;
    EXPECT_NE(std::string::npos, unitText.find("Description=KVX Quorvel service\n")) << unitText;
    EXPECT_NE(std::string::npos, unitText.find("\nUser=root\n")) << unitText;
    EXPECT_TRUE(fs::is_symlink(link));

    EXPECT_EQ("CreateService failed, GetLastError: 0x00000431\n", run("-install"));
    EXPECT_EQ(unitText, fileText(unit));

    EXPECT_EQ("QuorvelService is removed.\n", run("/remove"));
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ("OpenService failed, GetLastError: 0x00000424\n", run("-remove"));
}

TEST_F(ServiceProgramTest, OnlyTheExactSwitchesDoAnything)
{
    const std::vector<std::string> ignored[] = {
        {}, {"/INSTALL"}, {"install"}, {"/install "}, {"--install"}, {"/Remove"}, {"remove"},
        {"/CONSOLE"}, {"console"}, {""},
    };
    for (const auto& arguments : ignored) {
        SCOPED_TRACE(arguments.empty() ? "(none)" : "\"" + arguments[0] + "\"");
        auto child = start(arguments, "out");
        EXPECT_EQ(0, child->exitStatus());
        EXPECT_EQ("", output());
    }
    EXPECT_TRUE(fs::is_empty(unitDir));

    // Only the first argument counts.
    auto install = start({"/install", "/remove"}, "out");
    EXPECT_EQ(0, install->exitStatus());
    EXPECT_EQ("QuorvelService is installed.\n", output());
}

}  // namespace
