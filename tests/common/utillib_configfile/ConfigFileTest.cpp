#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CfgFileTestSupport.h"
#include "support/ForkedChild.h"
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
    const std::string shorter =
        "; recorder\r\n[Line01]\r\nMode=R\r\nChannelName=One\r\n\r\n[Line02]\r\nMode=OFF\r\nChannelName=Two\r\n";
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

// A save that makes the file longer gets the room first: without it the save fails
// with the file as it was, still locked, and a later save with room goes through.
TEST_F(ConfigFileTest, SaveWithoutRoomToGrowLeavesTheFileAsItWasAndKeepsTheLock)
{
    C_ConfigFile config(file, 0x03, true, false);
    config.getSection("Line02", false).setValue("ChannelName", std::string(5000, 'c'));
    std::string failure;
    {
        FileSizeLimit limit(lines.size() + 100);
        failure = failureOf([&] { config.save(); });
    }
    EXPECT_EQ(failure, "File write failed: There is not enough space on the disk.");
    EXPECT_EQ(readFile(file), lines);
    EXPECT_EQ(otherOpen(0x01), refused());

    config.save();
    EXPECT_EQ(readFile(file), serialized(config));
}

// Where /proc is not mounted the file still opens, loads and saves.
TEST_F(ConfigFileTest, WithoutProcTheFileOpensAndSaves)
{
    const std::string outcome = inChildProcessWithoutProc([&] {
        C_ConfigFile config(file, 0x03, true, false);
        config.getSection("Line01", false).setValue("Mode", "OFF");
        config.save();
        return config.getSection("Line02", true).getValue("ChannelName") + ": " + readFile(file);
    });
    if (outcome.rfind(noNamespaceWithoutProc(), 0) == 0)
        GTEST_SKIP() << outcome;
    std::string saved = lines;
    saved.replace(saved.find("RECORD_ALWAYS"), 13, "OFF");
    EXPECT_EQ(outcome, "Two: " + saved);
}

class ConfigFileOnItsOwnFileSystemTest : public ConfigFileTest {
protected:
    // Runs the body in a process of its own that alone sees a new file system of the
    // type given mounted on the test's directory.
    std::string onItsOwnFileSystem(const char* type, const char* options, const std::function<std::string()>& body)
    {
        return mountedBy(type, [&] { return ::mount("quorvel-test", dir.path().c_str(), type, 0, options) == 0; },
                         body);
    }

    // The same with an ext4 file system of 8 MiB made in a file and mounted through a
    // loop device.
    std::string onExt4(const std::function<std::string()>& body)
    {
        TemporaryDirectory images;
        const std::string image = images.path() + "/ext4.img";
        const std::string make = "truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1";
        const std::string mount = "mount -o loop " + image + " " + dir.path() + " 2>/dev/null";
        return mountedBy("ext4", [&] { return std::system(make.c_str()) == 0 && std::system(mount.c_str()) == 0; },
                         body);
    }

