#include "common/log/module_path.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Runs a program under another name (argv[0]) from another directory and returns what it
// printed.
std::string runAs(const std::string& program, const char* name, const std::string& directory)
{
    int out[2];
    if (::pipe(out) != 0)
        return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    char* argv[] = {const_cast<char*>(name), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof(chunk))) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned != 0)
        return "spawn failed";
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

}  // namespace

// The library is linked into this program, so its module is the program file.
TEST(ModulePath, BothPathsNameTheProgramFile)
{
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(modulePath(), program);
    EXPECT_EQ(executablePath(), program);
}

// The loader knows the program only by the name it was started under; the paths are
// still full.
TEST(ModulePath, FullEvenWhenStartedUnderABareName)
{
    TempDir elsewhere;
    const std::string probe = std::filesystem::canonical(LOG_PATH_PROBE).string();
    EXPECT_EQ(runAs(probe, "log_path_probe", elsewhere.path()), probe + "\n" + probe + "\n");
}
