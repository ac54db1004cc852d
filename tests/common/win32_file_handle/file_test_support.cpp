/*
 * Helpers for the file handle tests. Two recorders sit on the platform seams: FileCallRecorder
 * counts each file call, can refuse a call with an error and can run an action on it;
 * BackoffRecorder lists each yield and sleep of a wait and can run an action at a given step. Each
 * recorder installs itself through its installed member on construction. failureOf flattens a
 * thrown error, including any nested refusal, into one comparable line. ChildProcess runs the
 * helper program with pipes on its standard input and output, so tests can exchange lines with it
 * under a time limit.
 */
#include "file_test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "common/win32_file_handle/system_error.h"
#include "common/win32_file_handle/temporarily_unavailable.h"

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace {

// The time limit, 30 s, for each line read from the helper and for waiting on its exit.
const int generousMilliseconds = 30000;

}  // namespace

const win32_file::time_out noLimit;
// A 0 ms limit, which allows a single lock attempt.
const win32_file::time_out zero = boost::chrono::milliseconds(0);

// Returns a write_lock when exclusive and a read_lock otherwise; the lock is given up by
// destroying it.
std::unique_ptr<win32_file::io_lock> lockOf(win32_file::handle_lock& handle, bool exclusive,
                                            const win32_file::time_out& timeout)
{
    if (exclusive)
        return std::make_unique<win32_file::write_lock>(handle, timeout);
    return std::make_unique<win32_file::read_lock>(handle, timeout);
}

FileCallRecorder::FileCallRecorder() : installed(*this) {}

FileCallRecorder::~FileCallRecorder() = default;

// A positive times refuses that many calls and then lets calls through; a negative times refuses
// every call. The rule covers later calls of that kind.
void FileCallRecorder::refuse(call which, platform::DWORD error, int times)
{
    std::lock_guard<std::mutex> lock(mutex);
    rules[which].error = error;
    rules[which].times = times;
}

// The action receives the 1-based number of this call among calls of its kind.
void FileCallRecorder::onCall(call which, std::function<void(int)> action)
{
    std::lock_guard<std::mutex> lock(mutex);
    rules[which].action = std::move(action);
}

int FileCallRecorder::count(call which) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = counts.find(which);
    return found == counts.end() ? 0 : found->second;
}

// Counts the call and reads its rule under the mutex, then runs the action outside it, so an
// action may call back into the recorder. Returns the injected error, or 0 when none is pending.
// With refuse(lockFile, 33, 2), the first two LockFile calls get 33 and the third gets 0.
platform::DWORD FileCallRecorder::before(call which)
{
    std::function<void(int)> action;
    int number;
    platform::DWORD error = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        number = ++counts[which];
        Rule& rule = rules[which];
        action = rule.action;
        if (rule.times != 0) {
            error = rule.error;
            if (rule.times > 0)
                --rule.times;
        }
    }
    if (action)
        action(number);
    return error;
}

BackoffRecorder::BackoffRecorder() : installed(*this) {}

BackoffRecorder::~BackoffRecorder() = default;

// Steps are 1-based: the action runs right after the step with that number is recorded, once per
// step.
void BackoffRecorder::atStep(std::size_t step, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex);
    actions[step] = std::move(action);
}

std::vector<std::string> BackoffRecorder::steps() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void BackoffRecorder::yield()
{
    record("yield");
}

void BackoffRecorder::sleep(boost::chrono::milliseconds delay)
{
    record("sleep " + std::to_string(delay.count()));
}

// The action is copied out and run after the mutex is released, because it may block or re-enter,
// as a holder release does.
void BackoffRecorder::record(std::string step)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A wait that never ends fails the test instead of spinning on.
        if (recorded.size() >= 100000)
            throw std::runtime_error("the back-off did not end");
        recorded.push_back(std::move(step));
        const auto found = actions.find(recorded.size());
        if (found != actions.end())
            action = found->second;
    }
    if (action)
        action();
}

