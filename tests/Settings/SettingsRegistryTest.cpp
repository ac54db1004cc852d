/*
 * Tests how loadSettings, loadWholeSettings, saveSettings, settingsVersion and sameStoredValues
 * map Settings onto the hive. The hive holds a root key with Count and one numbered sub-key per
 * lineset, with each field as a typed value. Fixture helpers plant and read raw values through
 * putRaw and getRaw, so a test can store odd data or check the exact stored form. useHive points
 * QUORVEL_REGISTRY at another file in the test directory. Further cases cover files that are not
 * databases, damaged or locked hives, a save refused midway by a trigger, and a hive copied over
 * in place.
 */
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "Settings/SettingsRegistry.h"
#include "TempHive.h"
#include "support/HiveCopy.h"
#include "support/HiveDamage.h"
#include "support/HiveLock.h"

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using Quorvel::LinesetSettings;
using Quorvel::ScheduleSettings;
using Quorvel::Settings;
using namespace platform;

namespace {

// The root key the settings live under. Lineset n, counted from 1, is in sub-key n.
const std::string rootKey = "SOFTWARE\\Quennix, Inc.\\Quorvel";

std::string subKey(int number)
{
    return rootKey + "\\" + std::to_string(number);
}

class SettingsRegistryTest : public TempHive {
protected:
    // Points the programs at another hive file in the test's directory.
    void useHive(const std::string& name)
    {
        // hivePath follows too, so the checks and copies that use it act on the new file.
        hivePath = dir + "/" + name;
        setenv("QUORVEL_REGISTRY", hivePath.c_str(), 1);
    }

    static void putDword(const std::string& key, const std::u16string& name, std::uint32_t value)
    {
        putRaw(key, name, REG_DWORD, dwordBytes(value));
    }

    static void putString(const std::string& key, const std::u16string& name,
                          const std::u16string& value)
    {
        putRaw(key, name, REG_SZ, utf16le(value));
    }

    static std::uint32_t storedDword(const std::string& key, const std::u16string& name)
    {
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        // EXPECT rather than ASSERT so the helper can still return a value. A wrong type or a
        // missing value is recorded and the test goes on.
        EXPECT_TRUE(getRaw(key, name, type, data));
        EXPECT_EQ(DWORD(REG_DWORD), type);
        // Little-endian decode. Any size other than four gives 0xDEADBEEF, a value no case stores.
        return data.size() == 4 ? data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24
                                : 0xDEADBEEF;
    }

    // The one lineset of a hive holding "Count" 1 and the given values in sub-key "1".
    static LinesetSettings loadOnly()
    {
        const std::shared_ptr<Settings> settings = Quorvel::loadSettings();
        // Records a failure when the count is not 1, and returns a default lineset when none
        // loaded so callers can still compare fields.
        EXPECT_EQ(1u, settings->linesets.size());
        return settings->linesets.empty() ? LinesetSettings() : settings->linesets[0];
    }

    static void save(const std::vector<LinesetSettings>& linesets)
    {
        // Replaces all linesets at once, the way a real save does.
        std::shared_ptr<Settings> settings = std::make_shared<Settings>();
        settings->linesets = linesets;
        Quorvel::saveSettings(settings);
    }
};

ScheduleSettings schedule(ScheduleSettings::Mode mode)
{
    // Fields are out of the usual ranges (25 hours, -70 minutes) and the start time has a quarter
    // second, so a round trip shows they are stored as given.
    ScheduleSettings s;
    s.mode = mode;
    s.dailyHour = 7;
    s.dailyMinute = 5;
    s.weeklyHour = 23;
    s.weeklyMinute = 59;
    s.weeklyWeekday = 3;
    s.periodicHours = 25;
    s.periodicMinutes = -70;
    s.periodicStartTime = time_from_string("2013-05-17 08:30:00.250000");
    return s;
}

LinesetSettings lineset(const std::string& name, ScheduleSettings::Mode mode,
                        std::vector<std::int32_t> lines)
{
    // Only name, mode and lines vary. Line mode, the one-hour interval and the other schedule
    // fields are the same for every lineset.
    LinesetSettings l;
    l.name = name;
    l.lineMode = "REC";
    l.interval = seconds(3600);
    l.schedule = schedule(mode);
    l.lines = lines;
    return l;
}

// Every field, also those the equality of schedules leaves out.
void expectSameFields(const LinesetSettings& expected, const LinesetSettings& actual)
{
    EXPECT_EQ(expected.name, actual.name);
    EXPECT_EQ(expected.lineMode, actual.lineMode);
    EXPECT_EQ(expected.interval, actual.interval);
    EXPECT_EQ(expected.lines, actual.lines);
    const ScheduleSettings& e = expected.schedule;
    const ScheduleSettings& a = actual.schedule;
    EXPECT_EQ(e.mode, a.mode);
    EXPECT_EQ(e.dailyHour, a.dailyHour);
    EXPECT_EQ(e.dailyMinute, a.dailyMinute);
    EXPECT_EQ(e.weeklyHour, a.weeklyHour);
    EXPECT_EQ(e.weeklyMinute, a.weeklyMinute);
    EXPECT_EQ(e.weeklyWeekday, a.weeklyWeekday);
    EXPECT_EQ(e.periodicHours, a.periodicHours);
    EXPECT_EQ(e.periodicMinutes, a.periodicMinutes);
    EXPECT_EQ(e.periodicStartTime, a.periodicStartTime);
}

}  // namespace

