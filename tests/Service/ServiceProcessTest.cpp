#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpawnedProgram.h"
#include "NotifySocket.h"
#include "support/TemporaryDirectory.h"

namespace {

// The frame's test program, with the given NOTIFY_SOCKET (none when empty).
class FrameProgram : public SpawnedProgram {
public:
    FrameProgram(const std::string& notifySocket, const std::string& outputPath)
        : SpawnedProgram(FRAME_TEST_PROGRAM, {},
                       {{"NOTIFY_SOCKET", notifySocket.empty() ? std::nullopt : std::optional<std::string>(notifySocket)}},
                       outputPath)
    {
    }

    void terminate() { signal(SIGTERM); }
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

TEST(ServiceProcessTest, StartedByHandEndsAtOnceWithZero)
{
    TemporaryDirectory dir;
    const std::string output = dir.path() + "/out";
    FrameProgram program("", output);
    ASSERT_TRUE(program.started());

    EXPECT_EQ(0, program.exitStatus());
    EXPECT_EQ("dispatched 0\n", fileText(output));
}

}  // namespace
