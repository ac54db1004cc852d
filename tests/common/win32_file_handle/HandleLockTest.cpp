/*
 * Tests handle_lock on a POSIX platform: which open errors throw at once, how missing files are
 * created, how anything that is not a regular file is refused without being opened, how symbolic
 * links are followed, and what access the descriptor carries. It also covers upgrade and downgrade
 * reopens, the temporary clearing of read-only bits for a write open, and state::getValue.
 * Descriptors are inspected directly with fcntl and fstat. FileCallRecorder injects refusals and
 * counts platform calls, and openDescriptorCount detects leaked descriptors. One test runs the
 * FILE_LOCK_HOLDER helper as a separate process so that it can drop root's rights.
 */
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ForkedChild.h"
#include "support/NotRegularFiles.h"
#include "support/TemporaryDirectory.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/state.h"
#include "file_test_support.h"

using win32_file::handle_lock;
using win32_file::id;
using win32_file::time_out;
using call = platform::file_call_seam::call;

#ifndef FILE_LOCK_HOLDER
#error "FILE_LOCK_HOLDER names the helper program"
#endif

namespace {

// "path" for a handle without access, else "read" or "read write".
std::string accessOf(int fd)
{
    // A negative result means fd is not an open descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return "closed";
    // Checked before the access mode: an O_PATH descriptor reports O_RDONLY in its O_ACCMODE bits,
    // since O_RDONLY is 0, and would otherwise read as "read".
    if ((flags & O_PATH) != 0)
        return "path";
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return "read";
    case O_RDWR:
        return "read write";
    default:
        // The remaining mode is O_WRONLY.
        return "write";
    }
}