TEST_F(SettingsRegistryTest, WithoutTheRootKeyThereAreNoLinesets)
{
    // No hive file at all.
    EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());

    // A hive without the root key; a lineset sub-key alone does not count either.
    putDword("SOFTWARE\\Other", u"Count", 2);
    // Count under another key is not read.
    EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());
    putString(subKey(1), u"Name", u"orphan");
    // A sub-key under the root path does not supply Count, so still nothing loads.
    EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());
}

TEST_F(SettingsRegistryTest, AnUnusableHiveLoadsEmptyAndIsNotOverwritten)
{
    auto fileText = [&] {
        std::ifstream file(hivePath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    // The settings' own keys in tables of another shape: a value name may be NULL.
    const std::string otherShape =
        "CREATE TABLE reg_key (path TEXT PRIMARY KEY COLLATE NOCASE);"
        "CREATE TABLE reg_value (key TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path),"
        "  name TEXT COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, name));"
        "INSERT INTO reg_key VALUES ('SOFTWARE'), ('SOFTWARE\\Quennix, Inc.'),"
        "  ('SOFTWARE\\Quennix, Inc.\\Quorvel'), ('SOFTWARE\\Quennix, Inc.\\Quorvel\\1');"
        "INSERT INTO reg_value VALUES ('SOFTWARE\\Quennix, Inc.\\Quorvel', 'Count', 4, X'01000000'),"
        "  ('SOFTWARE\\Quennix, Inc.\\Quorvel', NULL, 4, X'01000000'),"
        "  ('SOFTWARE\\Quennix, Inc.\\Quorvel\\1', NULL, 1, X'41000000');";
    // First a plain text file, then a database whose tables hold the same keys in a shape the
    // loader must not accept.
    for (bool database : {false, true}) {
        SCOPED_TRACE(database ? "tables of another shape" : "no database");
        std::remove(hivePath.c_str());
        if (database) {
            sqlite3* db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open(hivePath.c_str(), &db));
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, otherShape.c_str(), nullptr, nullptr, nullptr));
            sqlite3_close(db);
        } else {
            std::ofstream(hivePath) << "Count=3\nthis is no database, and saving must not make it one\n";
        }
        // The file's bytes are kept to prove that the refused save leaves them unchanged.
        const std::string before = fileText();

        EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());
        // Saving throws runtime_error rather than creating or reshaping tables in the file.
        EXPECT_THROW(save({lineset("a", ScheduleSettings::Daily, {1})}), std::runtime_error);
        EXPECT_EQ(before, fileText());
    }
}

