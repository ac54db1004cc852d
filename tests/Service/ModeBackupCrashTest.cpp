#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ModeBackupTestSupport.h"
#include "Service/ModeBackup.h"

extern char** environ;

namespace {

// The switching program, started with the test's environment and killed at the end
// at the latest.
class SwitchingProgram {
public:
    SwitchingProgram()
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        output = pipeEnds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        char program[] = MODE_SWITCH_ROUNDS;
        char* argv[] = {program, nullptr};
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
    }
    SwitchingProgram(const SwitchingProgram&) = delete;
    SwitchingProgram& operator=(const SwitchingProgram&) = delete;
    ~SwitchingProgram()
    {
        kill();
        if (output >= 0)
            ::close(output);
    }

    // Whether it said it is switching, and then has switched or reverted a number of
    // lines, within a generous deadline.
    bool passed(std::size_t lines)
    {
        std::string seen;
        const std::size_t wanted = 6 + lines;
        while (pid > 0 && seen.size() < wanted) {
            pollfd readable{output, POLLIN, 0};
            char text[64];
            if (::poll(&readable, 1, 30000) != 1)
                return false;
            const ssize_t got = ::read(output, text, std::min(sizeof(text), wanted - seen.size()));
            if (got <= 0)
                return false;
            seen.append(text, static_cast<std::size_t>(got));
        }
        return seen == "ready\n" + std::string(lines, '.');
    }

    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    int output = -1;
};

// Killed at many moments of switching and reverting twelve lines, two of its toggles
// overlapping on four lines, the program leaves a backup file from which the start-up
// revert puts every line back. "wendrel.ini" spans several pages and the modes all have
// three letters: the file is rewritten in place, and a value of another length shifts
// the rest of it, a rewrite that a kill can catch half done (this test is not about that).
TEST(ModeBackupCrash, StartUpRevertsEveryLineAfterAKillAtAnyMoment)
{
    WindowsDirectory windows;
    LineModes original;
    for (int line = 1; line <= 12; ++line) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "R%02d", line);
        original.push_back({line, mode});
    }
    std::string untouched = wendrelIni(original) + "[Recorder]\r\n";
    for (int key = 0; untouched.size() < 4 * 4096; ++key)
        untouched += "Setting" + std::to_string(key) + "=" + std::string(40, 'x') + "\r\n";

    int killedWhileSwitched = 0;
    for (int round = 0; round < 86; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeFile(windows.ini(), untouched);
        std::filesystem::remove(windows.backup());
        {
            // Every step of the program's round of 40 switches and reverts, and a moment
            // within the step's work.
            SwitchingProgram program;
            ASSERT_TRUE(program.passed(static_cast<std::size_t>(round % 43)));
            std::this_thread::sleep_for(std::chrono::microseconds(round * 397 % 3000));
            program.kill();
        }
        if (readFile(windows.ini()) != untouched)
            ++killedWhileSwitched;

        StdoutCapture console;
        {
            Quorvel::ModeBackup backup;
            backup.load();
            backup.restoreAllLines();
        }
        for (const std::string& message : logMessages(console.finish()))
            EXPECT_EQ(message.rfind("ERROR", 0), std::string::npos) << message;
        ASSERT_EQ(readFile(windows.ini()), untouched);
        // A kill between writing a new backup file and renaming it leaves it behind.
        EXPECT_EQ(namesStartingWith(windows.path(), "kvx_quorvel_saved_modes.bak.tmp-"), std::vector<std::string>{});
        if (std::filesystem::exists(windows.backup())) {
            EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
        }
    }
    // The kills came while lines were switched, not only before the first switch.
    EXPECT_GT(killedWhileSwitched, 0);
}

}  // namespace
