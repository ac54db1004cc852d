// The service program started as systemd starts it, over a Windows directory in which
// someone else put something odd at the backup file's name, or a large backup file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModeBackupTestSupport.h"
#include "NotifySocket.h"
#include "ServiceOverWindowsDirectory.h"
#include "SpawnedProgram.h"
#include "support/ForkedChild.h"

namespace fs = std::filesystem;

namespace {

// The reports of a service that has started.
const std::vector<std::string> started = {report::startPending("QuorvelService", 1), report::running("QuorvelService")};

// A FIFO blocked the start-up's open (and the stop waited for it for ever); a file
// nested 100,000 levels deep overflowed the stack of the XML reader at every start.
// Each is refused with its reason and kept aside; the service runs and stops as usual.
TEST(ModeBackupProcess, ServiceRefusesWhatStandsAtTheBackupNameRunsAndStops)
{
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "<a>";
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
        std::string reason;
        std::function<bool(const fs::path&)> keptIntact;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "Access is denied.",
         [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
        {"a directory", [](const std::string& path) { fs::create_directory(path); }, "Access is denied.",
         [](const fs::path& kept) { return fs::is_directory(fs::symlink_status(kept)); }},
        {"a file nested 100,000 levels deep", [&deep](const std::string& path) { writeFile(path, deep); },
         "its elements nest deeper than a record's",
         [&deep](const fs::path& kept) { return readFile(kept.string()) == deep; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceOverWindowsDirectory run;
        const std::string& backup = run.backup;
        c.plant(backup);
        EXPECT_EQ(run.start(SERVICE_PROGRAM), started);
        ASSERT_TRUE(run.service->started());
        SpawnedProgram& service = *run.service;

        EXPECT_TRUE(waitFor([&] { return run.console().find("No linesets\n") != std::string::npos; }))
            << run.console();
        const std::string refused = "ERROR: [Quorvel::ModeBackup::load] : Can't read backup file " + backup + ": " +
                                    c.reason + (c.reason.back() == '.' ? " " : ". ") + "Kept as " + backup +
                                    ".refused-";
        EXPECT_NE(run.console().find(refused), std::string::npos) << run.console();

        service.signal(SIGTERM);
        EXPECT_EQ(service.exitStatus(), 0);
        EXPECT_NE(run.console().find("Quorvel stopped\n"), std::string::npos) << run.console();
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(run.windows))
            kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].filename().string().rfind("kvx_quorvel_saved_modes.bak.refused-", 0), 0u) << kept[0];
        EXPECT_TRUE(c.keptIntact(kept[0]));
    }
}

// A stop during the start-up revert of a large backup file ends the service between two
// lines; the lines not reverted stay recorded for the next start. Every line is in
// "wendrel.ini", which makes each revert slow enough that the stop comes amid them.
TEST(ModeBackupProcess, StopDuringTheStartUpRevertEndsItAndKeepsTheLinesNotReverted)
{
    const int lines = 5000;
    // "wendrel.ini" with the lines before the first given reverted.
    const auto revertedBefore = [&](int first) {
        LineModes modes;
        for (int line = 1; line <= lines; ++line)
            modes.push_back({line, line < first ? "REC" : "CNT"});
        return wendrelIni(modes);
    };
    std::string elements;
    for (int line = 1; line <= lines; ++line)
        elements += element(line, "CNT", "REC");
    ServiceOverWindowsDirectory run;
    writeFile(run.ini, revertedBefore(1));
    writeFile(run.backup, backupFile(elements));
    EXPECT_EQ(run.start(SERVICE_PROGRAM), started);
    ASSERT_TRUE(run.service->started());
    SpawnedProgram& service = *run.service;

    ASSERT_TRUE(waitFor([&] { return fileText(run.ini).rfind(wendrelIni({{1, "REC"}}), 0) == 0; }));
    service.signal(SIGTERM);
    EXPECT_EQ(service.exitStatus(std::chrono::seconds(20)), 0);
    EXPECT_NE(run.console().find("Quorvel stopped\n"), std::string::npos);

    // The backup file holds the elements from the first line not reverted on, and the
    // lines before it hold their saved mode again.
    const std::string left = readFile(run.backup);
    const std::string firstLeft = xmlDeclaration + std::string("<Line");
    ASSERT_EQ(left.rfind(firstLeft, 0), 0u) << "the revert was not stopped";
    const int first = std::stoi(left.substr(firstLeft.size()));
    std::string expected;
    for (int line = first; line <= lines; ++line)
        expected += element(line, "CNT", "REC");
    EXPECT_EQ(left, backupFile(expected));
    EXPECT_NE(run.console().find("INFO: [Quorvel::ModeBackup::restoreAllLines] : Stop requested, " +
                                 std::to_string(lines - first + 1) + " backup elements left for the next start\n"),
              std::string::npos);
    EXPECT_EQ(readFile(run.ini), revertedBefore(first));
}

