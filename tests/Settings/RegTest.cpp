/*
 * Tests the Reg wrapper on the hive the TempHive fixture provides. Most cases plant typed bytes
 * with putRaw, or store them through Reg's writers, then read them back through Reg or with
 * getRaw. This shows how each reader treats data of the wrong type or size and exactly what each
 * writer stores. The RegTest fixture's open() turns the test key's path into a Reg with the
 * requested access. Further cases cover letter case in names, weekday, schedule-mode and time
 * encodings, and the UTF-8/UTF-16 conversions that drop malformed input.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "Settings/Reg.h"
#include "TempHive.h"

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using Quorvel::ScheduleSettings;
using namespace platform;

namespace {

// One key in two forms: the narrow form that putRaw and getRaw take and the UTF-16 form Reg takes,
// so raw helpers and Reg must stay on the same path.
const char* const keyPath = "SOFTWARE\\Test";
const std::u16string wideKeyPath = u"SOFTWARE\\Test";

class RegTest : public TempHive {
protected:
    // Defaults to KEY_READ, which only opens a key that already exists, so a test must create the
    // key first, by putRaw or by an open with KEY_ALL_ACCESS.
    Reg open(REGSAM access = KEY_READ) { return Reg(HKEY_LOCAL_MACHINE, wideKeyPath, access); }
};

// The message of what a call throws; empty when it throws nothing.
template <class Exception, class F>
std::string thrownBy(F f)
{
    // Only Exception and types derived from it are caught; any other exception leaves this
    // function and fails the test.
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace

TEST_F(RegTest, ReadAccessOpensOnlyExistingKeysOtherAccessCreatesThePath)
{
    // SOFTWARE does not exist yet in the fresh hive, so a read-only open of it fails with this
    // message.
    EXPECT_EQ("Can't open registry key",
              thrownBy<std::runtime_error>([] { Reg(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ); }));

    { Reg created(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C", KEY_ALL_ACCESS); }
    // The full-access open created every ancestor too, and paths ignore letter case, as the
    // mixed-case last path shows.
    for (const char16_t* path : {u"SOFTWARE", u"SOFTWARE\\A", u"software\\a\\B\\c"})
        EXPECT_NO_THROW(Reg(HKEY_LOCAL_MACHINE, path, KEY_READ)) << utf16ToUtf8(path);
    // Nothing below the created path exists, so read access still refuses it.
    EXPECT_ANY_THROW(Reg(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B\\C\\D", KEY_READ));
}

TEST_F(RegTest, ReadDwordTakesAnyDataOfFourBytes)
{
    // readDword takes any type whose data is exactly four bytes, little-endian, and gives the
    // default otherwise. "A" with its NUL is 41 00 00 00, so it reads 0x41. "AB" with its NUL is
    // six bytes and falls back to 99, as do two bytes and none.
    struct Case {
        const char* what;
        DWORD type;
        std::vector<std::uint8_t> data;
        DWORD expected;
    } cases[] = {
        {"dword", REG_DWORD, dwordBytes(0x12345678), 0x12345678},
        {"REG_SZ \"A\" with its NUL", REG_SZ, utf16le(u"A"), 0x41},
        {"longer string", REG_SZ, utf16le(u"AB"), 99},
        {"two bytes", REG_BINARY, {1, 2}, 99},
        {"empty", REG_BINARY, {}, 99},
    };
    // Each case's description doubles as its value name, so one key holds every case.
    for (const Case& c : cases)
        putRaw(keyPath, utf8ToUtf16(c.what), c.type, c.data);

    const Reg key = open();
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, key.readDword(utf8ToUtf16(c.what), 99)) << c.what;
    EXPECT_EQ(99u, key.readDword(u"missing", 99));
}

TEST_F(RegTest, ReadStringStopsAtTheFirstNulOrTakesAllData)
{
    // readString decodes UTF-16LE up to the first NUL pair, or to the end when there is none, and
    // ignores the type. An odd trailing byte is dropped, so {'A',0,'B'} reads "A". DWORD 0x41 is
    // 41 00 00 00, which also reads "A". Empty data gives "", not the default.
    struct Case {
        const char* what;
        DWORD type;
        std::vector<std::uint8_t> data;
        std::u16string expected;
    } cases[] = {
        {"terminated", REG_SZ, utf16le(u"Grüße"), u"Grüße"},
        {"without terminator", REG_SZ, utf16le(u"Grüße", false), u"Grüße"},
        {"embedded NUL", REG_SZ, utf16le(std::u16string(u"ab\0cd", 5)), u"ab"},
        {"empty", REG_SZ, {}, u""},
        {"odd size", REG_SZ, {'A', 0, 'B'}, u"A"},
        {"dword data", REG_DWORD, dwordBytes(0x41), u"A"},
    };
    for (const Case& c : cases)
        putRaw(keyPath, utf8ToUtf16(c.what), c.type, c.data);

    const Reg key = open();
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, key.readString(utf8ToUtf16(c.what), u"default")) << c.what;
    // Only a missing value yields the default.
    EXPECT_EQ(u"default", key.readString(u"missing", u"default"));
}

TEST_F(RegTest, WritersStoreTheWindowsForms)
{
    {
        Reg key = open(KEY_ALL_ACCESS);
        key.writeString(u"String", u"Abc");
        key.writeString(u"Empty", u"");
        key.writeDword(u"Dword", 0xFFFFFFFE);
        key.writeBool(u"True", true);
        key.writeBool(u"False", false);
        key.writeBytes(u"Bytes", {1, 0, 2});
        key.writeBytes(u"NoBytes", {});
    }
    // Strings are UTF-16LE with a closing NUL pair, so "" takes two bytes. Booleans are REG_DWORD
    // 1 or 0, and bytes are REG_BINARY exactly as given, an empty vector storing zero bytes.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {u"String", REG_SZ, {'A', 0, 'b', 0, 'c', 0, 0, 0}},
        {u"Empty", REG_SZ, {0, 0}},
        {u"Dword", REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {u"True", REG_DWORD, {1, 0, 0, 0}},
        {u"False", REG_DWORD, {0, 0, 0, 0}},
        {u"Bytes", REG_BINARY, {1, 0, 2}},
        {u"NoBytes", REG_BINARY, {}},
    };
    for (const Case& c : cases) {
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(getRaw(keyPath, c.name, type, data)) << utf16ToUtf8(c.name);
        EXPECT_EQ(c.type, type) << utf16ToUtf8(c.name);
        EXPECT_EQ(c.data, data) << utf16ToUtf8(c.name);
    }

    const Reg key = open();
    // readBool reads the stored DWORD, while a missing value gives the default, true here.
    EXPECT_TRUE(key.readBool(u"True", false));
    EXPECT_FALSE(key.readBool(u"False", true));
    EXPECT_TRUE(key.readBool(u"missing", true));
    // The stored NUL pair makes this an existing empty string, so the default is not used.
    EXPECT_EQ(u"", key.readString(u"Empty", u"default"));
}

TEST_F(RegTest, ValueNamesIgnoreLetterCase)
{
    {
        Reg key = open(KEY_ALL_ACCESS);
        key.writeDword(u"Count", 1);
        key.writeDword(u"COUNT", 2);  // the same value
    }
    // Names match regardless of case, so the second write replaced the first, and a lowercase read
    // finds it.
    EXPECT_EQ(2u, open().readDword(u"count", 0));
}

TEST_F(RegTest, WritingThroughAReadOnlyKeyThrowsCantSetTheKey)
{
    { Reg created = open(KEY_ALL_ACCESS); }
    Reg key = open(KEY_READ);
    // The error must not be a std::runtime_error. That would set runtimeError and leave message
    // empty, whereas only another std::exception fills message.
    bool runtimeError = false;
    std::string message;
    try {
        key.writeDword(u"Count", 1);
    } catch (const std::runtime_error&) {
        runtimeError = true;
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_FALSE(runtimeError);
    EXPECT_EQ("Can't set the key", message);
}

TEST_F(RegTest, WeekdayCodesBothWays)
{
    // In memory Sunday 0 … Saturday 6; in the registry Monday 0 … Sunday 6.
    const DWORD codeOf[7] = {6, 0, 1, 2, 3, 4, 5};
    {
        Reg key = open(KEY_ALL_ACCESS);
        for (int day = 0; day < 7; ++day)
            key.writeWeekday(u"Day" + utf8ToUtf16(std::to_string(day)), day);
        // Days outside 0…6 are not refused: both 7 and -1 store 6, Sunday's registry code, as the
        // reads below show.
        key.writeWeekday(u"Seven", 7);
        key.writeWeekday(u"Negative", -1);
        // Raw codes out of range, written with writeDword to see what readWeekday makes of them.
        key.writeDword(u"Stored7", 7);
        key.writeDword(u"Stored256", 256);
    }
    const Reg key = open();
    for (int day = 0; day < 7; ++day) {
        const std::u16string name = u"Day" + utf8ToUtf16(std::to_string(day));
        // Day 0 (Sunday) is stored as 6, and day 1 (Monday) as 0.
        EXPECT_EQ(codeOf[day], key.readDword(name, 99)) << day;
        EXPECT_EQ(day, key.readWeekday(name, 5)) << day;
    }
    EXPECT_EQ(6u, key.readDword(u"Seven", 99));
    EXPECT_EQ(6u, key.readDword(u"Negative", 99));
    // Stored codes above 6 give readWeekday's default.
    EXPECT_EQ(5, key.readWeekday(u"Stored7", 5));
    EXPECT_EQ(5, key.readWeekday(u"Stored256", 5));
    EXPECT_EQ(5, key.readWeekday(u"missing", 5));
}

TEST_F(RegTest, ScheduleModeCodes)
{
    {
        Reg key = open(KEY_ALL_ACCESS);
        // Stored codes 0, 1 and 2 read as Daily, Weekly and Periodic. Every other code, and a
        // missing value, reads as Invalid.
        for (DWORD code : {0u, 1u, 2u, 3u, 7u, 100u})
            key.writeDword(u"Stored" + utf8ToUtf16(std::to_string(code)), code);
        key.writeScheduleMode(u"Daily", ScheduleSettings::Daily);
        key.writeScheduleMode(u"Weekly", ScheduleSettings::Weekly);
        key.writeScheduleMode(u"Periodic", ScheduleSettings::Periodic);
        key.writeScheduleMode(u"Invalid", ScheduleSettings::Invalid);
    }
    const Reg key = open();
    struct Case {
        const char16_t* name;
        ScheduleSettings::Mode mode;
    } reads[] = {
        {u"Stored0", ScheduleSettings::Daily},     {u"Stored1", ScheduleSettings::Weekly},
        {u"Stored2", ScheduleSettings::Periodic},  {u"Stored3", ScheduleSettings::Invalid},
        {u"Stored7", ScheduleSettings::Invalid},   {u"Stored100", ScheduleSettings::Invalid},
        {u"missing", ScheduleSettings::Invalid},
    };
    for (const Case& c : reads)
        EXPECT_EQ(c.mode, key.readScheduleMode(c.name)) << utf16ToUtf8(c.name);
    EXPECT_EQ(0u, key.readDword(u"Daily", 99));
    EXPECT_EQ(1u, key.readDword(u"Weekly", 99));
    EXPECT_EQ(2u, key.readDword(u"Periodic", 99));
    // writeScheduleMode stores Invalid as 100, which still reads back as Invalid, as Stored100
    // shows.
    EXPECT_EQ(100u, key.readDword(u"Invalid", 99));
}

TEST_F(RegTest, DateTimesAreIsoBasicTexts)
{
    const ptime morning = time_from_string("2013-05-17 08:30:00");
    const ptime y2k = time_from_string("2000-01-01 00:00:00");
    const ptime fallback = time_from_string("1999-12-31 23:59:59");
    {
        Reg key = open(KEY_ALL_ACCESS);
        key.writeTime(u"Morning", morning);
        key.writeTime(u"HalfSecond", y2k + boost::posix_time::milliseconds(500));
        key.writeTime(u"NotADateTime", ptime());
    }
    const Reg key = open();
    // writeTime stores ISO basic text with a fraction only when there is one. 08:30 on 17 May 2013
    // is 20130517T083000, and half a second adds .500000.
    EXPECT_EQ(u"20130517T083000", key.readString(u"Morning", u""));
    EXPECT_EQ(morning, key.readTime(u"Morning", fallback));
    EXPECT_EQ(u"20000101T000000.500000", key.readString(u"HalfSecond", u""));
    EXPECT_EQ(y2k + boost::posix_time::milliseconds(500), key.readTime(u"HalfSecond", fallback));
    // not-a-date-time is stored as its text, and reading it yields the fallback.
    EXPECT_EQ(u"not-a-date-time", key.readString(u"NotADateTime", u""));
    EXPECT_EQ(fallback, key.readTime(u"NotADateTime", fallback));
    EXPECT_EQ(fallback, key.readTime(u"missing", fallback));

    // Texts the parser refuses, such as a dashed form, a seven-digit date, a missing time part or
    // 30 February, give the fallback.
    struct Case {
        const char16_t* text;
        ptime expected;  // not-a-date-time: the default
    } cases[] = {
        {u"20130517T083000", morning},
        {u"20130517T0830", morning},  // a shorter time part gives what it holds
        {u"20130517T083000.5", morning + boost::posix_time::milliseconds(500)},
        {u"20130517", ptime()},
        {u"20130517T", ptime()},
        {u"2013-05-17T08:30:00", ptime()},
        {u"2013051T083000", ptime()},
        {u"20130230T000000", ptime()},  // no such day
        {u"+infinity", ptime()},
        {u"-infinity", ptime()},
        {u"", ptime()},
    };
    for (const Case& c : cases) {
        // The same value is overwritten each round and a new Reg opened, so each read sees only
        // this case's text.
        putRaw(keyPath, u"Text", REG_SZ, utf16le(c.text));
        // A case expecting not-a-date-time expects the fallback instead.
        const ptime expected = c.expected.is_not_a_date_time() ? fallback : c.expected;
        EXPECT_EQ(expected, open().readTime(u"Text", fallback)) << utf16ToUtf8(c.text);
    }
}

TEST(TextConversionTest, MalformedInputIsDroppedAndTheRestConverted)
{
    // Invalid bytes and truncated sequences are dropped while the characters around them are kept.
    // A character beyond 16 bits becomes a surrogate pair and converts back to the same four
    // bytes.
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } toWide[] = {
        {"Grüße, 東京 \xF0\x9F\x8E\xB5", u"Grüße, 東京 \U0001F3B5"},
        {"a\xFF" "b", u"ab"},       // invalid byte
        {"a\xC3", u"a"},            // incomplete sequence at the end
        {"a\xE6\x9D" "b", u"ab"},   // incomplete sequence in the middle
        {"", u""},
    };
    for (const Case& c : toWide)
        EXPECT_EQ(c.utf16, utf8ToUtf16(c.utf8)) << c.utf8;

    EXPECT_EQ("Grüße, 東京 \xF0\x9F\x8E\xB5", utf16ToUtf8(u"Grüße, 東京 \U0001F3B5"));
    // An unpaired surrogate, inside or at the end, is dropped the same way.
    EXPECT_EQ("ab", utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}));  // unpaired surrogate
    EXPECT_EQ("a", utf16ToUtf8(std::u16string{u'a', 0xDC00}));
}

TEST_F(RegTest, ValueNameWithAnInvalidByteIsStoredWithoutIt)
{
    { open(KEY_ALL_ACCESS).writeDword(utf8ToUtf16("Na\xFFme"), 7); }
    // utf8ToUtf16 drops the 0xFF byte before Reg sees the name, so the value lands under "Name".
    EXPECT_EQ(7u, open().readDword(u"Name", 0));
}
