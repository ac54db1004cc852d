#pragma once

#include <memory>

#include "Settings/SettingsRegistry.h"

namespace Quorvel {

// Tells whether the registry holds other settings than those handed to update last.
template <class SettingsType>
class SettingsMonitor {
public:
    // Loads the settings anew and compares them with the copy kept by update: true when
    // exactly one of the two is absent or both are present and differ.
    bool changed() const
    {
        const std::shared_ptr<const SettingsType> current = loadSettings();
        if (!current || !lastSettings)
            return static_cast<bool>(current) != static_cast<bool>(lastSettings);
        return !(*current == *lastSettings);
    }

    // Keeps a copy of its own, so that nobody can change it behind the monitor's back.
    void update(std::shared_ptr<const SettingsType> settings)
    {
        lastSettings = settings ? std::make_shared<const SettingsType>(*settings) : nullptr;
    }

private:
    std::shared_ptr<const SettingsType> lastSettings;
};

}  // namespace Quorvel
