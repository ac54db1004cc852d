/*
 * Exercises ModeBackup in-process: switching a line's mode in "wendrel.ini" with setLineMode
 * records the mode to put back in the backup file, restoreLine puts it back, and a fresh object's
 * load followed by restoreAllLines does what the service does at start-up. Each test works in a
 * fresh WindowsDirectory, either through the ModeBackupTest fixture or one made per case, and
 * checks both files byte for byte against wendrelIni, backupFile and element. FileCallRecorder
 * hooks the file calls, so a test can snapshot the files as each createFile begins, count lockFile
 * calls or refuse opens; StdoutCapture collects the log lines that logMessages and logFunctions
 * split out.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "ModeBackupTestSupport.h"
#include "Service/ModeBackup.h"

namespace {

using Quorvel::ModeBackup;
using call = platform::file_call_seam::call;

// The bytes that the process has handed to write calls so far, of every thread.
std::uint64_t bytesWritten()
{
    // "/proc/self/io" holds "key: value" pairs of numbers, so reading a word and then a number at
    // a time walks them until "wchar:" turns up. Its count covers every thread of the process, so
    // a caller takes the difference of two readings.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    // ADD_FAILURE rather than an ASSERT, since gtest's fatal assertions only compile in functions
    // returning void; the 0 it returns makes any difference taken from it meaningless.
    ADD_FAILURE() << "/proc/self/io gives no wchar";
    return 0;
}

// A fresh Windows directory with "wendrel.ini" holding the given modes, and a fresh
// mode backup.
class ModeBackupTest : public ::testing::Test {
protected:
    void holdModes(const LineModes& modes) { writeFile(windows.ini(), wendrelIni(modes)); }
    std::string ini() const { return readFile(windows.ini()); }
    std::string backupBytes() const { return readFile(windows.backup()); }
    // symlink_status does not follow links, so a link at the path counts as existing even when its
    // target is gone.
    bool exists(const std::string& path) const { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

    // What the service does at start-up, with a new mode backup.
    void startUp()
    {
        // A new object, not the fixture's backup, so nothing it holds in memory from earlier
        // switches carries over; load comes before restoreAllLines, as at a service start.
        ModeBackup restarted;
        restarted.load();
        restarted.restoreAllLines();
    }

    // Declared before backup, so the directory is built first and torn down after the ModeBackup.
    WindowsDirectory windows;
    ModeBackup backup;
};

TEST_F(ModeBackupTest, NamesLinesByTheirSection)
{
    const struct {
        int line;
        const char* section;
    } cases[] = {{1, "Line01"}, {5, "Line05"}, {9, "Line09"}, {10, "Line10"}, {100, "Line100"}, {-1, "Line-1"}};
    for (const auto& c : cases)
        EXPECT_EQ(lineSection(c.line), c.section);
    EXPECT_EQ(lineKey(3, "saved_mode"), "Line03.saved_mode");
    // An empty key gives the bare section, without a trailing dot.
    EXPECT_EQ(lineKey(3, ""), "Line03");
    EXPECT_EQ(backupFilePath(), windows.backup());
}

// Line 7 starts at REC beside line 3, which nothing touches; "foreign" is someone else
// changing line 7 in the file.
TEST(ModeBackupSwitching, RecordsTheModeToPutBackAndPutsItBackOnlyWhereTheLineHoldsTheModeSet)
{
    struct Step {
        enum { set, restore, foreign } kind;
        std::string mode;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string iniMode;
        // The element expected in the backup file afterwards; an empty text means it holds no
        // element. Example: set CNT records saved REC; a foreign change to LIVE follows; set OFF
        // then reads LIVE, not the CNT it set, so it records LIVE as the mode to put back, giving
        // element(7, "OFF", "LIVE").
        std::string record;
    } cases[] = {
        {"first switch", {{Step::set, "CNT"}}, "CNT", element(7, "CNT", "REC")},
        {"repeated switch to the same mode", {{Step::set, "CNT"}, {Step::set, "CNT"}}, "CNT", element(7, "CNT", "REC")},
        {"repeated switch to another mode", {{Step::set, "CNT"}, {Step::set, "OFF"}}, "OFF", element(7, "OFF", "REC")},
        {"switch after a foreign change",
         {{Step::set, "CNT"}, {Step::foreign, "LIVE"}, {Step::set, "OFF"}},
         "OFF",
         element(7, "OFF", "LIVE")},
        {"switch to the mode the line holds", {{Step::set, "REC"}}, "REC", element(7, "REC", "REC")},
        {"revert", {{Step::set, "CNT"}, {Step::restore, ""}}, "REC", ""},
        {"revert after a foreign change", {{Step::set, "CNT"}, {Step::foreign, "LIVE"}, {Step::restore, ""}}, "LIVE", ""},
        {"revert after a foreign change back to the saved mode",
         {{Step::set, "CNT"}, {Step::foreign, "REC"}, {Step::restore, ""}},
         "REC",
         ""},
        {"first revert of two overlapping toggles", {{Step::set, "CNT"}, {Step::set, "OFF"}, {Step::restore, ""}}, "REC", ""},
        {"both reverts of two overlapping toggles",
         {{Step::set, "CNT"}, {Step::set, "OFF"}, {Step::restore, ""}, {Step::restore, ""}},
         "REC",
         ""},
        {"toggle after a foreign change that ended the first",
         {{Step::set, "CNT"}, {Step::foreign, "LIVE"}, {Step::restore, ""}, {Step::set, "OFF"}, {Step::restore, ""}},
         "LIVE",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{3, "REC"}, {7, "REC"}}));
        ModeBackup backup;
        for (const Step& step : c.steps) {
            // In the overlapping-toggle cases the second set keeps the first saved REC, the first
            // restore puts REC back and drops the record, and the second restore finds nothing to
            // revert.
            if (step.kind == Step::set)
                backup.setLineMode(7, step.mode);
            else if (step.kind == Step::restore)
                backup.restoreLine(7);
            else
                writeFile(windows.ini(), wendrelIni({{3, "REC"}, {7, step.mode}}));
        }
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{3, "REC"}, {7, c.iniMode}}));
        EXPECT_EQ(readFile(windows.backup()), backupFile(c.record));
    }
}

TEST_F(ModeBackupTest, RevertWithoutARecordTouchesNoFile)
{
    StdoutCapture console;
    backup.restoreLine(4);
    EXPECT_FALSE(exists(windows.ini()));
    EXPECT_FALSE(exists(windows.backup()));
    EXPECT_EQ(console.finish(), "");
}

TEST(ModeBackupFile, KeepsModeTextsExactly)
{
    const struct {
        const char* held;
        const char* mode;
        // The element expected in the backup file, with the XML escapes for markup characters and
        // quotes; a mode of blanks only starts with a character reference so the reader does not
        // drop it as blank text.
        const char* element;
    } cases[] = {
        {"R<E&C", "C<N&T", "<Line01><current_mode>C&lt;N&amp;T</current_mode><saved_mode>R&lt;E&amp;C</saved_mode></Line01>"},
        {"\"A'", "B>", "<Line01><current_mode>B&gt;</current_mode><saved_mode>&quot;A&apos;</saved_mode></Line01>"},
        {"REC", "", "<Line01><current_mode/><saved_mode>REC</saved_mode></Line01>"},
        {"", "CNT", "<Line01><current_mode>CNT</current_mode><saved_mode/></Line01>"},
        {"REC", "   ", "<Line01><current_mode>&#32;  </current_mode><saved_mode>REC</saved_mode></Line01>"},
        // "wendrel.ini" gives the mode back without its trailing blank, and that still
        // counts as the mode set.
        {"REC", "CNT ", "<Line01><current_mode>CNT </current_mode><saved_mode>REC</saved_mode></Line01>"},
        {" REC", " CNT", "<Line01><current_mode> CNT</current_mode><saved_mode> REC</saved_mode></Line01>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("switch from \"") + c.held + "\" to \"" + c.mode + "\"");
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, c.held}}));
        {
            // The scope ends the switching object before the restart, so the second object sees
            // only what the file holds.
            ModeBackup backup;
            backup.setLineMode(1, c.mode);
        }
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, c.mode}}));
        EXPECT_EQ(readFile(windows.backup()), backupFile(c.element));

        ModeBackup restarted;
        restarted.load();
        // The restart's revert must turn each escaped text back into exactly the held mode, and
        // leave only the declaration in the backup file.
        restarted.restoreAllLines();
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, c.held}}));
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
    }
}

TEST_F(ModeBackupTest, ReadsASavedModeOfSpacesBackExactly)
{
    holdModes({{1, "CNT"}});
    // A saved mode of three blanks written with its first blank as a character reference must come
    // back as all three blanks.
    writeFile(windows.backup(), backupFile("<Line01><current_mode>CNT</current_mode><saved_mode>&#32;  </saved_mode></Line01>"));
    startUp();
    EXPECT_EQ(ini(), wendrelIni({{1, "   "}}));
}

// Line 100 takes three digits and comes back as line 100.
TEST_F(ModeBackupTest, KeepsLinesAboveNinetyNine)
{
    holdModes({{5, "REC"}, {100, "REC"}});
    backup.setLineMode(100, "CNT");
    backup.setLineMode(5, "OFF");
    EXPECT_EQ(backupBytes(), backupFile(element(100, "CNT", "REC") + element(5, "OFF", "REC")));
    startUp();
    EXPECT_EQ(ini(), wendrelIni({{5, "REC"}, {100, "REC"}}));
    EXPECT_EQ(backupBytes(), xmlDeclaration);
}

TEST_F(ModeBackupTest, StartUpRevertsEachLineInFileOrderAndRewritesTheFileAfterEach)
{
    holdModes({{2, "CNT"}, {5, "OFF"}});
    writeFile(windows.backup(), backupFile(element(2, "CNT", "REC") + element(5, "OFF", "LIVE")));

    // What the backup file and "wendrel.ini" hold as each access to "wendrel.ini" begins.
    std::vector<std::string> backupSeen;
    std::vector<std::string> iniSeen;
    // The hook runs as each createFile call begins and snapshots both files; the revert makes four
    // such calls, a read and a write of "wendrel.ini" for each of the two lines.
    FileCallRecorder calls;
    calls.onCall(call::createFile, [&](int) {
        backupSeen.push_back(backupBytes());
        iniSeen.push_back(ini());
    });
    StdoutCapture console;
    startUp();
    const std::string output = console.finish();

    // A single INFO names every section in file order before any revert, logged from
    // restoreAllLines.
    EXPECT_EQ(logMessages(output), std::vector<std::string>{"INFO: Reverting Line02, Line05"});
    EXPECT_EQ(logFunctions(output), std::vector<std::string>{"Quorvel::ModeBackup::restoreAllLines"});
    const std::string both = backupFile(element(2, "CNT", "REC") + element(5, "OFF", "LIVE"));
    const std::string line5 = backupFile(element(5, "OFF", "LIVE"));
    EXPECT_EQ(backupSeen, (std::vector<std::string>{both, both, line5, line5}));
    ASSERT_EQ(iniSeen.size(), 4u);
    EXPECT_EQ(iniSeen[2], wendrelIni({{2, "REC"}, {5, "OFF"}}));
    EXPECT_EQ(ini(), wendrelIni({{2, "REC"}, {5, "LIVE"}}));
    EXPECT_EQ(backupBytes(), xmlDeclaration);
}

// The start-up revert rewrites the backup file a few times, not once per line: the bytes
// it writes grow with the file, a four times larger one costing about four times as
// much. The lines have no section, so "wendrel.ini" is not written; each logs an ERROR.
TEST(ModeBackupStartUp, WritesInProportionToTheBackupFile)
{
    const auto writtenForLines = [](int lines) {
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}}));
        std::string elements;
        for (int line = 2; line <= lines + 1; ++line)
            elements += element(line, "CNT", "REC");
        writeFile(windows.backup(), backupFile(elements));
        StdoutCapture console;
        const std::uint64_t before = bytesWritten();
        {
            ModeBackup backup;
            backup.load();
            backup.restoreAllLines();
        }
        // wchar counts every thread's writes, so anything else writing meanwhile adds to this
        // difference.
        const std::uint64_t written = bytesWritten() - before;
        console.finish();
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
        return written;
    };
    const std::uint64_t small = writtenForLines(500);
    const std::uint64_t large = writtenForLines(2000);
    // 2000 lines are four times 500; rewriting the whole file after each line would make the bytes
    // grow with the square, about 16 times, while the bound of 8 leaves room for twice the linear
    // 4.
    EXPECT_LT(large, 8 * small) << small << " bytes for 500 lines, " << large << " for 2000";
}

// The record a crash leaves while a line switches from one mode of ours to another:
// the line's new element and its earlier one. Whichever mode the crash left in the
// line, the start-up revert puts the saved one back.
TEST(ModeBackupStartUp, RevertsALineRecordedTwiceWhicheverModeItHolds)
{
    const struct {
        const char* held;
        const char* reverted;
    } cases[] = {{"CNT", "REC"}, {"OFF", "REC"}, {"LIVE", "LIVE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{3, "REC"}, {7, c.held}}));
        writeFile(windows.backup(), backupFile(element(7, "OFF", "REC") + element(3, "CNT", "REC") + element(7, "CNT", "REC")));
        ModeBackup backup;
        backup.load();
        backup.restoreAllLines();
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{3, "REC"}, {7, c.reverted}}));
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
    }
}

TEST(ModeBackupStartUp, TreatsAMissingOrEmptyBackupFileAsEmpty)
{
    const char* notFound = "INFO: Backup file not found, nothing to revert";
    const struct {
        const char* name;
        // Only the missing file logs the INFO; an empty file and one with just the declaration
        // revert nothing silently.
        const char* content;  // null: no file
        std::vector<std::string> messages;
    } cases[] = {
        {"missing", nullptr, {notFound}},
        {"empty", "", {}},
        {"declaration only", xmlDeclaration, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "CNT"}}));
        if (c.content)
            writeFile(windows.backup(), c.content);
        ModeBackup backup;
        StdoutCapture console;
        backup.load();
        backup.restoreAllLines();
        EXPECT_EQ(logMessages(console.finish()), c.messages);
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "CNT"}}));

        // After any of the three, a first switch writes a fresh record holding the CNT that the
        // line held.
        backup.setLineMode(1, "OFF");
        EXPECT_EQ(readFile(windows.backup()), backupFile(element(1, "OFF", "CNT")));
    }
}

// The whole file counts or none of it: a file that is refused is reported with the
// reason, reverts nothing, and is kept for inspection under another name, so the first
// switch neither overwrites nor loses it.
TEST(ModeBackupStartUp, RefusesAnUnusableBackupFileWholeAndKeepsIt)
{
    const std::string both = element(1, "CNT", "REC") + element(2, "CNT", "REC");
    enum Kind { file, link, directory };
    const struct {
        const char* name;
        Kind kind;
        // Example reasons: a damaged file ends inside Line01's element; a trailing MiB of line
        // breaks lifts a valid file over the 1048576-byte limit.
        std::string content;  // of the file, the link's target or a file in the directory
        std::string reason;
    } cases[] = {
        {"damaged", file, backupFile("<Line01><current_mode>CNT</current_mode>"), "unexpected end of data at line 2"},
        {"not XML", file, "Line01=CNT\r\n", "expected < at line 1"},
        {"a NUL byte between the elements", file, backupFile(element(1, "CNT", "REC") + '\0' + element(2, "CNT", "REC")),
         "it holds a NUL byte"},
        {"nested deeper than a record",
         file,
         backupFile("<Line01><current_mode><mode>CNT</mode></current_mode><saved_mode>REC</saved_mode></Line01>"),
         "its elements nest deeper than a record's"},
        {"an empty element nested deeper than a record", file,
         backupFile("<Line01><current_mode>CNT</current_mode><saved_mode>REC<x/></saved_mode></Line01>"),
         "its elements nest deeper than a record's"},
        {"larger than a record can be", file, backupFile(both) + std::string(1024 * 1024, '\n'),
         "it is larger than 1048576 bytes"},
        {"a link", link, backupFile(both), "The create operation stopped after reaching a symbolic link."},
        {"a directory", directory, backupFile(both), "Access is denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "CNT"}, {2, "CNT"}}));
        // A target outside the backup's name, so the link case can show that the link, not its
        // target, is what gets kept aside.
        const std::string elsewhere = windows.path() + "/elsewhere.xml";
        if (c.kind == file) {
            writeFile(windows.backup(), c.content);
        } else if (c.kind == link) {
            writeFile(elsewhere, c.content);
            std::filesystem::create_symlink(elsewhere, windows.backup());
        } else {
            std::filesystem::create_directory(windows.backup());
            writeFile(windows.backup() + "/inside", c.content);
        }
        ModeBackup backup;
        StdoutCapture console;
        backup.load();
        backup.restoreAllLines();
        const std::vector<std::string> messages = logMessages(console.finish());
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "CNT"}, {2, "CNT"}}));
        // The refused entry is renamed once, to a name with ".refused-" and a suffix, which is why
        // the count must be exactly one.
        const std::vector<std::string> kept = namesStartingWith(windows.path(), "kvx_quorvel_saved_modes.bak.refused-");
        EXPECT_EQ(kept.size(), 1u);
        // EXPECT rather than ASSERT lets the other cases run; this skip keeps kept[0] from being
        // read when the count is wrong.
        if (kept.size() != 1)
            continue;
        const std::string keptPath = windows.path() + "/" + kept[0];
        // A reason ending in a period is followed by a blank, any other by ". ": "Access is
        // denied. Kept as …" but "it holds a NUL byte. Kept as …".
        EXPECT_EQ(messages, std::vector<std::string>{"ERROR: Can't read backup file " + windows.backup() + ": " + c.reason +
                                                     (c.reason.back() == '.' ? " " : ". ") + "Kept as " + keptPath +
                                                     ", nothing reverted"});

        // With the refused entry moved aside, the first switch writes a new backup file at the
        // usual name and the kept one stays as it was.
        backup.setLineMode(1, "OFF");
        EXPECT_EQ(readFile(windows.backup()), backupFile(element(1, "OFF", "CNT")));
        if (c.kind == file) {
            EXPECT_EQ(readFile(keptPath), c.content);
        } else if (c.kind == link) {
            // The kept entry is the link itself, still pointing at the untouched target.
            EXPECT_EQ(std::filesystem::read_symlink(keptPath), elsewhere);
            EXPECT_EQ(readFile(elsewhere), c.content);
        } else {
            EXPECT_EQ(readFile(keptPath + "/inside"), c.content);
        }
    }
}

// Only the new files of a run killed before it renamed them go: regular files named
// as the backup file's writer names them.
TEST_F(ModeBackupTest, StartUpRemovesTheStaleNewFilesOfTheBackupFileOnly)
{
    // Only regular files named as the writer's new files, ".tmp-" plus sixteen lowercase hex
    // digits, are removed: this one and the empty one below.
    const std::string stale = "kvx_quorvel_saved_modes.bak.tmp-0123456789abcdef";
    const std::string precious = windows.path() + "/precious";
    writeFile(precious, "precious");
    writeFile(windows.path() + "/" + stale, backupFile(element(1, "CNT", "REC")));
    writeFile(windows.path() + "/kvx_quorvel_saved_modes.bak.tmp-fedcba9876543210", "");
    std::filesystem::create_symlink(precious, windows.path() + "/kvx_quorvel_saved_modes.bak.tmp-1111111111111111");
    std::filesystem::create_directory(windows.path() + "/kvx_quorvel_saved_modes.bak.tmp-2222222222222222");
    ASSERT_EQ(::mkfifo((windows.path() + "/kvx_quorvel_saved_modes.bak.tmp-3333333333333333").c_str(), 0600), 0);
    // Everything that must survive: a link, directory or FIFO with a valid name, and files whose
    // suffix is too short, upper-case, seventeen digits, empty, ".refused-", or whose name has
    // another start.
    const std::set<std::string> others = {
        "precious",
        "kvx_quorvel_saved_modes.bak.tmp-1111111111111111",
        "kvx_quorvel_saved_modes.bak.tmp-2222222222222222",
        "kvx_quorvel_saved_modes.bak.tmp-3333333333333333",
        "kvx_quorvel_saved_modes.bak.tmp-0123",
        "kvx_quorvel_saved_modes.bak.tmp-0123456789ABCDEF",
        "kvx_quorvel_saved_modes.bak.tmp-0123456789abcdefa",
        "kvx_quorvel_saved_modes.bak.refused-0123456789abcdef",
        "kvx_quorvel_saved_modes.bak.tmp-",
        "wendrel.ini.tmp-0123456789abcdef",
        "akvx_quorvel_saved_modes.bak.tmp-0123456789abcdef",
    };
    // The first four already exist as a link, directory and FIFO; only the plain names get a file.
    for (const std::string& name : others) {
        if (!exists(windows.path() + "/" + name))
            writeFile(windows.path() + "/" + name, name);
    }

    StdoutCapture console;
    startUp();
    // The stale new file is never read as the backup file, so start-up finds no backup file at
    // all.
    EXPECT_EQ(logMessages(console.finish()), std::vector<std::string>{"INFO: Backup file not found, nothing to revert"});
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(windows.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, others);
    // The link to precious was neither followed nor removed.
    EXPECT_EQ(readFile(precious), "precious");
}

TEST_F(ModeBackupTest, StartUpSkipsElementsWithoutALineNumberAndKeepsThem)
{
    holdModes({{2, "CNT"}, {5, "OFF"}});
    const std::string strangers =
        "<LineAB><current_mode>CNT</current_mode><saved_mode>REC</saved_mode></LineAB><!--by hand--><Line/>";
    writeFile(windows.backup(), backupFile(element(2, "CNT", "REC") + strangers + element(5, "OFF", "REC")));
    StdoutCapture console;
    startUp();
    // Strangers are named in the INFO, a comment as <xmlcomment>, and each gets its own ERROR;
    // they are skipped but the lines around them still revert.
    EXPECT_EQ(logMessages(console.finish()),
              (std::vector<std::string>{
                  "INFO: Reverting Line02, LineAB, <xmlcomment>, Line, Line05",
                  "ERROR: Can't get a line number from the backup element LineAB, not reverted",
                  "ERROR: Can't get a line number from the backup element <xmlcomment>, not reverted",
                  "ERROR: Can't get a line number from the backup element Line, not reverted",
              }));
    EXPECT_EQ(ini(), wendrelIni({{2, "REC"}, {5, "REC"}}));
    // Reverted elements leave; the strangers stay, in their order, for a later look.
    EXPECT_EQ(backupBytes(), backupFile(strangers));
}

// A line without a section is switched and reverted without writing; each use of
// "wendrel.ini" that misses the section says so. A revert writes only when the mode
// read (the empty text) is the mode set.
TEST(ModeBackupMissingLine, LogsEachMissAndLeavesTheFileAlone)
{
    // Without Line03 the get and the set of a switch each log this, yet setLineMode still returns
    // true and records an empty saved mode.
    const std::string missing = "ERROR: Can't find section Line03. Can't set mode for line 3";
    const struct {
        const char* mode;
        const char* element;
        std::vector<std::string> revertMessages;
    } cases[] = {
        {"CNT", "<Line03><current_mode>CNT</current_mode><saved_mode/></Line03>", {missing}},
        {"", "<Line03><current_mode/><saved_mode/></Line03>", {missing, missing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}}));
        ModeBackup backup;
        StdoutCapture switching;
        EXPECT_TRUE(backup.setLineMode(3, c.mode));  // recorded, for the revert to drop
        const std::string output = switching.finish();
        EXPECT_EQ(logMessages(output), (std::vector<std::string>{missing, missing}));
        EXPECT_EQ(logFunctions(output), (std::vector<std::string>{"Quorvel::getLineModeFromWendrelINI",
                                                                  "Quorvel::setLineModeInWendrelINI"}));
        EXPECT_EQ(readFile(windows.backup()), backupFile(c.element));

        StdoutCapture reverting;
        backup.restoreLine(3);
        // The revert first reads the empty text: for CNT that is not the mode set, so it stops
        // after one message; for the empty mode it is, so it also tries the set and logs twice;
        // the record goes either way.
        EXPECT_EQ(logMessages(reverting.finish()), c.revertMessages);
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "REC"}}));
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
    }
}

TEST_F(ModeBackupTest, CreatesAMissingIniFileEmptyAndTreatsEveryLineAsMissing)
{
    StdoutCapture console;
    backup.setLineMode(1, "CNT");
    EXPECT_EQ(logMessages(console.finish()),
              (std::vector<std::string>{"ERROR: Can't find section Line01. Can't set mode for line 1",
                                        "ERROR: Can't find section Line01. Can't set mode for line 1"}));
    // The switch creates "wendrel.ini" empty, and it then has no section to set.
    EXPECT_EQ(ini(), "");
    EXPECT_EQ(backupBytes(), backupFile("<Line01><current_mode>CNT</current_mode><saved_mode/></Line01>"));
}

// Read as a missing section; the switch then adds the key, and the revert puts the
// empty text read into it.
TEST_F(ModeBackupTest, TreatsASectionWithoutModeAsMissingAndAddsTheKey)
{
    // Line01 has a section but no Mode key, which reads as missing; Line02 shows that other
    // sections keep their place.
    writeFile(windows.ini(), "[Line01]\r\nChannelName=Channel 1\r\n[Line02]\r\nMode=REC\r\n");
    StdoutCapture console;
    backup.setLineMode(1, "CNT");
    EXPECT_EQ(logMessages(console.finish()),
              std::vector<std::string>{"ERROR: Can't find key Mode in section Line01. Can't get mode for line 1"});
    // The set adds "Mode=CNT" at the end of Line01's section, and the backup saves the empty text
    // read.
    EXPECT_EQ(ini(), "[Line01]\r\nChannelName=Channel 1\r\nMode=CNT\r\n[Line02]\r\nMode=REC\r\n");
    EXPECT_EQ(backupBytes(), backupFile("<Line01><current_mode>CNT</current_mode><saved_mode/></Line01>"));

    backup.restoreLine(1);
    // The revert writes that empty text back, so the key stays with an empty value.
    EXPECT_EQ(ini(), "[Line01]\r\nChannelName=Channel 1\r\nMode=\r\n[Line02]\r\nMode=REC\r\n");
    EXPECT_EQ(backupBytes(), xmlDeclaration);
}

// "wendrel.ini" that cannot be parsed, or whose opening fails for another reason than
// a lock: logged with the file's name, left alone, and the line records nothing new.
class UnusableIni {
public:
    // syntaxError appends a line that is no key-value pair; openRefused makes every createFile
    // fail with access denied.
    enum Kind { syntaxError, openRefused };

    // breakIt and mend work as a pair: mend puts the saved good text back and drops the recorder,
    // which ends its refusals.
    UnusableIni(Kind kind, const WindowsDirectory& windows) : kind(kind), windows(windows) {}

    void breakIt()
    {
        if (kind == syntaxError) {
            good = readFile(windows.ini());
            writeFile(windows.ini(), good + "no key-value pair\r\n");
        } else {
            calls = std::make_unique<FileCallRecorder>();
            calls->refuse(call::createFile, platform::ERROR_ACCESS_DENIED);
        }
    }
    void mend()
    {
        if (kind == syntaxError)
            writeFile(windows.ini(), good);
        calls.reset();
    }
    // The start of the ERROR a read of the broken file logs.
    std::string readError() const { return "ERROR: Can't read " + windows.ini() + ": "; }

    const Kind kind;

private:
    // Held by reference, so the directory must outlive this object.
    const WindowsDirectory& windows;
    std::string good;
    std::unique_ptr<FileCallRecorder> calls;
};

TEST(ModeBackupUnusableIni, SwitchLeavesTheLineAndItsRecordAlone)
{
    for (const UnusableIni::Kind kind : {UnusableIni::syntaxError, UnusableIni::openRefused}) {
        SCOPED_TRACE(kind == UnusableIni::syntaxError ? "syntax error" : "open refused");
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}, {2, "REC"}}));
        ModeBackup backup;
        backup.setLineMode(2, "CNT");
        UnusableIni broken(kind, windows);
        broken.breakIt();
        const std::string before = readFile(windows.ini());

        StdoutCapture console;
        // Both switches fail before any write and return false, whether the line had a record or
        // not.
        EXPECT_FALSE(backup.setLineMode(1, "CNT"));
        EXPECT_FALSE(backup.setLineMode(2, "OFF"));
        const std::vector<std::string> messages = logMessages(console.finish());
        ASSERT_EQ(messages.size(), 2u);
        for (const std::string& message : messages) {
            EXPECT_EQ(message.rfind(broken.readError(), 0), 0u) << message;
            // No doubled period where the reason already ends with one.
            EXPECT_EQ(message.find(".."), std::string::npos) << message;
        }
        EXPECT_NE(messages[0].find(". Can't get mode for line 1"), std::string::npos) << messages[0];
        EXPECT_EQ(readFile(windows.ini()), before);
        EXPECT_EQ(readFile(windows.backup()), backupFile(element(2, "CNT", "REC")));

        broken.mend();
        backup.restoreLine(2);
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "REC"}, {2, "REC"}}));
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
    }
}

TEST(ModeBackupUnusableIni, RevertKeepsTheLineRecordedForALaterStart)
{
    for (const UnusableIni::Kind kind : {UnusableIni::syntaxError, UnusableIni::openRefused}) {
        SCOPED_TRACE(kind == UnusableIni::syntaxError ? "syntax error" : "open refused");
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}}));
        {
            ModeBackup backup;
            backup.setLineMode(1, "CNT");
            UnusableIni broken(kind, windows);
            broken.breakIt();
            StdoutCapture console;
            // The read fails, so the line is not reverted and its element stays in the backup
            // file.
            backup.restoreLine(1);
            const std::vector<std::string> messages = logMessages(console.finish());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].rfind(broken.readError(), 0), 0u) << messages[0];
            EXPECT_EQ(readFile(windows.backup()), backupFile(element(1, "CNT", "REC")));
            broken.mend();
        }
        // A later start, with the file usable again, reverts the element left behind.
        ModeBackup restarted;
        restarted.load();
        restarted.restoreAllLines();
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "REC"}}));
        EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
    }
}

// The read succeeds and the write's opening fails: the record stays as it was, so a
// mode that never reached the line is never taken for ours.
TEST(ModeBackupUnusableIni, SwitchWhoseWriteFailsRecordsNothingNew)
{
    const struct {
        const char* name;
        bool switchedBefore;
        std::string iniMode;
        std::string record;
    } cases[] = {
        {"first switch", false, "REC", ""},
        {"overlapping switch", true, "CNT", element(1, "CNT", "REC")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}}));
        ModeBackup backup;
        if (c.switchedBefore)
            backup.setLineMode(1, "CNT");
        {
            FileCallRecorder calls;
            // The write's open is refused twice: the first refusal of a write open is
            // taken for a read-only file and tried again.
            calls.onCall(call::createFile, [&calls](int number) {
                // The callback's first call is the read's open, so the two refusals fall on the
                // write's opens.
                if (number == 1)
                    calls.refuse(call::createFile, platform::ERROR_ACCESS_DENIED, 2);
            });
            StdoutCapture console;
            EXPECT_FALSE(backup.setLineMode(1, "OFF"));
            const std::vector<std::string> messages = logMessages(console.finish());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].rfind("ERROR: Can't update " + windows.ini() + ": ", 0), 0u) << messages[0];
            EXPECT_EQ(messages[0].find(".."), std::string::npos) << messages[0];
        }
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, c.iniMode}}));
        EXPECT_EQ(readFile(windows.backup()), backupFile(c.record));
        // Either way the revert ends at REC: after the first switch nothing was recorded and REC
        // was never changed, after the overlapping one the earlier record puts REC back.
        backup.restoreLine(1);
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "REC"}}));
    }
}

// A stop that interrupts a switch waiting for the lock of "wendrel.ini" before its
// write leaves the line as recorded before, so the revert still finds it.
TEST_F(ModeBackupTest, InterruptedSwitchKeepsTheEarlierRecord)
{
    holdModes({{1, "REC"}});
    backup.setLineMode(1, "CNT");

    int holder = -1;
    FileCallRecorder calls;
    // From the second createFile on, which is the write's open after the read, another open file
    // description holds a write lock; OFD locks conflict even within one process, so the switch
    // must wait.
    calls.onCall(call::createFile, [&](int number) {
        if (number != 2)
            return;
        // Another holder takes the file between the read and the write.
        holder = ::open(windows.ini().c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &whole), 0);
    });
    // A boost::thread, since interrupt() only exists there.
    boost::thread toggle([this] { backup.setLineMode(1, "OFF"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Three lockFile calls show the switch is retrying the held lock; the deadline keeps a hang
    // from stalling the suite for ever.
    while (calls.count(call::lockFile) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(calls.count(call::lockFile), 3);
    toggle.interrupt();
    toggle.join();
    ::close(holder);

    EXPECT_EQ(ini(), wendrelIni({{1, "CNT"}}));
    EXPECT_EQ(backupBytes(), backupFile(element(1, "CNT", "REC")));
    backup.restoreLine(1);
    EXPECT_EQ(ini(), wendrelIni({{1, "REC"}}));
}

// The INI library writes values unescaped: a line break would split the line.
TEST(ModeBackupLineBreaks, RefusesAModeWithALineBreak)
{
    // LF, CR, CRLF, a trailing LF and a lone CR each must be refused.
    for (const char* mode : {"A\nB", "A\rB", "A\r\nB", "CNT\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(mode)));
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni({{1, "REC"}, {2, "REC"}}));
        ModeBackup backup;
        backup.setLineMode(2, "CNT");
        StdoutCapture console;
        EXPECT_FALSE(backup.setLineMode(1, mode));
        EXPECT_FALSE(backup.setLineMode(2, mode));
        EXPECT_EQ(logMessages(console.finish()),
                  (std::vector<std::string>{"ERROR: Can't set mode for line 1: the mode contains a line break",
                                            "ERROR: Can't set mode for line 2: the mode contains a line break"}));
        EXPECT_EQ(readFile(windows.ini()), wendrelIni({{1, "REC"}, {2, "CNT"}}));
        EXPECT_EQ(readFile(windows.backup()), backupFile(element(2, "CNT", "REC")));
    }
}

// The next start refuses a backup file with a NUL byte or of more than 1 MiB. A switch
// whose record would make one is refused before anything is written, and every file
// that is written loads back: what a kill leaves at any moment is one of them.
TEST(ModeBackupRecordLimits, RefusesASwitchWhoseBackupTheNextStartCouldNotRead)
{
    const std::size_t largest = 1024 * 1024;
    const std::string longMode(300000, 'L');
    const std::string otherLongMode(300000, 'M');
    // The one line's mode that makes the backup file exactly as large as the reader takes.
    const std::string fillingMode(largest - backupFile(element(1, "", "REC")).size(), 'F');
    ASSERT_EQ(backupFile(element(1, fillingMode, "REC")).size(), largest);
    // The length must be given, or the constructor would stop at the NUL and give "C".
    const std::string withNul("C\0T", 3);
    const std::string tooLarge = "the backup file would be larger than 1048576 bytes";
    const auto refused = [](int line, const std::string& reason) {
        return "ERROR: Can't set mode for line " + std::to_string(line) + ": " + reason;
    };
    const struct {
        const char* name;
        LineModes held;
        LineModes switches;  // in order
        std::vector<std::string> messages;
        LineModes switched;  // what "wendrel.ini" holds then
    } cases[] = {
        {"a NUL byte in the mode set",
         {{1, "REC"}, {2, "REC"}},
         {{2, "CNT"}, {1, withNul}},
         {refused(1, "the mode contains a NUL byte")},
         {{1, "REC"}, {2, "CNT"}}},
        {"a NUL byte in the mode held",
         {{1, withNul}, {2, "REC"}},
         {{2, "CNT"}, {1, "CNT"}},
         {refused(1, "the mode in wendrel.ini contains a NUL byte")},
         {{1, withNul}, {2, "CNT"}}},
        {"a fourth line at a long mode",
         {{1, "REC"}, {2, "REC"}, {3, "REC"}, {4, "REC"}},
         {{1, longMode}, {2, longMode}, {3, longMode}, {4, longMode}},
         {refused(4, tooLarge)},
         {{1, longMode}, {2, longMode}, {3, longMode}, {4, "REC"}}},
        // While it switches, the file holds the line's earlier element too.
        {"a long mode over another",
         {{1, "REC"}, {2, "REC"}, {3, "REC"}},
         {{1, longMode}, {2, longMode}, {3, longMode}, {1, otherLongMode}},
         {refused(1, tooLarge)},
         {{1, longMode}, {2, longMode}, {3, longMode}}},
        {"a record of exactly the largest file", {{1, "REC"}}, {{1, fillingMode}}, {}, {{1, fillingMode}}},
        {"a record one byte larger", {{1, "REC"}}, {{1, fillingMode + "F"}}, {refused(1, tooLarge)}, {{1, "REC"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsDirectory windows;
        writeFile(windows.ini(), wendrelIni(c.held));
        // The backup file as each use of "wendrel.ini" begins, and at the end.
        std::set<std::string> written;
        // Snapshots go into a set, so each distinct file written appears once.
        const auto keepWritten = [&] {
            if (std::filesystem::exists(windows.backup()))
                written.insert(readFile(windows.backup()));
        };
        {
            FileCallRecorder calls;
            calls.onCall(call::createFile, [&](int) { keepWritten(); });
            ModeBackup backup;
            StdoutCapture console;
            std::size_t refusals = 0;
            for (const auto& [line, mode] : c.switches)
                refusals += backup.setLineMode(line, mode) ? 0 : 1;
            EXPECT_EQ(logMessages(console.finish()), c.messages);
            EXPECT_EQ(refusals, c.messages.size());
        }
        keepWritten();
        EXPECT_EQ(readFile(windows.ini()), wendrelIni(c.switched));

        // Each snapshot loads in a fresh directory without a message, and stays at its name, so
        // none was refused and moved aside.
        for (const std::string& bytes : written) {
            WindowsDirectory elsewhere;
            writeFile(elsewhere.backup(), bytes);
            ModeBackup loaded;
            StdoutCapture console;
            loaded.load();
            EXPECT_EQ(logMessages(console.finish()), std::vector<std::string>{});
            EXPECT_TRUE(std::filesystem::exists(elsewhere.backup()));
        }
        StdoutCapture console;
        {
            ModeBackup restarted;
            restarted.load();
            restarted.restoreAllLines();
        }
        // The restart may log INFO but never an ERROR, and it must put every held mode back.
        for (const std::string& message : logMessages(console.finish()))
            EXPECT_EQ(message.rfind("ERROR", 0), std::string::npos) << message;
        EXPECT_EQ(readFile(windows.ini()), wendrelIni(c.held));
        // Where no switch ever succeeded, no backup file was written.
        if (std::filesystem::exists(windows.backup())) {
            EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
        }
    }
}

// The service runs as root in a directory that others may write to.
TEST_F(ModeBackupTest, ReplacesALinkAtTheBackupNameInsteadOfWritingThroughIt)
{
    holdModes({{1, "REC"}});
    const std::string target = windows.path() + "/precious";
    writeFile(target, "precious");
    std::filesystem::create_symlink(target, windows.backup());
    // A fixed umask makes the expected mode 0644 whatever the process ran with.
    const mode_t umaskBefore = ::umask(022);
    backup.setLineMode(1, "CNT");
    ::umask(umaskBefore);

    EXPECT_EQ(readFile(target), "precious");
    struct stat status;
    ASSERT_EQ(::lstat(windows.backup().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(backupBytes(), backupFile(element(1, "CNT", "REC")));

    // Nothing else is left in the directory.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(windows.path()))
        names.insert(entry.path().filename().string());
    // The replacement leaves no new file behind, and the link's target keeps its name.
    EXPECT_EQ(names, (std::set<std::string>{"wendrel.ini", "kvx_quorvel_saved_modes.bak", "precious"}));
}

TEST_F(ModeBackupTest, GoesOnSwitchingWhenTheBackupFileCannotBeWritten)
{
    holdModes({{1, "REC"}});
    // A directory at the backup's name makes each backup write fail.
    std::filesystem::create_directory(windows.backup());
    const std::string failed = "ERROR: Can't update backup, wendrel.ini could be corrupted if the service is terminated";
    StdoutCapture switching;
    backup.setLineMode(1, "CNT");
    EXPECT_EQ(logMessages(switching.finish()), std::vector<std::string>{failed});
    EXPECT_EQ(ini(), wendrelIni({{1, "CNT"}}));

    StdoutCapture reverting;
    backup.restoreLine(1);
    // The revert still puts REC back although no file holds the record, so it uses the one the
    // object kept in memory.
    EXPECT_EQ(logMessages(reverting.finish()), std::vector<std::string>{failed});
    EXPECT_EQ(ini(), wendrelIni({{1, "REC"}}));
}

}  // namespace
