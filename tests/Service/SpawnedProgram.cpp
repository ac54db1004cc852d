/*
 * Starts a program with posix_spawn, giving it the current environment with the requested changes
 * and sending its standard output to a file. The constructor leaves pid_ at -1 when spawning
 * fails, and signal and exitStatus act only while pid_ is positive. exitStatus clears pid_ once it
 * reaps the child, so the destructor kills and waits only for a program that is still running.
 * fileText reads a file whole.
 */
#include "SpawnedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

SpawnedProgram::SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const Environment& changes, const std::string& outputPath)
{
    std::vector<std::string> env;
    // Copies every inherited variable except those named in changes; matching on "NAME=" keeps a
    // change to PATH from dropping PATHEXT.
    for (char** e = environ; *e; ++e) {
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || std::strncmp(*e, (change.first + "=").c_str(), change.first.size() + 1) == 0;
        if (!changed)
            env.push_back(*e);
    }
    // A change with no value adds nothing, which removes that variable.
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    // envp and argv point into the strings in env and args, which stay alive until posix_spawn has
    // copied them.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // argv[0] is the program path itself.
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with an empty signal mask even if the spawning thread blocks signals; the
    // mask applies only because POSIX_SPAWN_SETSIGMASK is set.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedProgram::~SpawnedProgram()
{
    // Kill and then waitpid, so no zombie is left behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void SpawnedProgram::signal(int number)
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

int SpawnedProgram::exitStatus(std::chrono::seconds timeout)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms with WNOHANG until the child is reaped or the timeout passes.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Clears the pid so that later signal() or destructor calls do not reach a reaped,
            // possibly reused, pid.
            pid_ = -1;
            // A child ended by SIGKILL (9) gives 128 + 9 = 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ is kept, so the destructor still kills the running program.
    return -1;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
