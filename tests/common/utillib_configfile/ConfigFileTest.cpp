#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CfgFileTestSupport.h"
#include "support/TemporaryDirectory.h"
#include "common/utillib_configfile/ConfigFile.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"
#include "common/win32_file_handle/file_test_support.h"

using call = platform::file_call_seam::call;

#ifndef FILE_LOCK_HOLDER
#error "FILE_LOCK_HOLDER names the helper program"
#endif

namespace {

const std::string lines = "; recorder\r\n[Line01]\r\nMode=RECORD_ALWAYS\r\nChannelName=One\r\n\r\n"
                          "[Line02]\r\nMode=OFF\r\nChannelName=Two\r\n";

class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override { writeFile(file, lines); }

    // What constructing another object on the file without waiting meets: "" or the refusal.
    std::string otherOpen(unsigned flags)
    {
        return failureOf([&] { C_ConfigFile other(file, flags, false, true); });
    }

    std::string refused() const { return "File temporarily unavailable: File open failed 33 LockFile " + file; }

    TemporaryDirectory dir;
    const std::string file = dir.path() + "/wendrel.ini";
};

TEST_F(ConfigFileTest, ReadsTheFileUnderASharedLockAndWritesUnderAnExclusiveOne)
{
    {
        C_ConfigFile reading(file, 0x01, true, false);
        EXPECT_EQ(reading.getSection("Line02", true).getValue("ChannelName"), "Two");
        EXPECT_EQ(otherOpen(0x01), "");
        EXPECT_EQ(otherOpen(0x03), refused());
    }
    {
        C_ConfigFile writing(file, 0x03, true, false);
        EXPECT_EQ(writing.getSection("Line01", false).getValue("Mode"), "RECORD_ALWAYS");
        EXPECT_EQ(otherOpen(0x01), refused());
        EXPECT_EQ(otherOpen(0x03), refused());
    }
    EXPECT_EQ(otherOpen(0x03), "");
}

TEST_F(ConfigFileTest, MissingFileFailsAtOnceForReadingAndIsCreatedForWriting)
{
    const std::string missing = dir.path() + "/missing.ini";
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        EXPECT_EQ(failureOf([&] { C_ConfigFile(missing, 0x01, wait, false); }),
                  "File open failed 2 CreateFile " + missing);
        EXPECT_EQ(calls.count(call::createFile), 1);
        EXPECT_TRUE(backoff.steps().empty());
    }
    EXPECT_THROW(readFile(missing), std::runtime_error);

    {
        C_ConfigFile created(missing, 0x03, true, false);
        EXPECT_EQ(created.sectionCount(), 0u);
        EXPECT_THROW(created.getSection("Line01", false), Configuration::SectionNotFoundError);
    }
    EXPECT_EQ(readFile(missing), "");
}

TEST_F(ConfigFileTest, SaveRewritesInPlaceAndCutsWhatALongerContentLeft)
{
    C_ConfigFile config(file, 0x03, true, false);
    config.getSection("Line01", false).setValue("Mode", "R");
    config.save();
    const std::string shorter = "[Line01]\r\nMode=R\r\nChannelName=One\r\n\r\n[Line02]\r\nMode=OFF\r\nChannelName=Two\r\n";
    EXPECT_EQ(readFile(file), shorter);
    config.save();
    EXPECT_EQ(readFile(file), shorter);

    config.getSection("Line02", false).setValue("ChannelName", "A much longer channel name");
    config.save();
    config.getSection("Line02", false).setValue("ChannelName", "Two");
    config.save();
    EXPECT_EQ(readFile(file), shorter);

    config.load();
    EXPECT_EQ(serialized(config), shorter);
}

TEST_F(ConfigFileTest, WithoutLoadingTheObjectStartsEmptyAndSaveReplacesTheFile)
{
    struct Case {
        unsigned flags;
        bool noLoad;
    } cases[] = {{0x13, false}, {0x03, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        writeFile(file, lines);
        C_ConfigFile config(file, c.flags, true, c.noLoad);
        EXPECT_EQ(config.sectionCount(), 0u);
        config.getSection("Line09", true).setValue("Mode", "OFF");
        config.save();
        EXPECT_EQ(readFile(file), "[Line09]\r\nMode=OFF\r\n");
    }
}

TEST_F(ConfigFileTest, SyntaxErrorFailsConstructionAndLeavesTheFileUntouchedAndUnlocked)
{
    const std::string broken = "[Line01]\r\nMode=OFF\r\nbroken line\r\n";
    writeFile(file, broken);
    for (unsigned flags : {0x01u, 0x03u}) {
        SCOPED_TRACE(flags);
        const std::size_t descriptors = openDescriptorCount();
        EXPECT_EQ(failureOf([&] { C_ConfigFile(file, flags, true, false); }),
                  "Syntax error. Key-value pair format violated: \"broken line\"");
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_EQ(otherOpen(0x03), "");
        EXPECT_EQ(readFile(file), broken);
    }
    C_ConfigFile unloaded(file, 0x03, true, true);
    EXPECT_EQ(unloaded.sectionCount(), 0u);
}

TEST_F(ConfigFileTest, WithoutWaitingAConflictingHolderFailsConstructionAtOnce)
{
    struct Case {
        const char* holder;
        unsigned flags;
        bool conflict;
    } cases[] = {
        {"exclusive", 0x01, true},
        {"exclusive", 0x03, true},
        {"shared", 0x01, false},
        {"shared", 0x03, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.holder) + " holder, flags " + std::to_string(c.flags));
        ChildProcess holder(FILE_LOCK_HOLDER, {"hold", file, c.holder});
        ASSERT_EQ(holder.readLine(), "locked");
        const std::size_t descriptors = openDescriptorCount();
        FileCallRecorder calls;
        EXPECT_EQ(failureOf([&] { C_ConfigFile(file, c.flags, false, false); }), c.conflict ? refused() : "");
        EXPECT_EQ(calls.count(call::lockFile), 1);
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
    EXPECT_EQ(readFile(file), lines);
}

TEST_F(ConfigFileTest, DestroyingWithoutSaveLeavesTheFileAsItWas)
{
    {
        C_ConfigFile config(file, 0x03, true, false);
        config.getSection("Line01", false).setValue("Mode", "CHANGED");
        config.getSection("Line03", true).setValue("Mode", "NEW");
        config.removeSection("Line02");
    }
    EXPECT_EQ(readFile(file), lines);
}

TEST_F(ConfigFileTest, SaveNeedsWriteMode)
{
    C_ConfigFile config(file, 0x01, true, false);
    config.getSection("Line01", false).setValue("Mode", "CHANGED");
    EXPECT_THROW(config.save(), std::logic_error);
    EXPECT_EQ(readFile(file), lines);
}

// Limits the size a file of this process may grow to, and ignores the signal that
// comes with a write past it, so that the write fails with EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved;
    void (*previousHandler)(int);
};

