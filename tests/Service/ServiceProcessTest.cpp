#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NotifySocket.h"
#include "support/TemporaryDirectory.h"

extern char** environ;

namespace {

// The frame's test program, started with the given NOTIFY_SOCKET (none when
// empty) and its standard output in a file; killed if it is still running at
// the end.
class FrameProgram {
public:
    FrameProgram(const std::string& notifySocket, const std::string& outputPath)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env.push_back(*e);
        if (!notifySocket.empty())
            env.push_back("NOTIFY_SOCKET=" + notifySocket);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Started as systemd starts a service: nothing blocked.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        char program[] = FRAME_TEST_PROGRAM;
        char* argv[] = {program, nullptr};
        if (posix_spawn(&pid_, program, &actions, &attributes, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    FrameProgram(const FrameProgram&) = delete;
    FrameProgram& operator=(const FrameProgram&) = delete;
    ~FrameProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void terminate() { ::kill(pid_, SIGTERM); }

    // The exit status once the program has ended, -1 when it runs past the deadline.
    int exitStatus(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
