/*
 * Checks edits to a parsed configuration snapshot. Each table case parses input bytes, applies one
 * change through the section and snapshot calls, and compares the serialized bytes. The cases pin
 * down where setValue rewrites or inserts a line, that untouched lines keep their exact text, and
 * that lookups match the first entry while folding only ASCII letters. Further tests cover
 * range-checked index access, the exact messages and Boost throw locations of Configuration
 * exceptions, and rethrowing one on another thread.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

#include "CfgFileTestSupport.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace {

// change edits the snapshot in place; written is the complete expected output of serialized.
struct ChangeCase {
    const char* name;
    std::string input;
    std::function<void(C_CfgFileSnapshot&)> change;
    std::string written;
};

// Lets gtest name a case by its name in failure output.
std::ostream& operator<<(std::ostream& os, const ChangeCase& c)
{
    return os << c.name;
}

// In the first case, "mODE = A " is found by "Mode" in section "s" and rewritten as "mODE=B": the
// file's spelling of the key stays, and the blanks around '=' go. A missing key goes after the
// section's last line, even a blank one. A created section goes after everything, spelled as the
// caller wrote it.
const ChangeCase changeCases[] = {
    {"SetReplacesOnlyTheValue", "[S]\r\n; c \r\nmODE = A \r\n\tx=1\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("s").setValue("Mode", "B"); },
     "[S]\r\n; c \r\nmODE=B\r\n\tx=1\r\n"},
    {"SetActsOnFirstDuplicateKey", "[S]\r\nMode=A\r\nmode=B\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("S").setValue("MODE", "C"); }, "[S]\r\nMode=C\r\nmode=B\r\n"},
    {"SetActsOnFirstDuplicateSection", "[Line01]\r\nMode=A\r\n[LINE01]\r\nMode=B\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("line01").setValue("Mode", "C"); },
     "[Line01]\r\nMode=C\r\n[LINE01]\r\nMode=B\r\n"},
    {"SetMissingKeyGoesBelowTrailingBlankLine", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("A").setValue("Mode", "REC"); },
     "[A]\r\nx=1\r\n\r\nMode=REC\r\n[B]\r\ny=2\r\n"},
    {"SetMissingKeyInLastSectionGoesLast", "[A]\r\n; end\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("A").setValue("Mode", "REC"); }, "[A]\r\n; end\r\nMode=REC\r\n"},
    {"RawLineNeverMatchesKey", "[A]\r\n;Mode=X\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("A").setValue(";Mode", "Y"); }, "[A]\r\n;Mode=X\r\n;Mode=Y\r\n"},
    {"CreatedSectionFollowsHeaderlessLines", "; only comments\r\nMode=REC\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("Line01", true).setValue("Mode", "CNT"); },
     "; only comments\r\nMode=REC\r\n[Line01]\r\nMode=CNT\r\n"},
    // A file last saved by a Windows editor, with notes above and beside the headers.
    {"ChangeKeepsByteOrderMarkLeadingLinesAndHeaderText",
     "\xEF\xBB\xBF; saved by an editor\r\n\r\n[Line01] ; studio A\r\nMode=REC\r\n[Line02]\t# B\r\nMode=REC\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("Line02").setValue("Mode", "CNT"); },
     "\xEF\xBB\xBF; saved by an editor\r\n\r\n[Line01] ; studio A\r\nMode=REC\r\n[Line02]\t# B\r\nMode=CNT\r\n"},
    {"RenamedSectionGetsAPlainHeader", "[Line01] ; studio A\r\n",
     [](C_CfgFileSnapshot& s) { s.sections[0].name = "Line09"; }, "[Line09]\r\n"},
    {"CreateFindsExistingSectionInOtherCase", "[Line01]\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("LINE01", true).setValue("Mode", "CNT"); },
     "[Line01]\r\nMode=CNT\r\n"},
    {"CreatedSectionIsAppendedAsSpelled", "[A]\r\n\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("line02", true); }, "[A]\r\n\r\n[line02]\r\n"},
    {"AddSectionAppendsDuplicate", "[A]\r\n",
     [](C_CfgFileSnapshot& s) {
         // addSection reports the new section's index. Index 1 shows that "a" was appended
         // although a lookup would have matched "[A]".
         std::size_t index;
         s.addSection("a", index);
         EXPECT_EQ(index, 1u);
     },
     "[A]\r\n[a]\r\n"},
    {"RemoveKeyAndSectionTakeFirstMatch", "[A]\r\nk=1\r\nK=2\r\n[B]\r\n[b]\r\n",
     [](C_CfgFileSnapshot& s) {
         // Both removals drop only the first match and return false when nothing matches, so "k=1"
         // and "[B]" go while "K=2" and "[b]" stay.
         EXPECT_TRUE(s.getSection("A").removeKey("k"));
         EXPECT_FALSE(s.getSection("A").removeKey("missing"));
         EXPECT_TRUE(s.removeSection("B"));
         EXPECT_FALSE(s.removeSection("C"));
     },
     "[A]\r\nK=2\r\n[b]\r\n"},
    {"AddEntryAppendsRawOrPair", "[A]\r\n",
     [](C_CfgFileSnapshot& s) {
         // With false the entry is written as its first text alone; with true it is written as a
         // key=value pair.
         s.getSection("A").addEntry(C_CfgFileEntry("; note", "", false));
         s.getSection("A").addEntry(C_CfgFileEntry("k", "v", true));
     },
     "[A]\r\n; note\r\nk=v\r\n"},
    // No escaping: a line break in a value becomes a line break in the file.
    {"ValueWithCrLfBecomesTwoLines", "[A]\r\nMode=REC\r\n",
     [](C_CfgFileSnapshot& s) { s.getSection("A").setValue("Mode", "CNT\r\nB"); }, "[A]\r\nMode=CNT\r\nB\r\n"},
    {"ValueWithLoneCrOrLf", "[A]\r\n",
     [](C_CfgFileSnapshot& s) {
         // A lone CR or a lone LF each becomes a written line end, and "4=5" ends up as a separate
         // line of text.
         s.getSection("A").setValue("x", "1\r2");
         s.getSection("A").setValue("y", "3\n4=5");
     },
     "[A]\r\nx=1\r\n2\r\ny=3\r\n4=5\r\n"},
};

class ChangeTable : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTable, RewrittenBytes)
{
    const ChangeCase& c = GetParam();
    // parsed and serialized come from the test support header; every case starts from freshly
    // parsed bytes.
    C_CfgFileSnapshot snapshot = parsed(c.input);
    c.change(snapshot);
    EXPECT_EQ(serialized(snapshot), c.written);
}

INSTANTIATE_TEST_SUITE_P(Ini, ChangeTable, ::testing::ValuesIn(changeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(IniValueWithLineBreak, SecondPartReadsBackAsOrdinaryLine)
{
    C_CfgFileSnapshot snapshot = parsed("[A]\r\n");
    snapshot.getSection("A").setValue("Mode", "CNT\r\nB");
    try {
        // The written "B" line has no '=', so reading the file back fails with a syntax error
        // rather than yielding a second pair.
        parsed(serialized(snapshot));
        FAIL() << "the second part parsed as a pair";
    } catch (const Configuration::SyntaxError& e) {
        EXPECT_STREQ(e.what(), "Syntax error. Key-value pair format violated: \"B\"");
    }
}

TEST(IniLookup, KeysFoldOnlyAsciiLetters)
{
    // Only ASCII letters fold: keys with non-ASCII bytes must match those bytes exactly. "  Gain"
    // keeps its leading blanks as part of the key, and the "#Note" line is raw, so it is no key.
    C_CfgFileSnapshot snapshot =
        parsed("[Line01]\r\nMode=REC\r\nCan\xC4l=latin\r\nK\xC3\x84=utf8\r\n  Gain=12\r\n#Note=raw\r\n");
    const C_CfgFileSection& section = snapshot.getSection("LINE01");
    struct {
        const char* key;
        const char* value;  // null: not found
    } const cases[] = {
        {"Mode", "REC"},         {"mode", "REC"},        {"MODE", "REC"},     {"Mode ", nullptr},
        {"CAN\xC4L", "latin"},   {"can\xE4l", nullptr},  {"k\xC3\x84", "utf8"}, {"K\xC3\xA4", nullptr},
        {"Gain", nullptr},       {"  gain", "12"},       {"#Note", nullptr},  {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts as a sentinel, so the check can see that a failed lookup leaves the value alone.
        std::string value = "unchanged";
        std::size_t index = 99;
        // The three lookup forms must agree. tryGetValue returns a flag, getValue falls back to
        // the default, and queryValue reports through an enum and sets text to null on a miss.
        EXPECT_EQ(section.tryGetValue(c.key, value, index), c.value != nullptr);
        EXPECT_EQ(value, c.value ? c.value : "unchanged");
        EXPECT_EQ(section.getValue(c.key, "default"), c.value ? c.value : "default");
        const char* text = "x";
        EXPECT_EQ(section.queryValue(c.key, text),
                  c.value ? C_CfgFileSection::valueFound : C_CfgFileSection::valueNotFound);
        if (c.value)
            EXPECT_STREQ(text, c.value);
        else
            EXPECT_EQ(text, nullptr);
    }
}

TEST(IniLookup, SectionNamesFoldOnlyAsciiLetters)
{
    // "[ Line02]" keeps its blank as part of the name, and "[line01]" duplicates index 0, so
    // lookups of line01 always land on the first section.
    const C_CfgFileSnapshot snapshot = parsed("[Line01]\r\n[ Line02]\r\n[\xC4]\r\n[line01]\r\n");
    struct {
        const char* name;
        int index;  // -1: not found
    } const cases[] = {{"line01", 0}, {"LINE01", 0}, {"Line02", -1}, {" line02", 1}, {"\xC4", 2}, {"\xE4", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t index = 99;
        EXPECT_EQ(snapshot.findSection(c.name, index), c.index >= 0);
        const C_CfgFileSection* section = snapshot.findSection(c.name);
        if (c.index >= 0) {
            EXPECT_EQ(index, static_cast<std::size_t>(c.index));
            // The pointer form must return the same section whose index the other form reports.
            EXPECT_EQ(section, &snapshot.sections[index]);
        } else {
            EXPECT_EQ(section, nullptr);
        }
    }
}

TEST(IniLookup, IndexAccessChecksRange)
{
    // The comment line counts as an entry, so section A has two entries and "k=v" is entry 1.
    C_CfgFileSnapshot snapshot = parsed("[A]\r\n; c\r\nk=v\r\n[B]\r\n");
    EXPECT_EQ(snapshot.sectionCount(), 2u);
    std::string name;
    snapshot.sectionNameAt(1, name);
    EXPECT_EQ(name, "B");
    C_CfgFileSection* section = nullptr;
    snapshot.sectionAt(0, section);
    EXPECT_EQ(section->entryCount(), 2u);
    const C_CfgFileEntry* entry = nullptr;
    section->entryAt(1, entry);
    EXPECT_EQ(entryToLine(*entry), "k=v");

    // An index equal to the count is out of range for sections, section names and entries alike.
    EXPECT_THROW(snapshot.sectionAt(2, section), std::out_of_range);
    EXPECT_THROW(snapshot.sectionNameAt(2, name), std::out_of_range);
    EXPECT_THROW(section->entryAt(2, entry), std::out_of_range);
}

TEST(IniLookup, GetOrAddSectionAddsOnlyWhenMissing)
{
    C_CfgFileSnapshot snapshot = parsed("[A]\r\n");
    C_CfgFileSection* found = nullptr;
    // "a" finds "[A]" by folding, so nothing is added. "B" is missing, so it is appended and
    // returned.
    snapshot.getOrAddSection("a", found);
    EXPECT_EQ(found, &snapshot.sections[0]);
    snapshot.getOrAddSection("B", found);
    EXPECT_EQ(snapshot.sectionCount(), 2u);
    EXPECT_EQ(found->name, "B");
}

struct FailureCase {
    const char* what;
    std::function<void(C_CfgFileSnapshot&)> call;
    std::string message;
};

TEST(IniFailures, MessagesAndThrowLocation)
{
    C_CfgFileSnapshot snapshot = parsed("[Line01]\r\nMode=REC\r\n");
    // Key messages repeat the caller's spelling, trailing blank included. The create-false form
    // fails like the one-argument form.
    const FailureCase cases[] = {
        {"missing key", [](C_CfgFileSnapshot& s) { s.getSection("Line01").getValue("ChannelName"); },
         "Key not found: ChannelName"},
        {"missing key spelled by caller", [](C_CfgFileSnapshot& s) { s.getSection("Line01").getValue("mODe "); },
         "Key not found: mODe "},
        {"missing section", [](C_CfgFileSnapshot& s) { s.getSection("line07"); }, "Section not found: line07"},
        {"missing section, create false", [](C_CfgFileSnapshot& s) { s.getSection("Line07", false); },
         "Section not found: Line07"},
        {"syntax error", [](C_CfgFileSnapshot& s) { s = parsed("[A\r\n"); },
         "Syntax error. Section header invalid: \"[A\""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call(snapshot);
            ADD_FAILURE() << "no exception";
        } catch (const Configuration::Exception& e) {
            EXPECT_STREQ(e.what(), c.message.c_str());
            // Each exception carries the throwing function, file and line as Boost error info.
            EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
            EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
            EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        }
    }
    // None of the failing calls added a section. The syntax case threw before its assignment to s,
    // so the snapshot is unchanged.
    EXPECT_EQ(snapshot.sectionCount(), 1u);
}

TEST(IniFailures, ConcreteClassesAndCrossThreadRethrow)
{
    C_CfgFileSnapshot snapshot = parsed("[Line01]\r\n");
    EXPECT_THROW(snapshot.getSection("Line01").getValue("Mode"), Configuration::KeyNotFoundError);
    EXPECT_THROW(snapshot.getSection("Line02"), Configuration::SectionNotFoundError);
    EXPECT_THROW(parsed("[S]\r\nx\r\n"), Configuration::SyntaxError);

    // Thrown the Boost way, the exception can be carried to another thread and rethrown.
    boost::exception_ptr carried;
    // The worker stores the exception as a boost::exception_ptr for this thread to rethrow after
    // the join.
    std::thread worker([&] {
        try {
            snapshot.getSection("Line02");
        } catch (...) {
            carried = boost::current_exception();
        }
    });
    worker.join();
    ASSERT_TRUE(carried);
    try {
        // The rethrow keeps the concrete type, so the SectionNotFoundError handler catches it.
        boost::rethrow_exception(carried);
    } catch (const Configuration::SectionNotFoundError& e) {
        // A copy as the base class keeps both the message and the throw location.
        Configuration::Exception copy(e);
        EXPECT_STREQ(copy.what(), "Section not found: Line02");
        EXPECT_NE(boost::get_error_info<boost::throw_line>(copy), nullptr);
    }
}

}  // namespace
