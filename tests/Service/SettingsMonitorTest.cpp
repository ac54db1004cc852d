#include <memory>

#include <gtest/gtest.h>

#include "Service/SettingsMonitor.h"
#include "Settings/SampleSettings.h"
#include "Settings/SettingsRegistry.h"
#include "Settings/TempHive.h"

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

    Quorvel::saveSettings(sampleSettings(2));
    EXPECT_TRUE(monitor.changed());
    monitor.update(sampleSettings(2));
    EXPECT_FALSE(monitor.changed());

    monitor.update(nullptr);
    EXPECT_TRUE(monitor.changed());
}

TEST_F(SettingsMonitorTest, KeepsACopyOfItsOwn)
{
    const std::shared_ptr<Quorvel::Settings> settings = sampleSettings(3);
    Quorvel::saveSettings(settings);
    Monitor monitor;
    monitor.update(settings);

    settings->linesets.front().lineMode = "changed by the caller";
    settings->linesets.pop_back();
    EXPECT_FALSE(monitor.changed());
}

}  // namespace
