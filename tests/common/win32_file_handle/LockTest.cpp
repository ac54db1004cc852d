/*
 * Tests whole-file locking through handle_lock: shared locks coexist, an exclusive one conflicts
 * with any other, a waiter retries through the back-off until the holder lets go, and handles and
 * locks report their counts through the trace handlers. The rival lock is held by a Holder, either
 * through a second handle in this process or by the helper process over a line protocol on its
 * pipes; the suite parameter chooses which. FileCallRecorder counts the LockFile calls the waiter
 * makes. BackoffRecorder lists each back-off step and releases the holder at a chosen step.
 */
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/TraceRecorder.h"
#include "common/trace/event_handlers.h"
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
    // Returns only once the lock is held. In the other-process case it waits for the helper's
    // "locked" line; otherwise it opens its own handle and locks it with no time limit.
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

    // The helper answers "released" only after dropping its lock, so waiting for that line keeps
    // the waiter's next attempt from racing the release. In this process only the lock is dropped;
    // the handle stays open until the Holder goes.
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
    // Set only when the lock lives in another process; handle and lock stay empty then.
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<handle_lock> handle;
    // Declared after handle, so it is destroyed first and never outlives the handle it locks.
    std::unique_ptr<win32_file::io_lock> lock;
};

// The parameter is true when the holder is another process.
class LockTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { writeFile(file, "[A]\r\n"); }

    TemporaryDirectory dir;
    // Built from dir, which must be declared first so it is initialised first.
    const std::string file = dir.path() + "/a.ini";
};

TEST_P(LockTest, SharedLocksCoexistAndAnExclusiveOneExcludesEveryOther)
{
    // Only a shared holder with a shared waiter avoids the conflict.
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
        // Created after the Holder, so only the waiter's calls are counted.
        FileCallRecorder calls;
        // A zero timeout allows one attempt. A conflict surfaces as error 33 from LockFile,
        // wrapped in a temporarily-unavailable error.
        EXPECT_EQ(failureOf([&] { lockOf(handle, c.waiterExclusive, zero); }),
                  c.conflict ? "File temporarily unavailable: File open failed 33 LockFile " + file : "");
        // Exactly one attempt is made, whether the lock is granted or refused.
        EXPECT_EQ(calls.count(call::lockFile), 1);
    }
}

TEST_P(LockTest, WaiterGetsTheLockAtItsFirstAttemptAfterTheHolderLetsGo)
{
    // Step 3 falls within the yield phase of the back-off and step 14 within its sleep phase.
    for (std::size_t releasedAt : {3, 14}) {
        SCOPED_TRACE(releasedAt);
        Holder holder(file, false, GetParam());
        handle_lock handle(id(file), true, false, true, true, noLimit);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        backoff.atStep(releasedAt, [&] { holder.release(); });
        EXPECT_EQ(failureOf([&] { lockOf(handle, true, noLimit); }), "");
        // Each refused attempt is followed by one back-off step, and the release runs during step
        // n, so the attempt after it succeeds: 3 gives 4 LockFile calls.
        EXPECT_EQ(calls.count(call::lockFile), static_cast<int>(releasedAt) + 1);
        // For 14 steps: ten yields, then sleeps of 0, 10, 20 and 30 ms.
        EXPECT_EQ(backoff.steps(), expectedBackoff(releasedAt));
    }
}

// Collects the changes that counted objects report under "object_count", by class.
class CountVisitor : public recursive_string_map::visitor {
public:
    bool enter(const char* name) override
    {
        path.push_back(name);
        return true;
    }
    void leave() override { path.pop_back(); }
    // Keeps only "+" values found exactly two levels deep under "object_count", where the second
    // level is the class name.
    bool value(const char* key, std::int32_t v) override
    {
        if (path.size() == 2 && path[0] == "object_count" && std::string(key) == "+")
            changes[path[1]].push_back(v);
        return true;
    }
    bool value(const char*, double) override { return true; }
    bool value(const char*, const char*) override { return true; }

