#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Settings/SettingsRegistry.h"

namespace Quorvel {

// Tells whether the registry holds other settings than those handed to update last.
template <class SettingsType>
class SettingsMonitor {
public:
    // Loads the settings anew and compares them with the copy kept by update: true when
    // exactly one of the two is absent or both are present and differ. Once they were
    // found equal, nothing is loaded again while the registry's version stays the same.
    // Throws RegBusyError while another client holds the registry locked.
    bool changed() const
    {
        const std::uint64_t version = settingsVersion();
        if (equalAt == version)
            return false;
        const std::shared_ptr<const SettingsType> current = loadSettings();
        const bool differ = !current || !lastSettings
                                ? static_cast<bool>(current) != static_cast<bool>(lastSettings)
                                : !(*current == *lastSettings);
        // Taken before the load: a change made meanwhile gives the next call another version.
        if (differ)
            equalAt.reset();
        else
            equalAt = version;
        return differ;
    }

    // Keeps a copy of its own, so that nobody can change it behind the monitor's back.
    void update(std::shared_ptr<const SettingsType> settings)
    {
        lastSettings = settings ? std::make_shared<const SettingsType>(*settings) : nullptr;
        equalAt.reset();
    }

private:
    std::shared_ptr<const SettingsType> lastSettings;
    // The registry's version when the settings loaded last equalled lastSettings.
    mutable std::optional<std::uint64_t> equalAt;
};

}  // namespace Quorvel