// A hive that fails to be read on the way is unusable as a whole, like a file that is no
// database: no part of it is taken for the settings, and it is never written.
TEST_F(SettingsRegistryTest, ADamagedHiveLoadsNoPartAndIsNotOverwritten)
{
    std::vector<LinesetSettings> forty;
    for (int i = 1; i <= 40; ++i)
        forty.push_back(lineset("lineset " + std::to_string(i) + std::string(200, 'x'), ScheduleSettings::Daily, {i}));
    // Each damage pattern is run with and without a good load first, so an earlier successful read
    // does not let the damaged file pass.
    for (const DamagedPages pages : {DamagedPages::AllButTheFirst, DamagedPages::OnlyTheLast}) {
        for (const bool loadedBefore : {false, true}) {
            SCOPED_TRACE(std::string(describe(pages)) + (loadedBefore ? ", loaded before" : ""));
            std::remove(hivePath.c_str());
            save(forty);
            if (loadedBefore) {
                ASSERT_EQ(40u, Quorvel::loadSettings()->linesets.size());
            }
            ASSERT_TRUE(damageHive(hivePath, pages));
            std::ifstream file(hivePath, std::ios::binary);
            const std::string before((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

            // A damaged hive loads as no linesets at all, not the part that could still be read.
            EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());
            // The reason stays available through unusableHiveReason after loadSettings has
            // returned empty.
            EXPECT_EQ(hivePath + " is a damaged database", unusableHiveReason());
            EXPECT_TRUE(Quorvel::loadSettings()->linesets.empty());
            // Unlike loadSettings, loadWholeSettings throws RegUnusableError carrying the same
            // reason.
            try {
                Quorvel::loadWholeSettings();
                ADD_FAILURE() << "a damaged hive loaded whole";
            } catch (const RegUnusableError& e) {
                EXPECT_EQ(hivePath + " is a damaged database", e.what());
            }
            // Saving is refused, and the bytes compared below show that the file was not touched.
            EXPECT_THROW(save({lineset("a", ScheduleSettings::Daily, {1})}), std::runtime_error);
            std::ifstream after(hivePath, std::ios::binary);
            EXPECT_TRUE(before == std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()))
                << "the damaged hive was written";
        }
    }
    // Put right by another file, the hive is read again.
    std::remove(hivePath.c_str());
    // A new file saved in place of the damaged one loads whole again, and the kept reason is
    // cleared.
    save(forty);
    EXPECT_EQ(40u, Quorvel::loadWholeSettings()->linesets.size());
    EXPECT_EQ("", unusableHiveReason());
}

TEST_F(SettingsRegistryTest, ALockedHiveIsBusyNotEmpty)
{
    save({lineset("a", ScheduleSettings::Daily, {1}), lineset("b", ScheduleSettings::Weekly, {2})});
    {
        HiveLock lock(hivePath);
        ASSERT_TRUE(lock.held());
        // Waits are limited to 50 ms within this scope, so the held lock fails the calls quickly.
        const RegistryWaitLimit shortWaits(std::chrono::milliseconds(50));
        // While another connection holds the lock, loading throws RegBusyError instead of
        // returning no linesets. settingsVersion does the same.
        EXPECT_THROW(Quorvel::loadSettings(), RegBusyError);
        EXPECT_THROW(Quorvel::settingsVersion(), RegBusyError);
    }
    // Once the lock is released, the two linesets load again.
    EXPECT_EQ(2u, Quorvel::loadSettings()->linesets.size());
}

TEST_F(SettingsRegistryTest, ASaveThatFailsOnTheWayLeavesTheRegistryAsItWas)
{
    const std::vector<LinesetSettings> before = {lineset("one", ScheduleSettings::Daily, {1}),
                                                 lineset("two", ScheduleSettings::Weekly, {2})};
    save(before);
    // Another client's trigger refuses every value of a third lineset.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(hivePath.c_str(), &db));
    // LIKE without ESCAPE takes the backslash literally, so the pattern matches value keys ending
    // in \3, sub-key 3. Linesets 1 and 2 are written before the third aborts the save.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TRIGGER refuse BEFORE INSERT ON reg_value "
                                      "WHEN NEW.key LIKE '%\\3' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);

    EXPECT_THROW(save({lineset("uno", ScheduleSettings::Periodic, {3}), lineset("dos", ScheduleSettings::Daily, {4}),
                       lineset("tres", ScheduleSettings::Daily, {5})}),
                 RegSetError);
    // Count is still 2 and both old linesets load unchanged, so the writes to sub-keys 1 and 2
    // were undone with the failed save.
    EXPECT_EQ(2u, storedDword(rootKey, u"Count"));
    EXPECT_EQ(before, Quorvel::loadSettings()->linesets);
}

