/*
 * Tests SettingsMonitor against the temporary registry hive that TempHive provides. Each test
 * writes the hive through saveSettings or a separate SQLite connection, hands settings to
 * update(), and then checks whether changed() reports a difference, or throws when the hive is
 * locked.
 */
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "Service/SettingsMonitor.h"
#include "Settings/SampleSettings.h"
#include "Settings/SettingsRegistry.h"
#include "Settings/TempHive.h"
#include "support/HiveLock.h"

namespace {

using Monitor = Quorvel::SettingsMonitor<Quorvel::Settings>;

class SettingsMonitorTest : public TempHive {};

TEST_F(SettingsMonitorTest, ChangedUntilUpdatedWithWhatTheRegistryHolds)
{
    Monitor monitor;
    EXPECT_TRUE(monitor.changed());  // nothing handed yet, and the registry always gives settings

    const std::shared_ptr<Quorvel::Settings> first = sampleSettings(1);
    Quorvel::saveSettings(first);
    monitor.update(first);
    EXPECT_FALSE(monitor.changed());

    // The registry now holds sample 2 while the monitor still holds sample 1.
    Quorvel::saveSettings(sampleSettings(2));
    EXPECT_TRUE(monitor.changed());
    // A fresh object with the same content counts as matching, so the match is by content, not by
    // pointer.
    monitor.update(sampleSettings(2));
    EXPECT_FALSE(monitor.changed());

    // Null never matches what the registry holds.
    monitor.update(nullptr);
    EXPECT_TRUE(monitor.changed());
}

TEST_F(SettingsMonitorTest, KeepsACopyOfItsOwn)
{
    const std::shared_ptr<Quorvel::Settings> settings = sampleSettings(3);
    Quorvel::saveSettings(settings);
    Monitor monitor;
    monitor.update(settings);

    // The caller's object is altered after update; changed() stays false because the monitor
    // compares with its own copy.
    settings->linesets.front().lineMode = "changed by the caller";
    settings->linesets.pop_back();
    EXPECT_FALSE(monitor.changed());
}

TEST_F(SettingsMonitorTest, SeesWhatAnotherClientChangesAfterSeeingNoChange)
{
    Quorvel::saveSettings(sampleSettings(1));
    Monitor monitor;
    monitor.update(Quorvel::loadSettings());
    EXPECT_FALSE(monitor.changed());
    // Asking again without any registry write gives the same answer.
    EXPECT_FALSE(monitor.changed());

    // Another client commits a value that is not part of the settings, then one that is.
    sqlite3* client = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(hivePath.c_str(), &client));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(client, "INSERT INTO reg_key VALUES ('SOFTWARE\\Other')", nullptr, nullptr, nullptr));
    // A committed row outside the settings keys is not reported as a change.
    EXPECT_FALSE(monitor.changed());
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(client, "UPDATE reg_value SET data = X'07000000' WHERE name = 'Interval'",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(client);
    EXPECT_TRUE(monitor.changed());
    // The change keeps being reported until update() is called again.
    EXPECT_TRUE(monitor.changed());
}

TEST_F(SettingsMonitorTest, ALockedRegistryIsNeitherAChangeNorNoChange)
{
    Quorvel::saveSettings(sampleSettings(1));
    Monitor monitor;
    monitor.update(Quorvel::loadSettings());
    {
        HiveLock lock(hivePath);
        ASSERT_TRUE(lock.held());
        // Shortens registry waits so changed() throws RegBusyError quickly instead of blocking on
        // the held lock.
        const platform::RegistryWaitLimit shortWaits(std::chrono::milliseconds(50));
        EXPECT_THROW(monitor.changed(), RegBusyError);
    }
    // The throw left the monitor's held settings as they were, so once the lock is gone it again
    // sees no change.
    EXPECT_FALSE(monitor.changed());
}

}  // namespace
