#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Settings/Settings.h"

// Linesets of every schedule mode for the tests of the table, the editor and the dialog.
Quorvel::LinesetSettings dailyLineset(const std::string& name);
Quorvel::LinesetSettings weeklyLineset(const std::string& name);
Quorvel::LinesetSettings periodicLineset(const std::string& name);
Quorvel::Settings settingsOf(const std::vector<Quorvel::LinesetSettings>& linesets);
// Settings of n linesets named "A", "B", ….
Quorvel::Settings lettered(std::size_t n);

namespace Quorvel {
// Readable test failures.
void PrintTo(const Settings& settings, std::ostream* os);
void PrintTo(const LinesetSettings& lineset, std::ostream* os);
}  // namespace Quorvel