TEST_F(ConfigFileTest, FailedWriteNeverTruncatesAndKeepsTheLock)
{
    C_ConfigFile config(file, 0x03, true, false);
    config.getSection("Line02", false).setValue("ChannelName", std::string(5000, 'c'));
    std::string failure;
    {
        FileSizeLimit limit(50);
        failure = failureOf([&] { config.save(); });
    }
    EXPECT_THAT(failure, testing::HasSubstr("failed writing"));
    // The first 50 bytes were overwritten, nothing was cut.
    EXPECT_EQ(readFile(file).size(), lines.size());
    EXPECT_EQ(readFile(file).substr(50), lines.substr(50));
    EXPECT_EQ(otherOpen(0x01), refused());

    config.save();
    EXPECT_EQ(readFile(file), serialized(config));
}

// Only what differs is written. The file may not grow past its first bytes, so a save
// that touched anything beyond the change would fail; the same value length keeps the
// write to the value itself, another length rewrites from there to the end.
TEST_F(ConfigFileTest, SaveWritesOnlyFromTheFirstToTheLastChangedByte)
{
    // Lines before the first header are dropped on saving: start at the header.
    const std::string content = lines.substr(lines.find('['));
    const std::string mode = "Mode=RECORD_ALWAYS";
    const std::size_t valueEnd = content.find(mode) + mode.size();
    struct Case {
        const char* what;
        std::string value;
        std::size_t writableBytes;
        bool saved;
    } cases[] = {
        {"same length", "ON_DEMAND_REC", valueEnd, true},
        {"longer", "RECORD_ALWAYS_2", valueEnd, false},
        {"unchanged", "RECORD_ALWAYS", 0, true},
        {"shorter", "OFF", valueEnd, false},
        {"shorter, whole file writable", "OFF", content.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, content);
        C_ConfigFile config(file, 0x03, true, false);
        config.getSection("Line01", false).setValue("Mode", c.value);
        std::string failure;
        {
            FileSizeLimit limit(c.writableBytes);
            failure = failureOf([&] { config.save(); });
        }
        EXPECT_EQ(failure.empty(), c.saved) << failure;
        if (c.saved)
            EXPECT_EQ(readFile(file), serialized(config));
        else
            EXPECT_EQ(readFile(file).size(), content.size());  // nothing cut
    }
}

TEST_F(ConfigFileTest, LoadRereadsTheFileAndAFailedLoadKeepsTheSnapshot)
{
    C_ConfigFile config(file, 0x01, true, false);
    // Locks are advisory: a writer that takes none still reaches the file.
    writeFile(file, "[Line01]\r\nMode=OFF\r\n");
    config.load();
    EXPECT_EQ(modelOf(config), (std::vector<std::string>{"[Line01]", "kv:Mode=OFF"}));
    writeFile(file, "[Line01]\r\nMode\r\n");
    EXPECT_THROW(config.load(), Configuration::SyntaxError);
    EXPECT_EQ(modelOf(config), (std::vector<std::string>{"[Line01]", "kv:Mode=OFF"}));
    writeFile(file, "[Line02]\r\n");
    config.load();
    EXPECT_EQ(modelOf(config), (std::vector<std::string>{"[Line02]"}));
}

TEST_F(ConfigFileTest, ReadErrorFailsConstructionWithNothingLeftOpen)
{
    const std::size_t descriptors = openDescriptorCount();
    // A regular file that opens and locks, but whose first read fails (at address 0).
    EXPECT_THAT(failureOf([&] { C_ConfigFile("/proc/self/mem", 0x01, true, false); }),
                testing::HasSubstr("failed reading"));
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(ConfigFileTest, SaveAsWritesAnotherFileWhileTheObjectStaysBoundToItsOwn)
{
    const std::string copy = dir.path() + "/copy.ini";
    writeFile(copy, std::string(1000, ';'));
    C_ConfigFile config(file, 0x01, true, false);
    config.getSection("Line01", false).setValue("Mode", "R");
    config.saveAs(copy);
    EXPECT_EQ(readFile(copy), serialized(config));
    EXPECT_EQ(readFile(file), lines);
    EXPECT_EQ(otherOpen(0x03), refused());
    EXPECT_EQ(failureOf([&] { C_ConfigFile(copy, 0x03, false, false); }), "");
}

}  // namespace
