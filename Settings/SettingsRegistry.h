#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Settings/Reg.h"
#include "Settings/ScheduleSettings.h"
#include "Settings/Settings.h"

namespace Quorvel {

// "SOFTWARE\Quennix, Inc.\Quorvel" below HKEY_LOCAL_MACHINE: "Count" and one sub-key per
// lineset, "1" to the count.
extern const std::string settingsKeyPath;

// The settings in the registry. Never fails for missing or damaged data: every value has
// a default, and the list ends before the first lineset sub-key that cannot be opened.
// Throws RegBusyError while another client holds the registry locked: what it holds
// cannot be told then, and no settings stand for it. A registry that cannot be used (not
// a database, tables of another shape, a file that fails to be read whole) holds no
// linesets, never a part of them; unusableHiveReason tells why.
std::shared_ptr<Settings> loadSettings();

// The settings as loadSettings reads them, for a program that may write them back: a
// registry that cannot be used throws RegUnusableError with the reason instead of
// reading as holding no linesets.
std::shared_ptr<Settings> loadWholeSettings();

// A number that changes whenever the registry may hold other settings than before, and
// costs far less than loadSettings. Throws RegBusyError as loadSettings does.
std::uint64_t settingsVersion();

// Writes "Count" and every lineset in one transaction. The first failure ends the save and
// leaves the registry as it was: std::runtime_error "Can't open registry key" when a key
// cannot be opened or created (RegBusyError when another client holds the registry locked
// for longer than the wait limit), RegSetError "Can't set the key" when a value cannot be
// written or the whole cannot be committed, for instance while another client's read
// transaction outlasts the wait limit.
void saveSettings(const std::shared_ptr<const Settings>& settings);

// Whether the two linesets are equal in every field that a save writes: the schedule's
// fields of the modes not chosen too, which the settings' equality leaves out.
bool sameStoredValues(const LinesetSettings& a, const LinesetSettings& b);

// The nine schedule values of a lineset sub-key, each with its default.
void readScheduleSettings(const Reg& key, ScheduleSettings& schedule);
void writeScheduleSettings(Reg& key, const ScheduleSettings& schedule);

// "Lines": decimal line numbers joined by ","; pieces that are no 32-bit number are skipped.
void readLineNumbers(const Reg& key, std::vector<std::int32_t>& lines);
void writeLineNumbers(Reg& key, const std::vector<std::int32_t>& lines);

}  // namespace Quorvel
