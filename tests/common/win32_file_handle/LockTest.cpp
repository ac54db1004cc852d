#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"
#include "file_test_support.h"

using win32_file::handle_lock;
using win32_file::id;
using win32_file::time_out;
using call = platform::file_call_seam::call;

namespace {

// Holds a whole-file lock through its own handle, in this process or in another.
class Holder {
public:
    Holder(const std::string& path, bool exclusive, bool otherProcess)
    {
        if (otherProcess) {
            child = std::make_unique<ChildProcess>(FILE_LOCK_HOLDER,
                                                   std::vector<std::string>{"hold", path, exclusive ? "exclusive" : "shared"});
            EXPECT_EQ(child->readLine(), "locked");
        } else {
            handle = std::make_unique<handle_lock>(id(path), true, false, true, exclusive, noLimit);
            lock = lockOf(*handle, exclusive, noLimit);
        }
    }

    void release()
    {
        if (child) {
            child->writeLine("release");
            EXPECT_EQ(child->readLine(), "released");
        } else {
            lock.reset();
        }
    }

private:
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<handle_lock> handle;
    std::unique_ptr<win32_file::io_lock> lock;
};

class LockTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { writeFile(file, "[A]\r\n"); }

    TemporaryDirectory dir;
    const std::string file = dir.path() + "/a.ini";
};

TEST_P(LockTest, SharedLocksCoexistAndAnExclusiveOneExcludesEveryOther)
{
    struct Case {
        bool holderExclusive, waiterExclusive, conflict;
    } cases[] = {
        {false, false, false},
        {false, true, true},
        {true, false, true},
        {true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.holderExclusive ? "exclusive" : "shared") + " holder, " +
                     (c.waiterExclusive ? "exclusive" : "shared") + " waiter");
        Holder holder(file, c.holderExclusive, GetParam());
        handle_lock handle(id(file), true, false, true, c.waiterExclusive, noLimit);
        FileCallRecorder calls;
        EXPECT_EQ(failureOf([&] { lockOf(handle, c.waiterExclusive, zero); }),
                  c.conflict ? "File temporarily unavailable: File open failed 33 LockFile " + file : "");
        EXPECT_EQ(calls.count(call::lockFile), 1);
    }
}

TEST_P(LockTest, WaiterGetsTheLockAtItsFirstAttemptAfterTheHolderLetsGo)
{
    for (std::size_t releasedAt : {3, 14}) {
        SCOPED_TRACE(releasedAt);
        Holder holder(file, false, GetParam());
        handle_lock handle(id(file), true, false, true, true, noLimit);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        backoff.atStep(releasedAt, [&] { holder.release(); });
        EXPECT_EQ(failureOf([&] { lockOf(handle, true, noLimit); }), "");
        EXPECT_EQ(calls.count(call::lockFile), static_cast<int>(releasedAt) + 1);
        EXPECT_EQ(backoff.steps(), expectedBackoff(releasedAt));
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, LockTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "OtherProcess" : "OtherHandleOfThisProcess";
                         });

}  // namespace
