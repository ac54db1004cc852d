/*
 * Tests locking and stream behaviour of handle_lock, fileReader, fileUpdater, file_lock and
 * lockedFile on a temporary INI file, which SetUp fills with "[A]\r\n". otherLock probes the lock
 * that the code under test holds: it opens a second handle on the same file and tries a lock with
 * zero wait, returning "" or the refusal text. FileCallRecorder counts platform file calls made
 * within its scope, which lets tests check how many lock or reopen calls an operation made.
 */
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <ios>
#include <iterator>
#include <memory>
#include <string>

#include <fcntl.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "common/locked_file/fileReader.h"
#include "common/locked_file/fileUpdater.h"
#include "common/locked_file/lockedFile.h"
#include "common/log/log_test_support.h"
#include "support/TemporaryDirectory.h"
#include "common/win32_file_handle/file_lock.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"
#include "common/win32_file_handle/file_test_support.h"

using win32_file::file_lock;
using win32_file::handle_lock;
using win32_file::id;
using win32_file::time_out;
using call = platform::file_call_seam::call;

namespace {

class LockedFileTest : public testing::Test {
protected:
    void SetUp() override { writeFile(file, "[A]\r\n"); }

    // What a lock attempt on a handle of its own meets now: "" or the refusal.
    std::string otherLock(bool exclusive)
    {
        // The probe handle is created and locked inside the lambda, so it is released before
        // otherLock returns. failureOf turns any thrown error into its message.
        return failureOf([&] {
            handle_lock handle(id(file), true, false, true, exclusive, noLimit);
            lockOf(handle, exclusive, zero);
        });
    }

    std::string refused() const { return "File temporarily unavailable: File open failed 33 LockFile " + file; }

    TemporaryDirectory dir;
    const std::string file = dir.path() + "/a.ini";
};

TEST_F(LockedFileTest, TruncateCutsAtTheHandlePositionNotAtTheStreamBuffer)
{
    // Flushed, the 10 bytes have reached the handle and truncate cuts at 10. Unflushed, the handle
    // is still at 0 and the file becomes empty. In both cases the updater's destructor then writes
    // the buffered bytes.
    struct Case {
        bool flush;
        std::size_t lengthAfterTruncate;
    } cases[] = {{true, 10}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flush ? "flushed" : "not flushed");
        writeFile(file, std::string(100, 'x'));
        handle_lock handle(id(file), true, false, true, true, noLimit);
        {
            fileUpdater updater(handle, noLimit);
            updater.getStream() << "0123456789";
            if (c.flush)
                updater.getStream().flush();
            updater.truncate();
            EXPECT_EQ(readFile(file).size(), c.lengthAfterTruncate);
        }
        // The stream hands its buffered bytes to the handle when it goes.
        EXPECT_EQ(readFile(file), "0123456789");
    }
}