ino_t inodeOf(int fd)
{
    struct stat status;
    // 0 when fstat fails.
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

mode_t currentUmask()
{
    // umask can be read only by setting it, so it is set to 0 and then restored.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class HandleLockTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    TemporaryDirectory dir;
};

TEST_F(HandleLockTest, FatalOpenErrorsThrowAtOnceWhateverTheTimeOut)
{
    writeFile(path("existing.ini"), "[A]\r\n");
    struct Case {
        const char* what;
        std::string file;
        bool open, create, read, write;
        int code;
        // For example, a missing file opened for writing is refused once, its attributes are
        // looked at, and it is tried once more: 2 attempts.
        int attempts;  // a write open tries once more after looking at the attributes
    } cases[] = {
        {"missing file, read", path("missing.ini"), true, false, true, false, 2, 1},
        {"missing file, write", path("missing.ini"), true, false, true, true, 2, 2},
        {"missing file, no access", path("missing.ini"), true, false, false, false, 2, 1},
        {"existing file, create new", path("existing.ini"), false, true, true, true, 80, 1},
        {"no disposition", path("existing.ini"), false, false, true, false, 87, 1},
        {"path through a file", path("existing.ini") + "/x", true, false, true, false, 3, 1},
    };
    for (const Case& c : cases) {
        // Fatal errors must throw on the first failure under every time-out, including no limit,
        // and with no backoff step.
        for (const time_out& timeout : {noLimit, zero, time_out(boost::chrono::milliseconds(50))}) {
            SCOPED_TRACE(std::string(c.what) + (timeout ? ", time-out" : ", no time-out"));
            const std::size_t descriptors = openDescriptorCount();
            FileCallRecorder calls;
            BackoffRecorder backoff;
            EXPECT_EQ(failureOf([&] { handle_lock(id(c.file), c.open, c.create, c.read, c.write, timeout); }),
                      "File open failed " + std::to_string(c.code) + " CreateFile " + c.file);
            EXPECT_EQ(calls.count(call::createFile), c.attempts);
            EXPECT_TRUE(backoff.steps().empty());
            EXPECT_EQ(openDescriptorCount(), descriptors);
        }
    }
    // The failed create-new left the existing file's contents as they were.
    EXPECT_EQ(readFile(path("existing.ini")), "[A]\r\n");
}

TEST_F(HandleLockTest, CreatesAMissingFileEmptyAndKeepsAnExistingOne)
{
    struct Case {
        bool open, create, read, write;
    } cases[] = {
        {true, true, false, false}, {true, true, true, false}, {true, true, true, true},
        {false, true, false, false}, {false, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Each case gets a new name, so the file never exists beforehand.
        const std::string file = path("new" + std::to_string(n++) + ".ini");
        { handle_lock handle(id(file), c.open, c.create, c.read, c.write, zero); }
        EXPECT_EQ(readFile(file), "");
        // A created file gets mode 0644 minus the process umask.
        EXPECT_EQ(fileMode(file), 0644u & ~currentUmask());
    }

    writeFile(path("kept.ini"), "[Kept]\r\n");
    { handle_lock handle(id(path("kept.ini")), true, true, true, true, zero); }
    EXPECT_EQ(readFile(path("kept.ini")), "[Kept]\r\n");
}

// The accesses a refused file is tried with.
const struct Access {
    const char* what;
    bool create, read, write;
    int attempts;  // a write open tries once more after looking at the attributes
} accesses[] = {
    {"read", false, true, false, 1},
    {"read write, created when missing", true, true, true, 2},
    {"no access", false, false, false, 1},
};

TEST_F(HandleLockTest, WhatIsNotARegularFileIsRefusedWithoutBlocking)
{
    for (const NotRegularFile& file : makeNotRegularFiles(dir.path())) {
        for (const Access& a : accesses) {
            SCOPED_TRACE(std::string(file.what) + ", " + a.what);
            const std::size_t descriptors = openDescriptorCount();
            // released() reports whether something opened the FIFO for reading, which would show
            // that the open blocked on it.
            FifoReleaser releaser(file.path);
            FileCallRecorder calls;
            EXPECT_EQ(failureOf([&] { handle_lock(id(file.path), true, a.create, a.read, a.write, noLimit); }),
                      "File open failed 5 CreateFile " + file.path);
            // Write access takes one more attempt after the attribute check, as listed in
            // accesses.
            EXPECT_EQ(calls.count(call::createFile), a.attempts);
            EXPECT_FALSE(releaser.released()) << "the open blocked";
            EXPECT_EQ(openDescriptorCount(), descriptors);
        }
    }
}

// A refused file is never opened. A daemon is a session leader without a controlling
// terminal: a terminal that it opened (here behind a link at the file's name) would
// become its controlling terminal, and a Ctrl-C typed there would end it. A writer
// waiting at a FIFO would be released, to die of SIGPIPE.
TEST_F(HandleLockTest, ARefusedFileIsNeverOpened)
{
    PseudoTerminal terminal;
    const std::string link = path("wendrel.ini");
    ASSERT_EQ(::symlink(terminal.path().c_str(), link.c_str()), 0);
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const Access& a : accesses) {
        SCOPED_TRACE(a.what);
        // Runs in a child process because setsid there makes it a session leader with no
        // controlling terminal, the daemon's situation, without affecting the test process.
        EXPECT_EQ(inChildProcess([&] {
                      if (::setsid() < 0)
                          return std::string("setsid failed");
                      const std::string failure =
                          failureOf([&] { handle_lock(id(link), true, a.create, a.read, a.write, noLimit); });
                      return failure + ", controlling terminal " + std::to_string(controllingTerminal());
                  }),
                  "File open failed 5 CreateFile " + link + ", controlling terminal 0");

        // The writer is blocked in its open of the FIFO until a reader opens it. If it is still
        // waiting afterwards, handle_lock never opened the FIFO.
        BlockedFifoWriter writer(fifo);
        ASSERT_TRUE(writer.reachesItsOpen());
        EXPECT_EQ(failureOf([&] { handle_lock(id(fifo), true, a.create, a.read, a.write, noLimit); }),
                  "File open failed 5 CreateFile " + fifo);
        EXPECT_TRUE(writer.waitsInOpen()) << "the writer was released";
    }
}

TEST_F(HandleLockTest, AMissingFileIsNeverCreatedThroughASymbolicLink)
{
    // A link at the name whose target is missing: creating would make the target.
    ASSERT_EQ(::symlink(path("target.ini").c_str(), path("dangling.ini").c_str()), 0);
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "open always" : "create new");
        EXPECT_EQ(failureOf([&] { handle_lock(id(path("dangling.ini")), open, true, true, true, noLimit); }),
                  "File open failed " + std::to_string(open ? 5 : 80) + " CreateFile " + path("dangling.ini"));
        EXPECT_NE(::access(path("target.ini").c_str(), F_OK), 0) << "the link's target was created";
    }

    // An existing file is still reached through a link.
    writeFile(path("target.ini"), "[A]\r\n");
    {
        handle_lock handle(id(path("dangling.ini")), true, true, true, true, noLimit);
        struct stat target;
        ASSERT_EQ(::stat(path("target.ini").c_str(), &target), 0);
        // The same inode as the target shows that the handle reached the target through the link.
        EXPECT_EQ(inodeOf(handle.get()), target.st_ino);
    }
    EXPECT_EQ(readFile(path("target.ini")), "[A]\r\n");
}