// Two hives saved once each have the same change counter, which is all SQLite compares.
TEST_F(SettingsRegistryTest, AnotherHiveCopiedOverInPlaceIsLoaded)
{
    const std::string other = dir + "/other.db";
    useHive("other.db");
    save({lineset("copied", ScheduleSettings::Weekly, {2})});
    useHive("registry.db");
    save({lineset("stored", ScheduleSettings::Daily, {1})});
    // Each file was saved once with one lineset of like size, so change counter and size agree and
    // only the content differs.
    ASSERT_EQ(hiveChangeCounter(other), hiveChangeCounter(hivePath));
    ASSERT_EQ(std::filesystem::file_size(other), std::filesystem::file_size(hivePath));
    EXPECT_EQ("stored", loadOnly().name);
    const std::uint64_t before = Quorvel::settingsVersion();

    // settingsVersion must still change after the file is overwritten in place, even though
    // counter and size look the same.
    ASSERT_TRUE(copyHiveOver(other, hivePath));
    EXPECT_NE(before, Quorvel::settingsVersion());
    // The load now gives the copied lineset, field by field.
    expectSameFields(lineset("copied", ScheduleSettings::Weekly, {2}), loadOnly());
}

TEST_F(SettingsRegistryTest, CountAndSubKeysDecideHowManyLinesetsLoad)
{
    // Loading goes up from sub-key 1, stops at the first missing sub-key and never goes past
    // Count. Count 3 with sub-keys 1 and 3 gives only "1". Count 2 with five sub-keys gives two.
    // The largest Count with two sub-keys gives two. A missing Count, or no sub-keys, gives none.
    struct Case {
        const char* what;
        bool hasCount;
        std::uint32_t count;
        std::vector<int> subKeys;
        std::vector<std::string> names;
    } cases[] = {
        {"count above the sub-keys", true, 3, {1, 3}, {"1"}},
        {"count below the sub-keys", true, 2, {1, 2, 3, 4, 5}, {"1", "2"}},
        {"count as large as it gets", true, 0xFFFFFFFF, {1, 2}, {"1", "2"}},
        {"no count", false, 0, {1, 2}, {}},
        {"count without sub-keys", true, 4, {}, {}},
    };
    int hive = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh hive file so that keys from earlier cases don't carry over.
        useHive("case" + std::to_string(++hive) + ".db");
        if (c.hasCount)
            putDword(rootKey, u"Count", c.count);
        for (int n : c.subKeys)
            putString(subKey(n), u"Name", utf8ToUtf16(std::to_string(n)));
        if (!c.hasCount)
            putString(rootKey, u"Other", u"");

        const std::shared_ptr<Settings> loaded = Quorvel::loadSettings();
        std::vector<std::string> names;
        for (const LinesetSettings& l : loaded->linesets)
            names.push_back(l.name);
        EXPECT_EQ(c.names, names) << c.what;
    }
}

TEST_F(SettingsRegistryTest, SubKeyWithoutValuesLoadsEveryDefault)
{
    putDword(rootKey, u"Count", 1);
    putString(subKey(1), u"Unrelated", u"x");  // creates the sub-key

    // Every value is missing, so each field takes its own default. A missing start time loads as
    // the epoch, not as not-a-date-time.
    LinesetSettings expected;
    expected.name = "";
    expected.lineMode = "CNT";
    expected.interval = seconds(30);
    expected.schedule.mode = ScheduleSettings::Invalid;
    expected.schedule.dailyHour = expected.schedule.dailyMinute = 0;
    expected.schedule.weeklyHour = expected.schedule.weeklyMinute = 0;
    expected.schedule.weeklyWeekday = 0;  // Sunday
    expected.schedule.periodicHours = 0;
    expected.schedule.periodicMinutes = 30;
    expected.schedule.periodicStartTime = time_from_string("1970-01-01 00:00:00");
    expectSameFields(expected, loadOnly());
}