TEST_F(LockedFileTest, StreamHolderLocksUntilDestroyedWhileTheHandleStaysOpen)
{
    struct Case {
        const char* what;
        // Returning shared_ptr<void> lets a reader and an updater share one slot, and reset()
        // destroys either.
        std::function<std::shared_ptr<void>(handle_lock&)> hold;
        bool exclusive;
    } cases[] = {
        {"reader", [](handle_lock& h) { return std::make_shared<fileReader>(h, zero); }, false},
        {"updater", [](handle_lock& h) { return std::make_shared<fileUpdater>(h, zero); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handle_lock handle(id(file), true, false, true, c.exclusive, noLimit);
        std::shared_ptr<void> holder = c.hold(handle);
        {
            FileCallRecorder calls;
            // The exclusive attempt is refused, and with zero wait exactly one LockFile call is
            // made.
            EXPECT_EQ(otherLock(true), refused());
            EXPECT_EQ(calls.count(call::lockFile), 1);
        }
        // A shared attempt succeeds only beside a reader's shared lock.
        EXPECT_EQ(otherLock(false), c.exclusive ? refused() : "");
        holder.reset();
        // Destroying the holder releases the lock even though the handle stays open.
        EXPECT_EQ(otherLock(true), "");
    }
}

TEST_F(LockedFileTest, LockCoversTheFileAsItGrowsFromEmpty)
{
    // The file is empty when locked. After 10000 bytes are written, a shared attempt is still
    // refused, so the lock also covers bytes added later.
    writeFile(file, "");
    handle_lock handle(id(file), true, false, true, true, noLimit);
    {
        fileUpdater updater(handle, noLimit);
        updater.getStream() << std::string(10000, 'g') << std::flush;
        EXPECT_EQ(otherLock(false), refused());
    }
    handle_lock other(id(file), true, false, true, false, noLimit);
    fileReader reader(other, zero);
    const std::string text((std::istreambuf_iterator<char>(reader.getStream())), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(10000, 'g'));
}

TEST_F(LockedFileTest, StreamErrorThrowsAndKeepsTheLock)
{
    handle_lock handle(id(file), true, false, true, false, noLimit);
    fileReader reader(handle, noLimit);
    // Writing through a read-only handle throws ios_base::failure, and the reader's lock still
    // blocks an exclusive attempt afterwards.
    EXPECT_THROW(reader.getStream() << "written through a read handle" << std::flush, std::ios_base::failure);
    EXPECT_EQ(otherLock(true), refused());
}

TEST_F(LockedFileTest, FileLockFlagsChooseAccessLockAndTruncation)
{
    // Per the table, opening without a time-out always reopens once, and opening with one never
    // does. W gives an exclusive lock, and T empties the file only together with W. An exclusive
    // probe is refused in every case.
    const unsigned R = file_lock::read_flag, W = file_lock::write_flag, T = file_lock::truncate_flag;
    struct Case {
        unsigned flags;
        bool timeout;
        int reopens;  // the lock adds the access the open did not give
        bool exclusive;
        bool emptied;
    } cases[] = {
        {0, false, 1, false, false},     {R, false, 1, false, false},    {W, false, 1, true, false},
        {W | T, false, 1, true, true},   {T, false, 1, false, false},    {0, true, 1, false, false},
        {R, true, 0, false, false},      {W, true, 0, true, false},      {W | T, true, 0, true, true},
        {T | R, true, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + (c.timeout ? " with time-out" : ""));
        writeFile(file, "[A]\r\n");
        std::unique_ptr<file_lock> lock;
        {
            FileCallRecorder calls;
            lock = c.timeout ? std::make_unique<file_lock>(file, c.flags, boost::chrono::milliseconds(50))
                             : std::make_unique<file_lock>(file, c.flags);
            EXPECT_EQ(calls.count(call::reopenFile), c.reopens);
        }
        EXPECT_EQ(readFile(file), c.emptied ? "" : "[A]\r\n");
        EXPECT_EQ(otherLock(false), c.exclusive ? refused() : "");
        EXPECT_EQ(otherLock(true), refused());
    }
}

TEST_F(LockedFileTest, OnlyTheWriteFlagCreatesAMissingFile)
{
    const std::string missing = dir.path() + "/missing.ini";
    for (bool timeout : {false, true}) {
        // None of these flag values creates a missing file; each fails with CreateFile error 2,
        // with or without a time-out.
        for (unsigned flags : {0u, 1u, 0x10u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + (timeout ? " with time-out" : ""));
            EXPECT_EQ(failureOf([&] {
                          if (timeout)
                              file_lock(missing, flags, boost::chrono::milliseconds(0));
                          else
                              file_lock(missing, flags);
                      }),
                      "File open failed 2 CreateFile " + missing);
        }
        { lockedFile created(missing, file_lock::write_flag, boost::chrono::milliseconds(0)); }
        // The write flag created an empty file. Unlinking it makes the next loop start with the
        // file missing again.
        EXPECT_EQ(readFile(missing), "");
        ::unlink(missing.c_str());
    }
}

TEST_F(LockedFileTest, LockedFileReadsWritesAndCutsThroughItsStream)
{
    lockedFile locked(file, file_lock::write_flag);
    std::string first;
    // getline keeps the "\r", so the stream does not translate CRLF.
    std::getline(locked.getStream(), first);
    EXPECT_EQ(first, "[A]\r");
    // Seeking to 0 overwrites "[A]" with "[B]". The flush moves the handle to offset 3, so
    // truncate drops the trailing "\r\n".
    locked.getStream().seekp(0);
    locked.getStream() << "[B]" << std::flush;
    locked.truncate();
    EXPECT_EQ(readFile(file), "[B]");
}

TEST_F(LockedFileTest, ModificationTimeIsUtcToTheMicrosecond)
{
    // A non-UTC zone makes any local-time conversion shift the result by hours, so the test would
    // fail.
    ScopedEnv zone("TZ", "EST5EDT");
    ::tzset();
    timespec times[2];
    // UTIME_OMIT leaves the access time alone. The 123456789 ns are expected back cut to 123456
    // µs.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = 1614834367;  // 2021-03-04 05:06:07 UTC
    times[1].tv_nsec = 123456789;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const lockedFile locked(file, 0);
    EXPECT_EQ(locked.getFileModificationTime(), boost::posix_time::time_from_string("2021-03-04 05:06:07.123456"));
}

}  // namespace