// Steps 1 to 10 yield, steps 11 to 20 sleep (step − 11) × 10 ms (0 to 90), and later steps sleep
// 100 ms. For 12 steps: ten yields, then sleep 0 and sleep 10.
std::vector<std::string> expectedBackoff(std::size_t count)
{
    std::vector<std::string> steps;
    for (std::size_t step = 1; step <= count; ++step) {
        if (step <= 10)
            steps.push_back("yield");
        else
            steps.push_back("sleep " + std::to_string(step <= 20 ? (step - 11) * 10 : 100));
    }
    return steps;
}

namespace {

// Checks the error's category and text and that it records where it was thrown. It then renders
// code, API and file name, as in "File open failed 33 LockFile <path>".
std::string openFailureText(const boost::system::system_error& e)
{
    EXPECT_EQ(&e.code().category(), &win32_file::win32_category());
    EXPECT_EQ(std::string(e.what()), "File open failed: " + e.code().message());
    EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
    const char* const* api = boost::get_error_info<boost::errinfo_api_function>(e);
    const std::string* file = boost::get_error_info<boost::errinfo_file_name>(e);
    return "File open failed " + std::to_string(e.code().value()) + " " + (api ? *api : "(no API)") + " " +
           (file ? *file : "(no file)");
}

// Must run inside a catch handler, since it rethrows the current exception. A
// temporarily-unavailable error is joined to its nested cause, which is unwrapped recursively:
// "File temporarily unavailable: File open failed 33 LockFile <path>".
std::string currentFailureText()
{
    try {
        throw;
    } catch (const win32_file::temporarily_unavailable& e) {
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
        const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
        if (nested == nullptr || !*nested)
            return std::string(e.what()) + " without a nested error";
        try {
            boost::rethrow_exception(*nested);
        } catch (const boost::system::system_error& refusal) {
            return std::string(e.what()) + ": " + openFailureText(refusal);
        } catch (...) {
            return std::string(e.what()) + ": " + currentFailureText();
        }
    } catch (const boost::system::system_error& e) {
        // Only system errors whose text begins with "File open failed" get the structured form;
        // other system errors give their plain text.
        if (std::string(e.what()).rfind("File open failed", 0) == 0)
            return openFailureText(e);
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// Gives the empty string when f returns normally.
std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (...) {
        return currentFailureText();
    }
    return "";
}

// Counts the entries listed under /proc/self/fd.
std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first makes a failed write show up here rather than being lost when the stream
    // closes.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

unsigned fileMode(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path);
    return status.st_mode & 07777;
}

// Both pipes are close-on-exec so the parent's ends do not leak into the child. dup2 does not
// carry that flag over, so the child's standard input and output stay open.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    if (spawned != 0) {
        // Marks that there is no child to kill or reap.
        pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess()
{
    // Closing input first gives the helper end of input; it is then killed anyway and reaped,
    // retrying when waitpid is interrupted.
    if (input >= 0)
        ::close(input);
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output >= 0)
        ::close(output);
}

// Data past the first newline stays in pending for the next call. One deadline covers all reads. A
// timeout or end of file records a test failure and returns an empty line.
std::string ChildProcess::readLine()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMilliseconds);
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            ADD_FAILURE() << "the helper wrote no line in time";
            return {};
        }
        char chunk[512];
        const ssize_t n = ::read(output, chunk, sizeof(chunk));
        if (n <= 0) {
            ADD_FAILURE() << "the helper ended without a line; so far: " << pending;
            return {};
        }
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    // A short write records a test failure without retrying.
    if (::write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ADD_FAILURE() << "cannot write to the helper";
}

// Polls without blocking every millisecond until the child exits or the deadline passes. On
// timeout, pid is kept so the destructor still kills the child.
int ChildProcess::wait()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMilliseconds);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the helper did not end in time";
            return -1;  // the destructor kills it
        }
        ::usleep(1000);
    }
    // The child is reaped, so the destructor must not signal this pid again.
    pid = -1;
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the helper died of signal " << WTERMSIG(status);
        return -1;
    }
    // Gives the exit status; -1 means a timeout or death by a signal, each already reported as a
    // failure.
    return WEXITSTATUS(status);
}