TEST_F(SettingsRegistryTest, LinesDecoding)
{
    // Lines is split at commas, and each piece must be a plain decimal with an optional sign that
    // fits 32 bits, or it is skipped. " 2" with its space, "x", "1e2", "0x5" and 2147483648 drop
    // out, empty pieces give nothing, and "007" reads as 7.
    struct Case {
        std::u16string text;
        std::vector<std::int32_t> lines;
    } cases[] = {
        {u"3,1,12", {3, 1, 12}},
        {u"3,1,,2", {3, 1, 2}},
        {u"1, 2", {1}},
        {u"x,5", {5}},
        {u"+7,-4", {7, -4}},
        {u"", {}},
        {u",", {}},
        {u"99999999999", {}},
        {u"2147483647,-2147483648,2147483648", {2147483647, -2147483647 - 1}},
        {u"007,1e2,0x5", {7}},
    };
    putDword(rootKey, u"Count", 1);
    for (const Case& c : cases) {
        // The same value is overwritten for each case while Count stays 1.
        putString(subKey(1), u"Lines", c.text);
        EXPECT_EQ(c.lines, loadOnly().lines) << '"' << utf16ToUtf8(c.text) << '"';
    }
}

TEST_F(SettingsRegistryTest, IntervalIsSignedWholeSeconds)
{
    putDword(rootKey, u"Count", 1);
    // The stored DWORD is read as signed, so 0xFFFFFFFF loads as -1 second.
    putDword(subKey(1), u"Interval", 0xFFFFFFFF);
    EXPECT_EQ(seconds(-1), loadOnly().interval);

    // Saving drops the fraction toward zero: 90.7 s stores 90, and -1.5 s stores -1, that is
    // 0xFFFFFFFF.
    struct Case {
        boost::posix_time::time_duration interval;
        std::uint32_t stored;
    } cases[] = {
        {seconds(90) + microseconds(700000), 90},
        {-(seconds(1) + microseconds(500000)), 0xFFFFFFFF},
        {seconds(0), 0},
        {seconds(86400), 86400},
    };
    for (const Case& c : cases) {
        LinesetSettings l = lineset("a", ScheduleSettings::Daily, {1});
        l.interval = c.interval;
        save({l});
        EXPECT_EQ(c.stored, storedDword(subKey(1), u"Interval")) << c.interval;
        // The load gives the stored whole seconds, not the saved duration.
        EXPECT_EQ(seconds(static_cast<std::int32_t>(c.stored)), loadOnly().interval);
    }
}

TEST_F(SettingsRegistryTest, ScheduleModeAndWeekdayCodes)
{
    putDword(rootKey, u"Count", 1);
    // Stored mode codes 0, 1 and 2 load as Daily, Weekly and Periodic, and any other as Invalid.
    // Stored weekdays count from Monday 0, so 0 loads as 1 and 6 as 0, while the out-of-range 9
    // loads as 0.
    struct Stored {
        std::uint32_t mode, weekday;
        ScheduleSettings::Mode loadedMode;
        std::int32_t loadedWeekday;
    } stored[] = {
        {7, 0, ScheduleSettings::Invalid, 1},   // Monday
        {100, 6, ScheduleSettings::Invalid, 0},  // Sunday
        {1, 9, ScheduleSettings::Weekly, 0},     // out of range: Sunday
        {2, 5, ScheduleSettings::Periodic, 6},   // Saturday
    };
    for (const Stored& s : stored) {
        putDword(subKey(1), u"ScheduleMode", s.mode);
        putDword(subKey(1), u"WeeklyWeekday", s.weekday);
        const LinesetSettings l = loadOnly();
        EXPECT_EQ(s.loadedMode, l.schedule.mode) << s.mode;
        EXPECT_EQ(s.loadedWeekday, l.schedule.weeklyWeekday) << s.weekday;
    }

    // Saving writes Invalid as 100, and converts the weekday back. Sunday 0 stores 6, and Saturday
    // 6 stores 5.
    struct Saved {
        ScheduleSettings::Mode mode;
        std::int32_t weekday;
        std::uint32_t storedMode, storedWeekday;
    } saved[] = {
        {ScheduleSettings::Invalid, 0, 100, 6},
        {ScheduleSettings::Weekly, 1, 1, 0},
        {ScheduleSettings::Daily, 6, 0, 5},
        {ScheduleSettings::Periodic, 3, 2, 2},
    };
    for (const Saved& s : saved) {
        LinesetSettings l = lineset("a", s.mode, {1});
        l.schedule.weeklyWeekday = s.weekday;
        save({l});
        EXPECT_EQ(s.storedMode, storedDword(subKey(1), u"ScheduleMode"));
        EXPECT_EQ(s.storedWeekday, storedDword(subKey(1), u"WeeklyWeekday"));
        EXPECT_EQ(s.mode, loadOnly().schedule.mode);
        // Each value saved loads back as it was given.
        EXPECT_EQ(s.weekday, loadOnly().schedule.weeklyWeekday);
    }
}

