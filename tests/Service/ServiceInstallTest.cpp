/*
 * Runs the service install and remove calls against a temporary unit directory and a fake systemd
 * bus, both reached through environment variables set for each test, and checks what the calls
 * print to standard output. StdoutToFile sends the process's standard output into a file so that
 * the printed text can be compared. One test reads that file while removal is still running, from
 * a thread that plays the unit finally stopping.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "Service/ServiceInstall.h"
#include "platform/FakeSystemdBus.h"
#include "support/TemporaryDirectory.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Standard output goes to a file for as long as it lives, readable meanwhile.
class StdoutToFile {
public:
    explicit StdoutToFile(std::string path) : path_(std::move(path))
    {
        // Flushed before and after each swap so buffered text lands on the right side of it; the
        // original descriptor is kept in saved_ for the destructor.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;
    ~StdoutToFile()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

    std::string text() const
    {
        // Flushes first so the file holds what the buffer still has when it is read; the removal
        // thread polls this while printing goes on.
        std::fflush(stdout);
        return fileText(path_);
    }

private:
    std::string path_;
    int saved_;
};

void installTestService()
{
    installService(L"QuorvelTest", L"Quorvel test", SERVICE_AUTO_START, L"\0", L"NT AUTHORITY\\SYSTEM", nullptr);
}

class ServiceInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unit directory is made fresh inside each test's temporary directory.
        fs::create_directory(unitDir);
        ::setenv("QUORVEL_UNIT_DIR", unitDir.c_str(), 1);
        ::setenv("QUORVEL_SYSTEMD_BUS", systemd.address().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QUORVEL_UNIT_DIR");
        ::unsetenv("QUORVEL_SYSTEMD_BUS");
    }

    TemporaryDirectory temporary;
    const std::string unitDir = temporary.path() + "/units";
    const std::string outputPath = temporary.path() + "/out";
    FakeSystemdBus systemd;
};

TEST_F(ServiceInstallTest, WithoutAManagerNeitherInstallNorRemoveGoesOn)
{
    // Without the unit directory, install and remove each fail at once, printing one line apiece.
    fs::remove(unitDir);
    StdoutToFile output(outputPath);
    installTestService();
    removeService(L"QuorvelTest");
    EXPECT_EQ("OpenSCManager failed, GetLastError: 0x00000002\n"
              "OpenSCManager failed w/err 0x00000002\n",
              output.text());
}

TEST_F(ServiceInstallTest, RemovingARunningServiceStopsItFirst)
{
    const struct Case {
        const char* afterStop;
        const char* text;
    } cases[] = {
        {"inactive", "Stopping QuorvelTest.\nQuorvelTest is stopped.\nQuorvelTest is removed.\n"},
        {"active", "Stopping QuorvelTest.\nQuorvelTest failed to stop.\nQuorvelTest is removed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterStop);
        StdoutToFile output(outputPath);
        installTestService();
        systemd.setState("QuorvelTest.service", "active");
        // The state the fake reports once the removal has stopped the unit: inactive leads to "is
        // stopped", active to "failed to stop", and the unit file is deleted either way.
        systemd.setStateAfterStop(c.afterStop);
        removeService(L"QuorvelTest");
        EXPECT_EQ(std::string("QuorvelTest is installed.\n") + c.text, output.text());
        EXPECT_FALSE(fs::exists(unitDir + "/QuorvelTest.service"));
    }
}

TEST_F(ServiceInstallTest, RemovalPrintsADotForEverySecondTheServiceStaysStopPending)
{
    StdoutToFile output(outputPath);
    installTestService();
    systemd.setState("QuorvelTest.service", "active");
    systemd.setStateAfterStop("deactivating");
    // The unit stops once the removal has seen it stop-pending after the first look.
    std::thread unit([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits, up to 60 s, for the second dot, then lets the unit go inactive, so the removal
        // has printed at least two dots, as the regex requires, before it sees the stop.
        while (output.text().find("..") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        systemd.setState("QuorvelTest.service", "inactive");
    });
    removeService(L"QuorvelTest");
    unit.join();
    const std::string text = output.text();
    EXPECT_TRUE(std::regex_match(
        text, std::regex("QuorvelTest is installed\\.\nStopping QuorvelTest\\.\\.+\nQuorvelTest is stopped\\.\nQuorvelTest is removed\\.\n")))
        << text;
}

}  // namespace
