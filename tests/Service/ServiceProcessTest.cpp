/*
 * Runs the frame's test program as a child process and checks what it sends over the notify
 * socket, its exit status and the text it writes to its output file. FrameProgram adds
 * NOTIFY_SOCKET to the extra environment variables and stops the child with SIGTERM. The tests
 * read the reports two at a time, in order: start pending and then running after the start, stop
 * pending and then stopped after a SIGTERM.
 */
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "NotifySocket.h"
#include "support/TemporaryDirectory.h"

namespace {

// The frame's test program, with the given NOTIFY_SOCKET (none when empty) and further
// variables.
class FrameProgram : public SpawnedProgram {
public:
    FrameProgram(const std::string& notifySocket, const std::string& outputPath, Environment more = {})
        : SpawnedProgram(FRAME_TEST_PROGRAM, {}, withNotifySocket(notifySocket, std::move(more)), outputPath)
    {
    }

    void terminate() { signal(SIGTERM); }

private:
    static Environment withNotifySocket(const std::string& notifySocket, Environment more)
    {
        // An empty path gives nullopt rather than an empty value, so a program started by hand has
        // no usable notify socket.
        more.emplace_back("NOTIFY_SOCKET",
                          notifySocket.empty() ? std::nullopt : std::optional<std::string>(notifySocket));
        return more;
    }
};

TEST(ServiceProcessTest, StartedAsSystemdStartsItReportsInOrderAndStopsOnSigterm)
{
    NotifySocket notify;
    const std::string output = notify.path() + ".out";
    FrameProgram program(notify.path(), output);
    ASSERT_TRUE(program.started());

    EXPECT_EQ((std::vector<std::string>{report::startPending("FrameTest", 1), report::running("FrameTest")}),
              notify.take(2));
    program.terminate();
    EXPECT_EQ((std::vector<std::string>{report::stopPending("FrameTest", 2), report::stopped("FrameTest")}),
              notify.take(2));
    EXPECT_EQ(0, program.exitStatus());
    EXPECT_EQ("worker interrupted\ndispatched 1\n", fileText(output));
}

// A second SIGTERM while the stop is under way has nothing left to stop: the program
// ends with the exit code it returns, 0 or the 1 of a failed service.
TEST(ServiceProcessTest, ASecondSigtermDuringTheStopLeavesTheProgramsExitCode)
{
    for (const char* exitCode : {"0", "1"}) {
        SCOPED_TRACE(exitCode);
        NotifySocket notify;
        const std::string output = notify.path() + ".out";
        const std::string hold = notify.path() + ".stop-held";
        FrameProgram program(notify.path(), output, {{"FRAME_TEST_HOLD", hold}, {"FRAME_TEST_EXIT_CODE", exitCode}});
        ASSERT_TRUE(program.started());
        ASSERT_EQ((std::vector<std::string>{report::startPending("FrameTest", 1), report::running("FrameTest")}),
                  notify.take(2));

        program.terminate();
        // Waiting for the interruption line, before "dispatched" appears, puts the second SIGTERM
        // inside the stop.
        ASSERT_TRUE(waitFor([&] { return fileText(output) == "worker interrupted\n"; }));
        program.terminate();
        // Creating the hold file releases the held stop only after the second signal was sent.
        std::ofstream release(hold);

        // atoi turns "0" and "1" into the exit code that is expected.
        EXPECT_EQ(std::atoi(exitCode), program.exitStatus());
        EXPECT_EQ((std::vector<std::string>{report::stopPending("FrameTest", 2), report::stopped("FrameTest")}),
                  notify.take(2));
        EXPECT_EQ("worker interrupted\ndispatched 1\n", fileText(output));
    }
}

TEST(ServiceProcessTest, StartedByHandEndsAtOnceWithZero)
{
    TemporaryDirectory dir;
    const std::string output = dir.path() + "/out";
    // With an empty socket path the program is expected to end without sending reports, having
    // dispatched nothing.
    FrameProgram program("", output);
    ASSERT_TRUE(program.started());

    EXPECT_EQ(0, program.exitStatus());
    EXPECT_EQ("dispatched 0\n", fileText(output));
}

}  // namespace