TEST_F(SettingsRegistryTest, SaveAndLoadKeepEveryField)
{
    LinesetSettings nonAscii = lineset("Grüße aus Köln — 東京", ScheduleSettings::Weekly, {-4, 3, 3});
    nonAscii.lineMode = "Aufnahme ä";
    LinesetSettings noLines = lineset("", ScheduleSettings::Invalid, {});
    noLines.schedule.periodicStartTime = ptime();  // written as not-a-date-time
    const std::vector<LinesetSettings> linesets = {
        lineset("daily", ScheduleSettings::Daily, {3, 1, 12}),
        nonAscii,
        lineset("periodic", ScheduleSettings::Periodic, {1}),
        noLines,
    };
    save(linesets);

    const std::shared_ptr<Settings> loaded = Quorvel::loadSettings();
    ASSERT_EQ(linesets.size(), loaded->linesets.size());
    for (std::size_t i = 0; i < linesets.size(); ++i) {
        SCOPED_TRACE(i);
        LinesetSettings expected = linesets[i];
        // not-a-date-time loads as the epoch, so the expectation is adjusted to match.
        if (expected.schedule.periodicStartTime.is_not_a_date_time())
            expected.schedule.periodicStartTime = time_from_string("1970-01-01 00:00:00");
        expectSameFields(expected, loaded->linesets[i]);
    }

    // The stored forms.
    EXPECT_EQ(4u, storedDword(rootKey, u"Count"));
    // PeriodicMinutes -70 is stored as its two's complement 0xFFFFFFBA, and the start time keeps
    // its quarter second as .250000. Text stays UTF-16LE for any characters, and a lineset without
    // lines stores an empty Lines string.
    struct Case {
        int key;
        const char16_t* name;
        DWORD type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {1, u"Name", REG_SZ, utf16le(u"daily")},
        {1, u"LineMode", REG_SZ, utf16le(u"REC")},
        {1, u"Lines", REG_SZ, utf16le(u"3,1,12")},
        {1, u"Interval", REG_DWORD, dwordBytes(3600)},
        {1, u"PeriodicMinutes", REG_DWORD, dwordBytes(0xFFFFFFBA)},  // -70
        {1, u"PeriodicStartTime", REG_SZ, utf16le(u"20130517T083000.250000")},
        {2, u"Name", REG_SZ, utf16le(u"Grüße aus Köln — 東京")},
        {2, u"Lines", REG_SZ, utf16le(u"-4,3,3")},
        {4, u"Lines", REG_SZ, utf16le(u"")},
        {4, u"PeriodicStartTime", REG_SZ, utf16le(u"not-a-date-time")},
    };
    for (const Case& c : cases) {
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(getRaw(subKey(c.key), c.name, type, data)) << utf16ToUtf8(c.name);
        EXPECT_EQ(c.type, type) << c.key << " " << utf16ToUtf8(c.name);
        EXPECT_EQ(c.data, data) << c.key << " " << utf16ToUtf8(c.name);
    }
}

// A save writes every field: a lineset that differs in any of them, the schedule's fields
// of the modes not chosen too, is not the same to store.
TEST_F(SettingsRegistryTest, EveryFieldASaveWritesCountsAsADifference)
{
    const LinesetSettings original = lineset("daily", ScheduleSettings::Daily, {1, 2});
    struct Case {
        const char* field;
        std::function<void(LinesetSettings&)> change;
    };
    const std::vector<Case> cases = {
        {"Name", [](LinesetSettings& l) { l.name += "x"; }},
        {"LineMode", [](LinesetSettings& l) { l.lineMode += "x"; }},
        {"Interval", [](LinesetSettings& l) { l.interval += seconds(1); }},
        {"Lines", [](LinesetSettings& l) { l.lines.push_back(3); }},
        {"ScheduleMode", [](LinesetSettings& l) { l.schedule.mode = ScheduleSettings::Weekly; }},
        {"DailyHour", [](LinesetSettings& l) { ++l.schedule.dailyHour; }},
        {"DailyMinute", [](LinesetSettings& l) { ++l.schedule.dailyMinute; }},
        {"WeeklyHour", [](LinesetSettings& l) { --l.schedule.weeklyHour; }},
        {"WeeklyMinute", [](LinesetSettings& l) { --l.schedule.weeklyMinute; }},
        {"WeeklyWeekday", [](LinesetSettings& l) { ++l.schedule.weeklyWeekday; }},
        {"PeriodicHours", [](LinesetSettings& l) { ++l.schedule.periodicHours; }},
        {"PeriodicMinutes", [](LinesetSettings& l) { ++l.schedule.periodicMinutes; }},
        {"PeriodicStartTime",
         [](LinesetSettings& l) { l.schedule.periodicStartTime += seconds(1); }},
    };
    // A plain copy counts as the same.
    EXPECT_TRUE(Quorvel::sameStoredValues(original, LinesetSettings(original)));
    for (const Case& c : cases) {
        LinesetSettings changed = original;
        c.change(changed);
        EXPECT_FALSE(Quorvel::sameStoredValues(original, changed)) << c.field;
        // Each changed lineset also comes back from a save and load the same by sameStoredValues,
        // so what is written and what is compared agree.
        save({changed});
        EXPECT_TRUE(Quorvel::sameStoredValues(changed, loadOnly())) << c.field;
    }
}

