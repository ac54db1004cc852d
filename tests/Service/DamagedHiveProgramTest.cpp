// The service program on a registry whose file fails to be read part of the way.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "Settings/SettingsRegistry.h"
#include "support/HiveDamage.h"
#include "support/TemporaryDirectory.h"

namespace {

// Counts occurrences of part that do not overlap, because each search resumes past the previous
// match: "aaaa" holds "aa" twice.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Tests the service program against a registry file damaged by damageHive. prepare must run before
// start, and each loop pass reuses the same paths.
class DamagedHiveProgramTest : public ::testing::Test {
protected:
    // A Windows directory and a registry of forty linesets, due no sooner than in twelve
    // hours: nothing switches meanwhile.
    void prepare()
    {
        // Clears the previous pass's output and registry so that every loop pass starts from
        // scratch.
        std::filesystem::remove(output);
        std::filesystem::remove(registry);
        std::filesystem::create_directories(winDir);
        std::ofstream(winDir + "/wendrel.ini", std::ios::binary) << "[Line01]\r\nMode=REC\r\n";
        ::setenv("QUORVEL_REGISTRY", registry.c_str(), 1);
        auto settings = std::make_shared<Quorvel::Settings>();
        for (int i = 1; i <= 40; ++i) {
            Quorvel::LinesetSettings lineset;
            lineset.name = "Lineset " + std::to_string(i);
            lineset.lines = {1};
            lineset.schedule.mode = Quorvel::ScheduleSettings::Periodic;
            lineset.schedule.periodicHours = 24;
            // Every lineset first comes due twelve hours from now and then every 24 hours, so no
            // switch happens during the test.
            lineset.schedule.periodicStartTime =
                boost::posix_time::second_clock::local_time() + boost::posix_time::hours(12);
            settings->linesets.push_back(lineset);
        }
        Quorvel::saveSettings(settings);
    }

    void start()
    {
        // Assigning a new program replaces the one left by an earlier loop pass. The journal
        // socket points at a path in the temporary directory.
        service = std::make_unique<SpawnedProgram>(
            SERVICE_PROGRAM, std::vector<std::string>{"/console"},
            SpawnedProgram::Environment{{"WINDIR", winDir},
                                        {"QUORVEL_REGISTRY", registry},
                                        {"QUORVEL_JOURNAL_SOCKET", dir + "/no-journal"},
                                        {"NOTIFY_SOCKET", std::nullopt}},
            output);
        ASSERT_TRUE(service->started());
    }

    std::string console() const { return fileText(output); }

    // Once the error is there, the log stays as it is: no second error when the service
    // looks at the file again, no linesets read from it.
    void expectOneErrorAndNoLinesetsAfter(std::size_t linesetsBefore)
    {
        // Waits until the exact error text, which names the registry path, appears exactly once.
        ASSERT_TRUE(waitFor([&] { return count(console(), error) == 1; })) << console();
        // Then watches for up to three seconds and stops early if a second ERROR line shows up.
        const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < quiet && count(console(), "ERROR") == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // SIGINT ends the service so that its full output can be read.
        service->signal(SIGINT);
        EXPECT_NE(-1, service->exitStatus());
        const std::string text = console();
        EXPECT_EQ(1u, count(text, "ERROR")) << text;
        // linesetsBefore is 0 when the damage came before the start, and 40 when the service had
        // already printed every lineset.
        EXPECT_EQ(linesetsBefore, count(text, "name: Lineset ")) << text;
        // The last "Settings:" block must read "No linesets"; 22 is the length of that text, 10
        // characters plus 12.
        const std::size_t after = text.rfind("Settings:\n");
        EXPECT_EQ(0u, text.compare(after, 22, "Settings:\nNo linesets\n")) << text;
    }

    TemporaryDirectory temporary;
    const std::string dir = temporary.path();
    const std::string winDir = dir + "/windows";
    const std::string registry = dir + "/registry.db";
    const std::string output = dir + "/out";
    const std::string error =
        "The registry cannot be used and reads as holding no linesets: " + registry + " is a damaged database\n";
    std::unique_ptr<SpawnedProgram> service;
};

TEST_F(DamagedHiveProgramTest, DamagedBeforeTheStartNothingIsReadAndTheErrorIsLoggedOnce)
{
    // Both damage patterns run in one test, and prepare and start rebuild everything for each.
    for (const DamagedPages pages : {DamagedPages::AllButTheFirst, DamagedPages::OnlyTheLast}) {
        SCOPED_TRACE(describe(pages));
        prepare();
        ASSERT_TRUE(damageHive(registry, pages));
        start();
        expectOneErrorAndNoLinesetsAfter(0);
    }
}

TEST_F(DamagedHiveProgramTest, DamagedWhileRunningTheSchedulesGoWithTheErrorLoggedOnce)
{
    for (const DamagedPages pages : {DamagedPages::AllButTheFirst, DamagedPages::OnlyTheLast}) {
        SCOPED_TRACE(describe(pages));
        prepare();
        start();
        // Damage waits until the 40th lineset is printed, so the service has loaded the intact
        // registry first.
        ASSERT_TRUE(waitFor([&] { return console().find("name: Lineset 40\n") != std::string::npos; })) << console();
        ASSERT_TRUE(damageHive(registry, pages));
        expectOneErrorAndNoLinesetsAfter(40);
    }
}

}  // namespace
