#include "Settings/SettingsRegistry.h"

#include <memory>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast/try_lexical_convert.hpp>

using namespace platform;

namespace Quorvel {

const std::string settingsKeyPath = "SOFTWARE\\Quennix, Inc.\\Quorvel";

namespace {

const DWORD defaultIntervalSeconds = 30;
const std::int32_t defaultPeriodicMinutes = 30;

std::u16string linesetKeyPath(std::uint64_t number)
{
    return utf8ToUtf16(settingsKeyPath + "\\" + std::to_string(number));
}

// DWORDs hold the 32-bit pattern of signed numbers.
std::int32_t readNumber(const Reg& key, const std::u16string& name, std::int32_t defaultValue)
{
    return static_cast<std::int32_t>(key.readDword(name, static_cast<DWORD>(defaultValue)));
}

void writeNumber(Reg& key, const std::u16string& name, std::int32_t value)
{
    key.writeDword(name, static_cast<DWORD>(value));
}

}  // namespace

void readScheduleSettings(const Reg& key, ScheduleSettings& schedule)
{
    schedule.mode = key.readScheduleMode(u"ScheduleMode");
    schedule.dailyHour = readNumber(key, u"DailyHour", 0);
    schedule.dailyMinute = readNumber(key, u"DailyMinute", 0);
    schedule.weeklyHour = readNumber(key, u"WeeklyHour", 0);
    schedule.weeklyMinute = readNumber(key, u"WeeklyMinute", 0);
    schedule.weeklyWeekday = key.readWeekday(u"WeeklyWeekday", 0);
    schedule.periodicHours = readNumber(key, u"PeriodicHours", 0);
    schedule.periodicMinutes = readNumber(key, u"PeriodicMinutes", defaultPeriodicMinutes);
    schedule.periodicStartTime =
        key.readTime(u"PeriodicStartTime", boost::posix_time::from_time_t(0));
}

void writeScheduleSettings(Reg& key, const ScheduleSettings& schedule)
{
    key.writeScheduleMode(u"ScheduleMode", schedule.mode);
    writeNumber(key, u"DailyHour", schedule.dailyHour);
    writeNumber(key, u"DailyMinute", schedule.dailyMinute);
    writeNumber(key, u"WeeklyHour", schedule.weeklyHour);
    writeNumber(key, u"WeeklyMinute", schedule.weeklyMinute);
    key.writeWeekday(u"WeeklyWeekday", schedule.weeklyWeekday);
    writeNumber(key, u"PeriodicHours", schedule.periodicHours);
    writeNumber(key, u"PeriodicMinutes", schedule.periodicMinutes);
    key.writeTime(u"PeriodicStartTime", schedule.periodicStartTime);
}

void readLineNumbers(const Reg& key, std::vector<std::int32_t>& lines)
{
    lines.clear();
    const std::string text = utf16ToUtf8(key.readString(u"Lines", std::u16string()));
    std::vector<std::string> pieces;
    boost::split(pieces, text, boost::is_any_of(","));
    for (const std::string& piece : pieces) {
        std::int32_t line = 0;
        if (!piece.empty() && boost::conversion::try_lexical_convert(piece, line))
            lines.push_back(line);
    }
}

void writeLineNumbers(Reg& key, const std::vector<std::int32_t>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            text += ',';
        text += std::to_string(lines[i]);
    }
    key.writeString(u"Lines", utf8ToUtf16(text));
}