TEST_F(SettingsRegistryTest, SavingFewerLinesetsLeavesTheHigherSubKeys)
{
    save({lineset("1", ScheduleSettings::Daily, {1}), lineset("2", ScheduleSettings::Daily, {2}),
          lineset("3", ScheduleSettings::Daily, {3}), lineset("4", ScheduleSettings::Daily, {4})});
    // A value no save writes, to show that a save leaves it in place.
    putString(subKey(2), u"Extra", u"kept");

    save({lineset("one", ScheduleSettings::Weekly, {5}), lineset("two", ScheduleSettings::Weekly, {6})});

    // Count drops to 2 while sub-keys 3 and 4 and the extra value stay. Loading honours Count and
    // ignores them.
    EXPECT_EQ(2u, storedDword(rootKey, u"Count"));
    const std::shared_ptr<Settings> loaded = Quorvel::loadSettings();
    ASSERT_EQ(2u, loaded->linesets.size());
    EXPECT_EQ("one", loaded->linesets[0].name);
    EXPECT_EQ("two", loaded->linesets[1].name);

    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    // The old third lineset is still stored as it was.
    ASSERT_TRUE(getRaw(subKey(3), u"Name", type, data));
    EXPECT_EQ(utf16le(u"3"), data);
    ASSERT_TRUE(getRaw(subKey(4), u"Lines", type, data));
    EXPECT_EQ(utf16le(u"4"), data);
    ASSERT_TRUE(getRaw(subKey(2), u"Extra", type, data));
    EXPECT_EQ(utf16le(u"kept"), data);
}

TEST_F(SettingsRegistryTest, OddStoredDataFallsBackPerValue)
{
    putDword(rootKey, u"Count", 1);
    putRaw(subKey(1), u"Name", REG_SZ, utf16le(u"Name without end", false));
    putRaw(subKey(1), u"LineMode", REG_SZ, utf16le(std::u16string(u"REC\0junk", 8)));
    putRaw(subKey(1), u"Interval", REG_SZ, utf16le(u"A"));  // four bytes: 0x41
    putRaw(subKey(1), u"DailyHour", REG_BINARY, {7, 0});    // too short
    putRaw(subKey(1), u"PeriodicStartTime", REG_SZ, utf16le(u"2013-05-17T08:30:00"));
    putRaw(subKey(1), u"Lines", REG_DWORD, dwordBytes(0x00320031));  // "12" without NUL

    // Each value falls back or is salvaged on its own. The unterminated name is taken whole,
    // LineMode stops at its NUL, and Interval takes any four bytes. The short DailyHour gives 0,
    // the dashed start time gives the epoch, and the DWORD's bytes decode as "12".
    const LinesetSettings l = loadOnly();
    EXPECT_EQ("Name without end", l.name);
    EXPECT_EQ("REC", l.lineMode);
    EXPECT_EQ(seconds(0x41), l.interval);
    EXPECT_EQ(0, l.schedule.dailyHour);
    EXPECT_EQ(time_from_string("1970-01-01 00:00:00"), l.schedule.periodicStartTime);
    EXPECT_EQ(std::vector<std::int32_t>{12}, l.lines);
}