// Where /proc is not mounted, the start-up still reads the backup file that a killed run
// left and reverts its line in "wendrel.ini".
TEST(ModeBackupProcess, WithoutProcTheStartUpRevertsWhatAKilledRunLeft)
{
    const std::string canUnshare = inChildProcessWithoutProc([] { return std::string("yes"); });
    if (canUnshare != "yes")
        GTEST_SKIP() << canUnshare;
    ServiceOverWindowsDirectory run;
    writeFile(run.ini, wendrelIni({{1, "CNT"}, {2, "LIVE"}}));
    writeFile(run.backup, backupFile(element(1, "CNT", "REC")));
    // The service in a mount namespace of its own, without /proc.
    EXPECT_EQ(run.start("/usr/bin/unshare",
                        {"--mount", "--propagation", "private", "/bin/sh", "-c", "umount -l /proc && exec \"$0\"",
                         SERVICE_PROGRAM}),
              started)
        << run.console();
    ASSERT_TRUE(run.service->started());

    EXPECT_TRUE(waitFor([&] { return readFile(run.ini) == wendrelIni({{1, "REC"}, {2, "LIVE"}}); }))
        << run.console();
    EXPECT_TRUE(waitFor([&] { return run.console().find("No linesets\n") != std::string::npos; })) << run.console();
    run.service->signal(SIGTERM);
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer's run-time reads /proc as the program ends, and fails it there.
    const int exitStatus = 1;
#else
    const int exitStatus = 0;
#endif
    EXPECT_EQ(run.service->exitStatus(), exitStatus);
    EXPECT_NE(run.console().find("Quorvel stopped\n"), std::string::npos) << run.console();
    EXPECT_NE(run.console().find("Reverting Line01\n"), std::string::npos) << run.console();
    EXPECT_EQ(run.console().find("Backup file not found"), std::string::npos) << run.console();
    EXPECT_EQ(readFile(run.backup), backupFile(""));
}

// A read-only FIFO, directory or device at the name of "wendrel.ini", or behind a link
// there, is refused by the start-up revert and left exactly as it was: neither its mode
// nor the time of its last change moves.
TEST(ModeBackupProcess, ServiceLeavesAReadOnlyNonFileAtTheIniNameAsItWas)
{
    const struct {
        const char* what;
        std::function<int(const std::string&)> make;
    } kinds[] = {
        {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0444); }},
        {"directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0555); }},
        {"device", [](const std::string& path) { return ::mknod(path.c_str(), S_IFCHR | 0444, makedev(1, 3)); }},
    };
    for (const auto& kind : kinds) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (linked ? " behind a link" : ""));
            ServiceOverWindowsDirectory run;
            const std::string target = linked ? run.windows + "/elsewhere" : run.ini;
            // The mode is set as asked, whatever the umask.
            if (kind.make(target) != 0 || ::chmod(target.c_str(), kind.what[0] == 'd' ? 0555 : 0444) != 0) {
                if (kind.what[0] == 'd' || kind.what[0] == 'F')
                    FAIL() << "cannot make the " << kind.what;
                std::cout << "No device made here: " << std::strerror(errno) << "\n";
                continue;
            }
            if (linked) {
                ASSERT_EQ(::symlink(target.c_str(), run.ini.c_str()), 0);
            }
            writeFile(run.backup, backupFile(element(1, "CNT", "REC")));
            struct stat before;
            ASSERT_EQ(::stat(target.c_str(), &before), 0);
            // A change from here on gets another time of change.
            ASSERT_TRUE(waitFor([&] {
                timespec now;
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                return now.tv_sec > before.st_ctim.tv_sec ||
                       (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
            }));

            EXPECT_EQ(run.start(SERVICE_PROGRAM), started);
            ASSERT_TRUE(run.service->started());
            EXPECT_TRUE(waitFor([&] { return run.console().find("No linesets\n") != std::string::npos; }))
                << run.console();
            run.service->signal(SIGTERM);
            EXPECT_EQ(run.service->exitStatus(), 0);
            EXPECT_NE(run.console().find("Can't read " + run.ini + ": File open failed: Access is denied."),
                      std::string::npos)
                << run.console();

            struct stat after;
            ASSERT_EQ(::stat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        }
    }
}

// A stop while the start-up revert waits for another program's lock of "wendrel.ini"
// ends the service while the lock is still held: the line stays in the backup file and
// in the mode set, and the next start reverts it.
TEST(ModeBackupProcess, StopDuringTheStartUpRevertEndsItsWaitForALockedIniFile)
{
    ServiceOverWindowsDirectory run;
    const std::string record = backupFile(element(1, "CNT", "REC"));
    writeFile(run.ini, wendrelIni({{1, "CNT"}}));
    writeFile(run.backup, record);
    const int holder = ::open(run.ini.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, holder);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
    EXPECT_EQ(run.start(SERVICE_PROGRAM), started);
    ASSERT_TRUE(run.service->started());

    ASSERT_TRUE(waitFor([&] { return run.console().find("Reverting Line01\n") != std::string::npos; }));
    run.service->signal(SIGTERM);
    const int status = run.service->exitStatus(std::chrono::seconds(60));
    ::close(holder);
    EXPECT_EQ(status, 0) << "the stop waited for the other program's lock";
    const std::string console = run.console();
    EXPECT_NE(console.find("Stop requested, 1 backup elements left for the next start\n"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Quorvel stopped\n"), std::string::npos) << console;
    EXPECT_EQ(readFile(run.backup), record);
    EXPECT_EQ(readFile(run.ini), wendrelIni({{1, "CNT"}}));
    EXPECT_EQ(run.notify.take(2), (std::vector<std::string>{report::stopPending("QuorvelService", 2),
                                                            report::stopped("QuorvelService")}));

    EXPECT_EQ(run.start(SERVICE_PROGRAM), started);
    ASSERT_TRUE(run.service->started());
    EXPECT_TRUE(waitFor([&] { return readFile(run.backup) == xmlDeclaration; }));
    run.service->signal(SIGTERM);
    EXPECT_EQ(run.service->exitStatus(), 0);
    EXPECT_EQ(readFile(run.ini), wendrelIni({{1, "REC"}}));
}

}  // namespace