    std::string mountedBy(const char* type, const std::function<bool()>& mountIt,
                          const std::function<std::string()>& body)
    {
        const std::string outcome = inChildProcess([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !mountIt())
                return std::string("no mount: ") + std::strerror(errno);
            return body();
        });
        if (outcome.rfind("no mount: ", 0) == 0)
            skipped = "cannot mount a " + std::string(type) + " here: " + outcome;
        return outcome;
    }

    // Writes a filler file until the disk is full, then gives back the bytes to leave.
    void fillTheDisk(off_t leave = 0)
    {
        const int filler = ::open((dir.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(1024, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        const off_t size = ::lseek(filler, 0, SEEK_END);
        if (leave > 0 && ::ftruncate(filler, size > leave ? size - leave : 0) != 0)
            throw std::runtime_error("cannot cut the filler");
        ::fsync(filler);
        ::close(filler);
    }

    // "[Line01]" to "[Line80]", each with its mode and channel name.
    static std::string eightyLines()
    {
        std::string text;
        char name[16];
        for (int line = 1; line <= 80; ++line) {
            std::snprintf(name, sizeof(name), "Line%02d", line);
            text += std::string("[") + name + "]\r\nMode=RECORD\r\nChannelName=Channel " + (name + 4) + "\r\n";
        }
        return text;
    }

    // What a save that makes Line01's mode longer (by 1,200 bytes) throws, and whether
    // the file then holds what was saved, or what it held before.
    std::string saveALongerMode(std::size_t longer = 1200)
    {
        const std::string before = readFile(file);
        C_ConfigFile config(file, 0x03, true, false);
        config.getSection("Line01", false).setValue("Mode", "RECORD" + std::string(longer, 'X'));
        const std::string failure = failureOf([&] { config.save(); });
        const std::string after = readFile(file);
        return (failure.empty() ? "Saved." : failure) + (after == before                ? " The file is as it was."
                                                         : after == serialized(config) ? " The file holds it."
                                                                                       : " The file changed.");
    }

    std::string skipped;
};

// The Windows directory on a full disk, where the file's last page has no room for the
// longer content.
TEST_F(ConfigFileOnItsOwnFileSystemTest, SaveOnAFullDiskLeavesTheFileAsItWas)
{
    const std::string outcome = onItsOwnFileSystem("tmpfs", "size=64k", [&] {
        writeFile(file, eightyLines());
        fillTheDisk();
        return saveALongerMode();
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(outcome, "File write failed: There is not enough space on the disk. The file is as it was.");
}

// On ext4 the room that a refused longer save took past the end of the file before the
// disk ran full is given back, and the file keeps its length, bytes and time of change.
TEST_F(ConfigFileOnItsOwnFileSystemTest, SaveOnAFullExt4DiskGivesBackTheRoomItTook)
{
    const std::string outcome = onExt4([&] {
        writeFile(file, eightyLines());
        fillTheDisk(8192);
        struct stat before;
        struct statvfs disk;
        if (::stat(file.c_str(), &before) != 0 || ::statvfs(dir.path().c_str(), &disk) != 0)
            return std::string("no stat");
        const unsigned long freeBefore = disk.f_bfree;
        const std::string saved = saveALongerMode(64 * 1024);
        struct stat after;
        if (::stat(file.c_str(), &after) != 0 || ::statvfs(dir.path().c_str(), &disk) != 0)
            return std::string("no stat");
        return saved + " Blocks taken: " + std::to_string(freeBefore - disk.f_bfree) + ", " +
               std::to_string(after.st_blocks - before.st_blocks) + " by the file." +
               (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
                    ? " Same time."
                    : " Another time.");
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(outcome, "File write failed: There is not enough space on the disk. The file is as it was. Blocks "
                       "taken: 0, 0 by the file. Same time.");
}

// A file system that keeps no room past the end of a file (ramfs) saves a longer content
// all the same.
TEST_F(ConfigFileOnItsOwnFileSystemTest, SaveWhereNoRoomIsKeptPastTheEndGrowsTheFile)
{
    const std::string outcome = onItsOwnFileSystem("ramfs", "", [&] {
        writeFile(file, eightyLines());
        return saveALongerMode();
    });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(outcome, "Saved. The file holds it.");
}

// A save that fails part way leaves in the file what reached it before the failure, and
// the object writes nothing after it: neither its destructor nor a load puts bytes
// still held somewhere at a wrong offset. The next save makes the file exact. (A file
// size limit below the old length, set once the room was checked, fails the write of a
// shorter content part way.)
TEST_F(ConfigFileTest, FailedSaveLeavesWhatItWroteAndNothingFollowsIt)
{
    std::string before = "[Line01]\r\nMode=LONGER_MODE\r\n";
    for (int i = 1; i <= 400; ++i)
        before += "; padding line " + std::to_string(i) + "\r\n";
    before += "[Line02]\r\nMode=B\r\n";
    // The end of the fourth padding line of the new content.
    const std::size_t limit = 90;
    for (bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "object destroyed" : "file loaded again");
        writeFile(file, before);
        auto config = std::make_unique<C_ConfigFile>(file, 0x03, true, false);
        config->getSection("Line01", false).setValue("Mode", "A");
        const std::string wanted = serialized(*config);
        std::string failure;
        {
            std::unique_ptr<FileSizeLimit> limited;
            FileCallRecorder calls;
            calls.onCall(call::writeFile, [&](int) { limited = std::make_unique<FileSizeLimit>(limit); });
            failure = failureOf([&] { config->save(); });
        }
        EXPECT_NE(failure, "");
        // New bytes up to the limit, the old ones after it: nothing was cut.
        const std::string left = wanted.substr(0, limit) + before.substr(limit);
        EXPECT_EQ(readFile(file), left);
        if (destroyed) {
            config.reset();
            EXPECT_EQ(readFile(file), left);
            continue;
        }
        // The seam at the limit cut a padding line: what the failure left does not
        // parse, and the snapshot keeps what the save wanted to write.
        EXPECT_EQ(failureOf([&] { config->load(); }), "Syntax error. Key-value pair format violated: \"g line 4\"");
        EXPECT_EQ(readFile(file), left);
        config->save();
        EXPECT_EQ(readFile(file), wanted);
    }
}

// Only what differs is written. The file may not grow past its first bytes, so a save
// that touched anything beyond the change would fail, with the file as it was; the same
// value length keeps the write to the value itself, another length rewrites from there
// to the end.
TEST_F(ConfigFileTest, SaveWritesOnlyFromTheFirstToTheLastChangedByte)
{
    const std::string content = lines;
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
        EXPECT_EQ(readFile(file), c.saved ? serialized(config) : content);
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

// Another process replaces the file by a rename, or removes it, while this one holds
// it open: Linux allows both under an open handle, which Windows refuses.
class ConfigFileReplacedTest : public ConfigFileTest {
protected:
    const std::string replacement = "[Line01]\r\nMode=REPLACED\r\n";

    void replace(bool rename)
    {
        if (rename) {
            const std::string next = dir.path() + "/wendrel.ini.new";
            writeFile(next, replacement);
            ChildProcess mv("/bin/mv", {next, file});
            EXPECT_EQ(mv.wait(), 0);
        } else {
            ChildProcess rm("/bin/rm", {file});
            EXPECT_EQ(rm.wait(), 0);
        }
    }
};

// Between the open and the lock: once locked, the object finds that the path names
// another file, or none, and opens what the path names now.
TEST_F(ConfigFileReplacedTest, FileReplacedBeforeTheLockIsOpenedAnew)
{
    struct Case {
        bool rename;
        unsigned flags;
        std::string failure;
        std::size_t sections;
    } cases[] = {
        {true, 0x01, "", 1},
        {true, 0x03, "", 1},
        {false, 0x01, "File open failed 2 CreateFile " + file, 0},
        {false, 0x03, "", 0},  // created anew, as if removed before the open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rename ? "renamed over" : "removed") + ", flags " + std::to_string(c.flags));
        writeFile(file, lines);
        FileCallRecorder calls;
        calls.onCall(call::lockFile, [&](int number) {
            if (number == 1)
                replace(c.rename);
        });
        std::unique_ptr<C_ConfigFile> config;
        EXPECT_EQ(failureOf([&] { config = std::make_unique<C_ConfigFile>(file, c.flags, true, false); }), c.failure);
        if (!config)
            continue;
        EXPECT_EQ(config->sectionCount(), c.sections);
        if (c.sections > 0) {
            EXPECT_EQ(config->getSection("Line01", false).getValue("Mode"), "REPLACED");
        }
        if (c.flags == 0x03) {
            config->getSection("Line07", true).setValue("Mode", "SAVED");
            config->save();
            EXPECT_EQ(readFile(file), serialized(*config));
        }
        EXPECT_EQ(otherOpen(0x03), refused());
    }
}

// A recording application may keep its INI file behind a symbolic link: the path still
// names the file locked, so it is opened and locked once, and saved through.
TEST_F(ConfigFileReplacedTest, FileBehindASymbolicLinkIsNoReplacedFile)
{
    const std::string link = dir.path() + "/link.ini";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    for (unsigned flags : {0x01u, 0x03u}) {
        SCOPED_TRACE(flags);
        FileCallRecorder calls;
        calls.onCall(call::lockFile, [](int number) {
            if (number > 1)
                throw std::runtime_error("locked again");
        });
        C_ConfigFile config(link, flags, true, false);
        EXPECT_EQ(calls.count(call::createFile), 1);
        if (flags == 0x03) {
            config.getSection("Line01", false).setValue("Mode", "LINKED");
            EXPECT_EQ(failureOf([&] { config.save(); }), "");
            EXPECT_EQ(readFile(file), serialized(config));
        }
    }
}

// After the lock: the path no longer names the file locked, so the save writes nothing
// and fails, and a caller never takes it for done. The file at the path is left alone,
// and so is the locked file where another program renamed it away to keep it.
TEST_F(ConfigFileReplacedTest, SaveIntoAFileReplacedUnderTheLockFailsWithoutWriting)
{
    const std::string kept = dir.path() + "/wendrel.bak";
    const struct {
        const char* how;
        std::function<void()> replaceFile;
        bool fileAtPath;
    } cases[] = {
        {"renamed over", [&] { replace(true); }, true},
        {"removed", [&] { replace(false); }, false},
        {"renamed away, a new file made",
         [&] {
             ChildProcess mv("/bin/mv", {file, kept});
             EXPECT_EQ(mv.wait(), 0);
             writeFile(file, replacement);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        writeFile(file, lines);
        C_ConfigFile config(file, 0x03, true, false);
        c.replaceFile();
        config.getSection("Line01", false).setValue("Mode", "SWITCHED");
        EXPECT_EQ(failureOf([&] { config.save(); }), "File replaced while it was saved");
        if (c.fileAtPath) {
            EXPECT_EQ(readFile(file), replacement);
        } else {
            EXPECT_THROW(readFile(file), std::runtime_error);
        }
    }
    EXPECT_EQ(readFile(kept), lines);
}

// saveAs onto the object's own file, however the path is spelt, saves as save does and
// never waits for the object's own lock.
TEST_F(ConfigFileTest, SaveAsOntoItsOwnFileSavesWithoutWaitingForItself)
{
    ASSERT_EQ(::link(file.c_str(), (dir.path() + "/hard.ini").c_str()), 0);
    ASSERT_EQ(::symlink(file.c_str(), (dir.path() + "/soft.ini").c_str()), 0);
    for (const std::string& spelling : {file, dir.path() + "/./wendrel.ini", dir.path() + "/hard.ini",
                                        dir.path() + "/soft.ini"}) {
        for (unsigned flags : {0x01u, 0x03u}) {
            SCOPED_TRACE(spelling + ", flags " + std::to_string(flags));
            writeFile(file, lines);
            C_ConfigFile config(file, flags, true, false);
            config.getSection("Line01", false).setValue("Mode", "R");
            BackoffRecorder backoff;
            backoff.atStep(1, [] { throw std::runtime_error("waited for a lock"); });
            if (flags == 0x03) {
                EXPECT_EQ(failureOf([&] { config.saveAs(spelling); }), "");
                EXPECT_EQ(readFile(file), serialized(config));
            } else {
                EXPECT_EQ(failureOf([&] { config.saveAs(spelling); }), "INI file not opened for writing");
                EXPECT_EQ(readFile(file), lines);
            }
            EXPECT_EQ(otherOpen(0x01), flags == 0x03 ? refused() : "");
        }
    }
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