    // Looks up by type_info::name(); gives an empty list when the class reported nothing.
    std::vector<int> of(const std::type_info& type) const
    {
        const auto found = changes.find(type.name());
        return found == changes.end() ? std::vector<int>() : found->second;
    }

private:
    std::vector<std::string> path;
    std::map<std::string, std::vector<int>> changes;
};

// A handle and a lock are counted once they exist, and counted back down when they go;
// a lock that was refused is never counted. The handle is counted before it opens, so
// a refused open is counted back down as it fails.
TEST(LockCountTest, HandlesAndLocksAreCountedOnceTakenAndNeverWhenRefused)
{
    TemporaryDirectory dir;
    writeFile(dir.path() + "/a.ini", "[A]\r\n");
    enum Lock { noLock, shared, exclusive };
    typedef std::vector<int> changes;
    const changes none;
    // One increment when the object is made and one decrement when it goes.
    const changes taken{1, -1};
    // "handle refused" injects no error: the open fails because missing.ini does not exist, yet
    // the handle is still counted up and back down.
    struct Case {
        const char* what;
        const char* name;
        bool access;  // else the handle opens without access and the lock reopens it
        Lock lock;
        call refused;
        platform::DWORD error;  // 0: nothing refused
        time_out timeout;
        changes handles, readLocks, writeLocks;
    } cases[] = {
        {"handle opened", "a.ini", true, noLock, call::createFile, 0, noLimit, taken, none, none},
        {"handle refused", "missing.ini", true, noLock, call::createFile, 0, noLimit, taken, none, none},
        {"shared lock taken", "a.ini", true, shared, call::lockFile, 0, noLimit, taken, taken, none},
        {"exclusive lock taken", "a.ini", true, exclusive, call::lockFile, 0, noLimit, taken, none, taken},
        {"shared lock refused (33)", "a.ini", true, shared, call::lockFile, 33, zero, taken, none, none},
        {"exclusive lock refused (33)", "a.ini", true, exclusive, call::lockFile, 33, zero, taken, none, none},
        {"exclusive lock refused (5) without limit", "a.ini", true, exclusive, call::lockFile, 5, noLimit, taken,
         none, none},
        {"reopen for the shared lock refused (32)", "a.ini", false, shared, call::reopenFile, 32, zero, taken, none,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountVisitor counts;
        // The handler hands its trace data to the visitor, which is where the counts are
        // collected.
        trace_test::recording_handler handler("counts", std::make_shared<std::vector<std::string>>());
        handler.supplying(&counts);
        trace_test::foreign_chain chain({&handler});
        {
            // Scoped so the handle and lock are destroyed, and their decrements reported, while
            // the handlers are still installed.
            trace::event_handlers installed(chain.head());
            FileCallRecorder calls;
            // An error of 0 leaves every call to succeed or fail on its own.
            if (c.error != 0)
                calls.refuse(c.refused, c.error);
            // The refusals are expected, so failures are swallowed here and only the counts are
            // checked.
            failureOf([&] {
                handle_lock handle(id(dir.path() + "/" + c.name), true, false, c.access,
                                   c.access && c.lock == exclusive, noLimit);
                if (c.lock != noLock)
                    lockOf(handle, c.lock == exclusive, c.timeout);
            });
        }
        EXPECT_EQ(counts.of(typeid(handle_lock)), c.handles);
        EXPECT_EQ(counts.of(typeid(win32_file::read_lock)), c.readLocks);
        EXPECT_EQ(counts.of(typeid(win32_file::write_lock)), c.writeLocks);
    }
}

// Names the instances by where the holder's lock lives.
INSTANTIATE_TEST_SUITE_P(Holders, LockTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "OtherProcess" : "OtherHandleOfThisProcess";
                         });

}  // namespace
