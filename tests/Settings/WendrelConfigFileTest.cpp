#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Settings/WendrelConfigFile.h"
#include "common/log/log_test_support.h"

namespace {

std::string failureOf(WendrelConfigFile file)
{
    try {
        wendrelConfigFilePath(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(WindowsDirectory, EndsWithASlash)
{
    struct Case {
        const char* windir;  // null: not set
        const char* directory;
    } cases[] = {
        {nullptr, "/var/lib/quorvel/windows/"},
        {"", "/var/lib/quorvel/windows/"},
        {"/srv/recorder/windows", "/srv/recorder/windows/"},
        {"/srv/recorder/windows/", "/srv/recorder/windows/"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windir ? c.windir : "(not set)");
        ScopedEnv windir("WINDIR", c.windir ? c.windir : "");
        if (c.windir == nullptr)
            ::unsetenv("WINDIR");
        EXPECT_EQ(windowsDirectory(), c.directory);
    }
}

TEST(WendrelConfigFilePath, NamesEachFileInTheWindowsDirectory)
{
    ScopedEnv windir("WINDIR", "/srv/recorder/windows");
    EXPECT_EQ(wendrelConfigFilePath(WendrelIni), "/srv/recorder/windows/wendrel.ini");
    EXPECT_EQ(wendrelConfigFilePath(WendrelRes), "/srv/recorder/windows/wendrel.res");
    EXPECT_EQ(wendrelConfigFilePath(WendrelInf), "/srv/recorder/windows/wendrel.inf");
    EXPECT_EQ(wendrelConfigFilePath(RadioIni), "/srv/recorder/windows/radio.ini");
}

// A directory longer than any path cannot be had; for a value outside the enumeration
// it is not even looked for.
TEST(WendrelConfigFilePath, RejectsValuesOutsideTheEnumerationBeforeLookingForTheDirectory)
{
    ScopedEnv windir("WINDIR", "/" + std::string(5000, 'w'));
    EXPECT_EQ(failureOf(WendrelIni), "Can't get windows directory");
    EXPECT_EQ(failureOf(static_cast<WendrelConfigFile>(4)), "Invalid enum value for WendrelConfigFile");
    EXPECT_EQ(failureOf(static_cast<WendrelConfigFile>(-1)), "Invalid enum value for WendrelConfigFile");
}

TEST(BreakIfDebuggerPresent, DoesNothingWithoutADebugger)
{
    breakIfDebuggerPresent();
}

// The test process traces a child of its own, which must stop at the call.
TEST(BreakIfDebuggerPresent, StopsATracedProcessWithABreakpoint)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(3);
        breakIfDebuggerPresent();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "this system does not let a process be traced";
    EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << "status " << status;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

// What a command writes to standard output and standard error, and its exit status.
std::pair<std::string, int> run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {"", -1};
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// A debugger stops at the break and the program goes on when continued; a tracer that
// is no debugger hands the signal back, and the program goes on as if untraced.
TEST(BreakIfDebuggerPresent, ADebuggerStopsThereAndAnyOtherTracerChangesNothing)
{
    const std::string probe = DEBUG_BREAK_PROBE;
    // The leak checker of the sanitizer build cannot work in a traced process.
    const std::string traced = "ASAN_OPTIONS=detect_leaks=0 ";
    const struct {
        std::string command;
        bool debugger;
    } cases[] = {
        {probe, false},
        {traced + "strace -f -o /dev/null " + probe, false},
        {traced + "gdb -nx -batch -iex 'set debuginfod enabled off' -ex run -ex continue " + probe, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto [output, status] = run(c.command);
        EXPECT_EQ(0, status) << output;
        if (!c.debugger) {
            EXPECT_EQ("went on\n", output);
            continue;
        }
        for (const char* text : {"Program received signal SIGTRAP", "went on\n", " exited normally]"})
            EXPECT_NE(std::string::npos, output.find(text)) << output;
    }
}

}  // namespace