TEST_F(HandleLockTest, HandleCarriesTheAccessAsked)
{
    writeFile(path("a.ini"), "[A]\r\n");
    struct Case {
        bool read, write;
        bool readable, writable;
        const char* access;
    } cases[] = {
        {false, false, false, false, "path"},
        {true, false, true, false, "read"},
        {false, true, true, true, "read write"},
        {true, true, true, true, "read write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        handle_lock handle(id(path("a.ini")), true, false, c.read, c.write, noLimit);
        EXPECT_EQ(handle.is_readable(), c.readable);
        EXPECT_EQ(handle.is_writable(), c.writable);
        EXPECT_EQ(accessOf(handle.get()), c.access);
    }
}

TEST_F(HandleLockTest, UpgradeReopensOnlyForMissingAccessAndDowngradeDropsAll)
{
    writeFile(path("a.ini"), "[A]\r\n");
    // Starts with a path-only handle, so each step's access comes from reopens.
    handle_lock handle(id(path("a.ini")), true, false, false, false, noLimit);
    const ino_t file = inodeOf(handle.get());
    FileCallRecorder calls;

    struct Step {
        const char* what;
        std::function<void()> act;
        // For example, the second read upgrade finds read access already present and makes no
        // reopen, so the total stays at 1.
        int reopens;  // in total so far
        const char* access;
    } steps[] = {
        {"upgrade to read", [&] { handle.upgrade(true, false, noLimit); }, 1, "read"},
        {"read again", [&] { handle.upgrade(true, false, noLimit); }, 1, "read"},
        {"nothing asked", [&] { handle.upgrade(false, false, noLimit); }, 1, "read"},
        {"upgrade to write", [&] { handle.upgrade(true, true, zero); }, 2, "read write"},
        {"read after write", [&] { handle.upgrade(true, false, zero); }, 2, "read write"},
        {"downgrade", [&] { handle.downgrade(); }, 3, "path"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(calls.count(call::reopenFile), step.reopens);
        EXPECT_EQ(accessOf(handle.get()), step.access);
        EXPECT_EQ(handle.is_readable(), std::string(step.access) != "path");
        EXPECT_EQ(handle.is_writable(), std::string(step.access) == "read write");
        // An unchanged inode shows that each reopen reaches the same file, not whatever is at the
        // name now. No CreateFile call shows that none of them reopens by path.
        EXPECT_EQ(inodeOf(handle.get()), file);
    }
    EXPECT_EQ(calls.count(call::createFile), 0);
}

TEST_F(HandleLockTest, RefusedReopenLeavesTheOldHandleAsItWas)
{
    writeFile(path("a.ini"), "[A]\r\n");
    struct Case {
        platform::DWORD refusal;
        time_out timeout;
        std::string failure;
    } cases[] = {
        {5, noLimit, "File open failed 5 NtCreateFile " + path("a.ini")},
        {33, zero, "File temporarily unavailable: File open failed 33 NtCreateFile " + path("a.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        handle_lock handle(id(path("a.ini")), true, false, true, false, noLimit);
        const int before = handle.get();
        FileCallRecorder calls;
        calls.refuse(call::reopenFile, c.refusal);
        EXPECT_EQ(failureOf([&] { handle.upgrade(true, true, c.timeout); }), c.failure);
        // The first refusal of a write reopen only leads to the attribute check.
        EXPECT_EQ(calls.count(call::reopenFile), 2);
        EXPECT_EQ(handle.get(), before);
        EXPECT_EQ(accessOf(handle.get()), "read");
        EXPECT_TRUE(handle.is_readable());
        EXPECT_FALSE(handle.is_writable());
    }
}

TEST_F(HandleLockTest, DowngradeFallsBackToAnOpenByPath)
{
    writeFile(path("a.ini"), "[A]\r\n");
    handle_lock handle(id(path("a.ini")), true, false, true, true, noLimit);
    FileCallRecorder calls;
    // A refused downgrade reopen falls back to a single open by path through CreateFile.
    calls.refuse(call::reopenFile, 5);
    handle.downgrade();
    EXPECT_EQ(calls.count(call::reopenFile), 1);
    EXPECT_EQ(calls.count(call::createFile), 1);
    EXPECT_EQ(accessOf(handle.get()), "path");
}

TEST_F(HandleLockTest, FailedOpenByPathLeavesNoHandleToCloseTwice)
{
    writeFile(path("a.ini"), "[A]\r\n");
    const std::size_t descriptors = openDescriptorCount();
    int other = -1;
    {
        handle_lock handle(id(path("a.ini")), true, false, true, false, noLimit);
        FileCallRecorder calls;
        calls.refuse(call::reopenFile, 5);
        ::unlink(path("a.ini").c_str());
        EXPECT_EQ(failureOf([&] { handle.downgrade(); }), "File open failed 2 CreateFile " + path("a.ini"));
        // The number of the closed handle is free again and goes to the next open.
        other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // Still readable after the handle's destructor, so the destructor did not close the freed
    // number a second time.
    EXPECT_EQ(accessOf(other), "read");
    ::close(other);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(HandleLockTest, WriteOpenClearsReadOnlyWhileItWaitsAndPutsTheBitsBack)
{
    struct Case {
        time_out timeout;
        // Mode seen at each CreateFile attempt. The first is refused as read-only as it stands,
        // then the owner's write bit (0200) is added while the open waits, for example 0550
        // becomes 0750. With no limit, three refusals and one success make four attempts. With a
        // zero time-out, the attempt after the attribute check is the last.
        std::vector<std::string> modesAtAttempts;
        std::string failure;
    } cases[] = {
        {noLimit, {"550", "750", "750", "750"}, ""},
        {zero, {"550", "750"}, "File temporarily unavailable: File open failed 32 CreateFile " + path("ro.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // Each case starts from a new file because the previous case unlinks it.
        writeFile(path("ro.ini"), "[A]\r\n");
        ::chmod(path("ro.ini").c_str(), 0550);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        std::vector<std::string> modes;
        calls.refuse(call::createFile, 32, 3);
        calls.onCall(call::createFile, [&](int) {
            char text[8];
            // The mode in octal fits in 8 bytes.
            std::snprintf(text, sizeof(text), "%o", fileMode(path("ro.ini")));
            modes.push_back(text);
        });
        EXPECT_EQ(failureOf([&] { handle_lock(id(path("ro.ini")), true, false, true, true, c.timeout); }), c.failure);
        EXPECT_EQ(modes, c.modesAtAttempts);
        // After success or failure, the original bits are restored.
        EXPECT_EQ(fileMode(path("ro.ini")), 0550u);
        ::unlink(path("ro.ini").c_str());
    }
}

TEST_F(HandleLockTest, AttributesAreLeftAloneUnlessAWriteOpenMeetsReadOnly)
{
    struct Case {
        const char* what;
        unsigned mode;
        bool write;
    } cases[] = {
        {"read-only file opened for reading", 0444, false},
        {"writable file opened for writing", 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("a.ini"), "[A]\r\n");
        ::chmod(path("a.ini").c_str(), c.mode);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        calls.refuse(call::createFile, 32, 2);
        { handle_lock handle(id(path("a.ini")), true, false, true, c.write, noLimit); }
        // Two refusals and one success. No setFileAttributes call shows that the read-only step
        // was not taken.
        EXPECT_EQ(calls.count(call::createFile), 3);
        EXPECT_EQ(calls.count(call::setFileAttributes), 0);
        EXPECT_EQ(fileMode(path("a.ini")), c.mode);
        ::unlink(path("a.ini").c_str());
    }
}

// A write open refused for what stands at the name (here a FIFO, a directory, a FIFO
// behind a link) takes no read-only step: that is for a regular file only, and the
// refused one keeps its mode and time of change.
TEST_F(HandleLockTest, ReadOnlyNonFileIsRefusedWithItsAttributesUntouched)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(path("directory").c_str(), 0555), 0);
    // Set again explicitly because the umask may have reduced the modes given to mkfifo and mkdir.
    ASSERT_EQ(::chmod(path("fifo").c_str(), 0444) | ::chmod(path("directory").c_str(), 0555), 0);
    ASSERT_EQ(::symlink(path("fifo").c_str(), path("link").c_str()), 0);
    for (const char* name : {"fifo", "directory", "link"}) {
        SCOPED_TRACE(name);
        // Taken before the open so that it can be compared afterwards.
        const unsigned mode = fileMode(path(name));
        FileCallRecorder calls;
        EXPECT_EQ(failureOf([&] { handle_lock(id(path(name)), true, false, true, true, noLimit); }),
                  "File open failed 5 CreateFile " + path(name));
        EXPECT_EQ(calls.count(call::setFileAttributes), 0);
        EXPECT_EQ(fileMode(path(name)), mode);
    }
}

// Root passes any permission check, so the refusal comes from a user without its rights.
TEST_F(HandleLockTest, ReadOnlyFileOpensForWritingAtTheSecondAttemptAndStaysReadOnly)
{
    // Made writable by everyone so that the helper, once it runs without root's rights, can work
    // in the directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ChildProcess helper(FILE_LOCK_HOLDER, {"write-readonly", dir.path()});
    const std::string outcome = helper.readLine();
    // The helper reports this when it cannot drop root, and the test cannot run.
    if (outcome == "cannot give up root's rights")
        GTEST_SKIP() << outcome;
    // The helper reports two attempts, the modes seen at them, a successful write, and the mode
    // restored to 0444.
    EXPECT_EQ(outcome, "attempts=2 modes=0444,0644 written=yes after=0444");
    EXPECT_EQ(helper.wait(), 0);
}

TEST_F(HandleLockTest, StateValueIsTheLastWriteTimeOnceTheClockHasPassedIt)
{
    // File-time values count 100 ns units, so one second is 10,000,000 units, and 10 ms is
    // 100,000.
    const std::uint64_t second = 10000000;
    const std::uint64_t now = platform::getSystemTimeAsFileTime();
    struct Case {
        const char* what;
        std::uint64_t written;
        std::uint64_t margin;  // how far the clock must have passed it
    } cases[] = {
        // The last even second: the clock passes it by 2 s only while the call waits.
        {"even second just now", now / (2 * second) * 2 * second, 2 * second},
        {"whole 10 ms just now", now / 100000 * 100000 + (now / 100000 % 200 == 0 ? 100000 : 0), 100000},
        {"odd time just now", now / 100000 * 100000 + 1234, 0},
    };
    writeFile(path("a.ini"), "[A]\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Subtracts the offset between the file-time epoch and the Unix epoch, giving the value in
        // Unix-based 100 ns units.
        const std::uint64_t unixUnits = c.written - 11644473600ULL * second;
        timespec times[2];
        // UTIME_OMIT leaves the access time alone; only the modification time is set.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(unixUnits / second);
        // The remainder in 100 ns units times 100 gives nanoseconds, for example 1,234 units
        // become 123,400 ns.
        times[1].tv_nsec = static_cast<long>(unixUnits % second * 100);
        ASSERT_EQ(::utimensat(AT_FDCWD, path("a.ini").c_str(), times, 0), 0);
        handle_lock handle(id(path("a.ini")), true, false, false, false, noLimit);
        EXPECT_EQ(win32_file::state::getValue(handle), c.written);
        // Confirms that the clock has passed the written time by more than the case's margin, the
        // condition under which getValue reports the last write time.
        EXPECT_GT(platform::getSystemTimeAsFileTime(), c.written + c.margin);
    }
}

}  // namespace
