#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

}  // namespace
