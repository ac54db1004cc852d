/*
 * Tests how the win32_file handle and lock code meets refused platform calls: it waits them out,
 * gives up at once under a zero time-out, stops once a time-out has passed, and leaves when its
 * thread is interrupted. Most cases run over the same table of steps, one per call that can be
 * refused. FileCallRecorder refuses a chosen call with a chosen error and counts the calls made,
 * and BackoffRecorder collects the waits taken between attempts. Each test also checks that the
 * message thrown names the error code, the API and the path.
 */
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>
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

// One step that can be refused and waited out, on the file at path.
struct Step {
    // Label for SCOPED_TRACE.
    const char* what;
    // The platform call that the recorder refuses for this step.
    call refused;
    // Error code the refused call returns; it also appears in the expected failure message.
    platform::DWORD error;
    // Performs the step on the file at path, waiting under the given time-out.
    std::function<void(const std::string& path, const time_out& timeout)> run;
    // API name expected in the failure message.
    const char* api;
};

const Step steps[] = {
    {"read open, sharing violation", call::createFile, 32,
     [](const std::string& path, const time_out& t) { handle_lock(id(path), true, false, true, false, t); },
     "CreateFile"},
    {"read open, lock violation", call::createFile, 33,
     [](const std::string& path, const time_out& t) { handle_lock(id(path), true, false, true, false, t); },
     "CreateFile"},
    {"reopen for reading, sharing violation", call::reopenFile, 32,
     [](const std::string& path, const time_out& t) {
         // Opened with no access and no limit: only the reopen is refused, so all waiting happens
         // inside upgrade.
         handle_lock handle(id(path), true, false, false, false, noLimit);
         handle.upgrade(true, false, t);
     },
     "NtCreateFile"},
    {"shared lock, lock violation", call::lockFile, 33,
     [](const std::string& path, const time_out& t) {
         // Only lockFile is refused, so the open succeeds and the wait happens in the read_lock
         // constructor.
         handle_lock handle(id(path), true, false, true, false, noLimit);
         win32_file::read_lock lock(handle, t);
     },
     "LockFile"},
};

class BackoffTest : public testing::Test {
protected:
    void SetUp() override { writeFile(file, "[A]\r\n"); }

    TemporaryDirectory dir;
    // Initialised from dir, which is declared first and so is already constructed.
    const std::string file = dir.path() + "/a.ini";
};

TEST_F(BackoffTest, RefusalsAreWaitedOutWithYieldsThenGrowingSleeps)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        // 25 refusals, then success: 26 calls in all, and one backoff step per refusal.
        calls.refuse(step.refused, step.error, 25);
        EXPECT_EQ(failureOf([&] { step.run(file, noLimit); }), "");
        EXPECT_EQ(calls.count(step.refused), 26);
        EXPECT_EQ(backoff.steps(), expectedBackoff(25));
    }
}

TEST_F(BackoffTest, ZeroTimeOutGivesUpAtTheFirstRefusal)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t descriptors = openDescriptorCount();
        FileCallRecorder calls;
        BackoffRecorder backoff;
        calls.refuse(step.refused, step.error);
        // A zero time-out turns the first refusal into a "temporarily unavailable" failure with no
        // wait.
        EXPECT_EQ(failureOf([&] { step.run(file, zero); }),
                  "File temporarily unavailable: File open failed " + std::to_string(step.error) + " " + step.api +
                      " " + file);
        EXPECT_EQ(calls.count(step.refused), 1);
        EXPECT_TRUE(backoff.steps().empty());
        // An unchanged descriptor count shows that a handle opened before the refused reopen or
        // lock is closed again.
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST_F(BackoffTest, ZeroTimeOutWriteOpenTriesOnceMoreAfterTheAttributeCheck)
{
    FileCallRecorder calls;
    calls.refuse(call::createFile, 32);
    EXPECT_EQ(failureOf([&] { handle_lock(id(file), true, false, true, true, zero); }),
              "File temporarily unavailable: File open failed 32 CreateFile " + file);
    // The first refusal of a write open leads only to the attribute check, so CreateFile is called
    // twice before giving up.
    EXPECT_EQ(calls.count(call::createFile), 2);
}

TEST_F(BackoffTest, LockErrorsOtherThanALockViolationThrowAtOnce)
{
    // None of these is the lock violation (33), so each throws without the "temporarily
    // unavailable" prefix and without waiting, even with no limit.
    for (platform::DWORD error : {32u, 5u, 6u}) {
        SCOPED_TRACE(error);
        handle_lock handle(id(file), true, false, true, true, noLimit);
        FileCallRecorder calls;
        BackoffRecorder backoff;
        calls.refuse(call::lockFile, error);
        EXPECT_EQ(failureOf([&] { win32_file::write_lock lock(handle, noLimit); }),
                  "File open failed " + std::to_string(error) + " LockFile " + file);
        EXPECT_EQ(calls.count(call::lockFile), 1);
        EXPECT_TRUE(backoff.steps().empty());
    }
}

TEST_F(BackoffTest, TimeOutEndsTheWaitOnceItHasPassed)
{
    handle_lock handle(id(file), true, false, true, false, noLimit);
    FileCallRecorder calls;
    calls.refuse(call::lockFile, 33);
    const auto start = boost::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { win32_file::read_lock lock(handle, time_out(boost::chrono::milliseconds(30))); }),
              "File temporarily unavailable: File open failed 33 LockFile " + file);
    // At least 30 ms elapsed and more than one lockFile call show that it retried until the
    // time-out had passed, then gave up.
    EXPECT_GE(boost::chrono::steady_clock::now() - start, boost::chrono::milliseconds(30));
    EXPECT_GT(calls.count(call::lockFile), 1);
}

// The yields and the sleep of 0 ms are no interruption points: the first is the sleep
// of 10 ms, the twelfth step, after the twelfth attempt.
TEST_F(BackoffTest, InterruptedWaiterLeavesAtItsFirstRealSleep)
{
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t descriptors = openDescriptorCount();
        FileCallRecorder calls;
        calls.refuse(step.refused, step.error);

        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false;
        bool interrupted = false;
        // Holds the waiter inside its first refused call until the main thread has called
        // interrupt(), so the interruption is already pending before any backoff step.
        calls.onCall(step.refused, [&](int attempt) {
            if (attempt != 1)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            waiting = true;
            changed.notify_all();
            changed.wait(lock, [&] { return interrupted; });
        });

        std::string outcome;
        boost::thread waiter([&] {
            try {
                step.run(file, noLimit);
                outcome = "returned";
            } catch (const boost::thread_interrupted&) {
                outcome = "interrupted";
            } catch (const std::exception& e) {
                outcome = e.what();
            }
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return waiting; });
            // interrupt() is called before the waiter is released, so it is pending when the
            // waiter reaches its first interruption point.
            waiter.interrupt();
            interrupted = true;
            changed.notify_all();
        }
        waiter.join();
        EXPECT_EQ(outcome, "interrupted");
        EXPECT_EQ(calls.count(step.refused), 12);
        // Handles opened by the step are closed while the interruption unwinds.
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

}  // namespace