namespace {

// The settings in the registry, and why the registry cannot be used (empty when it can).
std::shared_ptr<Settings> load(std::string& unusable)
{
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    // One consistent view of the hive for the whole load, and one file lock for it. Once
    // the scope holds the lock, no reading below can find the hive busy.
    RegistryReadScope snapshot;
    if (snapshot.status() == ERROR_BUSY)
        throw RegBusyError();

    DWORD count = 0;
    try {
        Reg root(HKEY_LOCAL_MACHINE, utf8ToUtf16(settingsKeyPath), KEY_READ);
        count = root.readDword(u"Count", 0);
    } catch (const RegBusyError&) {
        throw;
    } catch (const std::exception&) {
        count = 0;
    }

    for (std::uint64_t i = 1; i <= count; ++i) {
        LinesetSettings lineset;
        try {
            Reg key(HKEY_LOCAL_MACHINE, linesetKeyPath(i), KEY_READ);
            lineset.name = utf16ToUtf8(key.readString(u"Name", std::u16string()));
            lineset.lineMode = utf16ToUtf8(key.readString(u"LineMode", u"CNT"));
            lineset.interval = boost::posix_time::seconds(
                readNumber(key, u"Interval", defaultIntervalSeconds));
            readScheduleSettings(key, lineset.schedule);
            readLineNumbers(key, lineset.lines);
            settings->linesets.push_back(lineset);
        } catch (const RegBusyError&) {
            throw;
        } catch (const std::runtime_error&) {
            break;  // the list ends before the first sub-key that cannot be opened
        }
    }
    // A registry that failed to be read on the way holds more than was read: no part of
    // it stands for the settings.
    unusable = unusableHiveReason();
    return unusable.empty() ? settings : std::make_shared<Settings>();
}

}  // namespace

std::shared_ptr<Settings> loadSettings()
{
    std::string unusable;
    return load(unusable);
}

std::shared_ptr<Settings> loadWholeSettings()
{
    std::string unusable;
    std::shared_ptr<Settings> settings = load(unusable);
    if (!unusable.empty())
        throw RegUnusableError(unusable);
    return settings;
}

std::uint64_t settingsVersion()
{
    std::uint64_t version = 0;
    if (hiveVersion(&version) == ERROR_BUSY)
        throw RegBusyError();
    return version;
}

void saveSettings(const std::shared_ptr<const Settings>& settings)
{
    // One transaction for the whole save: one flush to disk instead of one per value, and
    // a save that fails on the way leaves the registry as it was. Its waits for a registry
    // held by another client end at one deadline, however many values it writes.
    RegistryWriteScope batch;
    if (batch.status() == ERROR_BUSY)
        throw RegBusyError();
    {
        Reg root(HKEY_LOCAL_MACHINE, utf8ToUtf16(settingsKeyPath), KEY_ALL_ACCESS);
        root.writeDword(u"Count", static_cast<DWORD>(settings->linesets.size()));
    }
    std::uint64_t number = 0;
    for (const LinesetSettings& lineset : settings->linesets) {
        Reg key(HKEY_LOCAL_MACHINE, linesetKeyPath(++number), KEY_ALL_ACCESS);
        key.writeString(u"Name", utf8ToUtf16(lineset.name));
        key.writeString(u"LineMode", utf8ToUtf16(lineset.lineMode));
        // Whole seconds, truncated toward zero: 90.7 s is 90, -1.5 s is -1.
        writeNumber(key, u"Interval",
                    static_cast<std::int32_t>(lineset.interval.total_microseconds() / 1000000));
        writeScheduleSettings(key, lineset.schedule);
        writeLineNumbers(key, lineset.lines);
    }
    if (batch.commit() != ERROR_SUCCESS)
        throw RegSetError();
}

bool sameStoredValues(const LinesetSettings& a, const LinesetSettings& b)
{
    const ScheduleSettings& x = a.schedule;
    const ScheduleSettings& y = b.schedule;
    return a.name == b.name && a.lineMode == b.lineMode && a.interval == b.interval &&
           a.lines == b.lines && x.mode == y.mode && x.dailyHour == y.dailyHour &&
           x.dailyMinute == y.dailyMinute && x.weeklyHour == y.weeklyHour &&
           x.weeklyMinute == y.weeklyMinute && x.weeklyWeekday == y.weeklyWeekday &&
           x.periodicHours == y.periodicHours && x.periodicMinutes == y.periodicMinutes &&
           x.periodicStartTime == y.periodicStartTime;
}

}  // namespace Quorvel
