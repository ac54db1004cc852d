// The program itself, run as a user runs it; xdotool plays the user at the keyboard.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DialogFixture.h"
#include "GuiTest.h"
#include "SampleLinesets.h"

extern char** environ;

namespace {

// The program in the test's environment; ended when the test ends, whatever happens.
class Program {
public:
    Program()
    {
        char* argv[] = {const_cast<char*>(CONFIGURATOR_PROGRAM), nullptr};
        if (::posix_spawn(&pid_, CONFIGURATOR_PROGRAM, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code once the program has ended by itself, or -1 after the limit.
    int exitCode(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Waits for a window of the program (the one of that title, or any when the title is
// empty: GTK's message boxes have none), gives it the focus and types the keys. The
// search needs --all: by default xdotool takes a window of the pid or of the title, and
// the tests' own dialogs have the program's title.
bool typeIntoWindow(const Program& program, const std::string& title, const std::string& keys)
{
    std::string search = "timeout 60 xdotool search --sync --all --onlyvisible --pid " +
                         std::to_string(program.pid());
    if (!title.empty())
        search += " --name '^" + title + "$'";
    const std::string command = "w=$(" + search + " | head -n 1) && [ -n \"$w\" ] && " +
                                "xdotool windowfocus --sync \"$w\" && xdotool key " + keys;
    return std::system(command.c_str()) == 0;
}

using ConfiguratorProgramTest = DialogTest;

TEST_F(ConfiguratorProgramTest, EndsAfterItsMessageWhenWendrelIniIsMissing)
{
    std::filesystem::remove(dir + "/wendrel.ini");
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(typeIntoWindow(program, "", "Return")) << "no message box";
    EXPECT_EQ(0, program.exitCode());
}

TEST_F(ConfiguratorProgramTest, StartsWithTheRegistrysLinesetsAndClosesWithItsButton)
{
    store(lettered(2));
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(typeIntoWindow(program, "Quorvel service configurator", "alt+c")) << "no dialog";
    EXPECT_EQ(0, program.exitCode());
    EXPECT_EQ(lettered(2), stored());
}

}  // namespace
