/*
 * Tests platform::getFileAttributes and platform::setFileAttributes on POSIX files. The read-only
 * attribute stands for the write bits of the mode, and setting attributes on a name that now holds
 * a different object must leave that object untouched. The helpers create a small file with an
 * exact mode, stat a path, and wait until the coarse clock has passed a file's ctime. The second
 * test relies on that wait so that any chmod, even one to the same mode, would show up as a new
 * ctime.
 */
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/TemporaryDirectory.h"

namespace {

using platform::FileAttributes;

// The result of stat is ignored; if the call fails, the zeroed struct is returned.
struct stat statOf(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// ASSERT inside a void helper returns only from the helper, and the calling test goes on with the
// failure recorded.
void makeFile(const std::string& path, mode_t mode)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[Line01]\r\nMode=REC\r\n", file);
    std::fclose(file);
    // chmod sets the mode exactly; the mode used by fopen's create would have the umask applied.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Until the coarse clock that stamps a change of the file has passed its last one, so
// that a change made now would show in its time of change.
void passChangeTime(const std::string& path)
{
    // The loop ends only once the coarse clock is strictly past st_ctim. For example, with a ctime
    // of 100.004 s and a clock still at 100.004 s, it sleeps 1 ms and checks again until the clock
    // has moved on.
    const struct stat status = statOf(path);
    for (;;) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > status.st_ctim.tv_sec ||
            (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(FileAttributesTest, ReadOnlyIsClearedAndPutBackOnTheFileItWasReadFrom)
{
    TemporaryDirectory dir;
    const std::string path = dir.path() + "/wendrel.ini";
    makeFile(path, 0444);
    // A 0444 file must read as read-only and carry no other attribute.
    const FileAttributes found = platform::getFileAttributes(path.c_str());
    ASSERT_EQ(found.attributes, platform::FILE_ATTRIBUTE_READONLY);
    FileAttributes cleared = found;
    cleared.attributes &= ~platform::FILE_ATTRIBUTE_READONLY;
    // Clearing read-only is expected to give back write permission to the owner alone, which means
    // 0644 and not 0666. The mask 07777 drops the file-type bits from st_mode.
    EXPECT_EQ(platform::setFileAttributes(path.c_str(), cleared), 1);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
    // Setting the attributes that were read brings the mode back to exactly 0444.
    EXPECT_EQ(platform::setFileAttributes(path.c_str(), found), 1);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
}

// Between reading a file's attributes and setting them, someone who may write the folder
// puts something else at the name. It keeps its mode and time of change: neither the
// mode meant for the file read nor the one put back reaches it.
TEST(FileAttributesTest, WhatWasPutAtTheNameSinceTheAttributesWereReadKeepsItsOwn)
{
    // The error each replacement must cause. Only the regular file renamed over the name gives
    // ERROR_FILE_NOT_FOUND; the directory and the special files behind a link give
    // ERROR_ACCESS_DENIED.
    const struct {
        const char* what;
        platform::DWORD error;
    } cases[] = {
        {"another regular file renamed over it", platform::ERROR_FILE_NOT_FOUND},
        {"a directory", platform::ERROR_ACCESS_DENIED},
        {"a FIFO behind a link", platform::ERROR_ACCESS_DENIED},
        {"a device behind a link", platform::ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh directory, so the names path and other never carry over from an
        // earlier case.
        TemporaryDirectory dir;
        const std::string path = dir.path() + "/wendrel.ini";
        const std::string other = dir.path() + "/other";
        makeFile(path, 0444);
        const FileAttributes found = platform::getFileAttributes(path.c_str());
        ASSERT_EQ(found.attributes, platform::FILE_ATTRIBUTE_READONLY);

        const std::string what(c.what);
        if (what == "another regular file renamed over it") {
            makeFile(other, 0444);
            // rename swaps the file in one step, so the name never stands empty.
            ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            if (what == "a directory") {
                ASSERT_EQ(::mkdir(path.c_str(), 0555), 0);
            } else {
                // The FIFO and the device are made under another name, and the name that was read
                // is turned into a symlink to them, so setting attributes has to go through a
                // link. mknod of a character device usually needs privilege; when making either
                // one fails, the case is reported as skipped and the loop moves on.
                const int made = what == "a FIFO behind a link" ? ::mkfifo(other.c_str(), 0444)
                                                               : ::mknod(other.c_str(), S_IFCHR | 0444, makedev(1, 3));
                if (made != 0) {
                    std::printf("skipped: cannot make %s here\n", c.what);
                    continue;
                }
                // mkfifo and mknod apply the umask, so chmod makes the target's mode exactly 0444.
                ASSERT_EQ(::chmod(other.c_str(), 0444), 0);
                ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
            }
        }
        // stat follows the symlink, so this waits on, and later compares, the ctime of the link's
        // target.
        passChangeTime(path);
        const struct stat before = statOf(path);

        FileAttributes cleared = found;
        cleared.attributes &= ~platform::FILE_ATTRIBUTE_READONLY;
        // On failure the call returns 0 and leaves its reason in lastFileError.
        EXPECT_EQ(platform::setFileAttributes(path.c_str(), cleared), 0);
        EXPECT_EQ(platform::lastFileError(), c.error);
        EXPECT_EQ(statOf(path).st_mode, before.st_mode) << "the mode meant for the file read reached it";
        // Putting back the read-only attributes must fail as well, and must leave the object as it
        // was.
        EXPECT_EQ(platform::setFileAttributes(path.c_str(), found), 0);

        const struct stat after = statOf(path);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // An unchanged ctime proves that no chmod at all reached the object, not even one that set
        // the same mode again.
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

}  // namespace
