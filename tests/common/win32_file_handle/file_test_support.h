#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/win32_file_handle/backoff_seam.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"
#include "platform/file_call_seam.h"

// Waiting without limit, and giving up at the first refusal.
extern const win32_file::time_out noLimit;
extern const win32_file::time_out zero;

// A shared or an exclusive whole-file lock on the handle.
std::unique_ptr<win32_file::io_lock> lockOf(win32_file::handle_lock& handle, bool exclusive,
                                            const win32_file::time_out& timeout);

// Counts the refusable file calls of the process and refuses those it is told to.
class FileCallRecorder : public platform::file_call_seam::observer {
public:
    using call = platform::file_call_seam::call;

    FileCallRecorder();
    ~FileCallRecorder() override;

    // Refuses the next `times` calls of that kind with error (-1: every call).
    void refuse(call which, platform::DWORD error, int times = -1);
    // Runs before every call of that kind, with the number of the call (from 1).
    void onCall(call which, std::function<void(int)> action);
    int count(call which) const;

    platform::DWORD before(call which) override;

private:
    struct Rule {
        platform::DWORD error = 0;
        int times = 0;
        std::function<void(int)> action;
    };
    mutable std::mutex mutex;
    std::map<call, int> counts;
    std::map<call, Rule> rules;
    platform::file_call_seam::installation installed;
};

// Records the back-off steps instead of waiting: "yield", or "sleep <ms>".
class BackoffRecorder : public win32_file::backoff_seam::observer {
public:
    BackoffRecorder();
    ~BackoffRecorder() override;

    // Runs at the given step (from 1) after it was recorded.
    void atStep(std::size_t step, std::function<void()> action);
    std::vector<std::string> steps() const;

    void yield() override;
    void sleep(boost::chrono::milliseconds delay) override;

private:
    void record(std::string step);

    mutable std::mutex mutex;
    std::vector<std::string> recorded;
    std::map<std::size_t, std::function<void()>> actions;
    win32_file::backoff_seam::installation installed;
};

// The first `count` waits of the back-off: 10 yields, sleeps of 0, 10 … 90 ms, then 100 ms.
std::vector<std::string> expectedBackoff(std::size_t count);

// What f throws, as text: "File open failed <code> <API> <file>" for the system error
// of a refused open or lock (checked for its category, message and throw location),
// "File temporarily unavailable: " followed by the text of its nested error, "<what>"
// for any other exception, and "" when f returns.
std::string failureOf(const std::function<void()>& f);

// The descriptors the process has open.
std::size_t openDescriptorCount();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// The permission bits of a file.
unsigned fileMode(const std::string& path);

// A helper program with its standard input and output connected to the test. It is
// always ended: the destructor kills it when it is still running and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the child writes, without its line end, waiting up to a generous
    // deadline; empty (and a test failure) when none comes.
    std::string readLine();
    void writeLine(const std::string& line);
    // The exit code once the child ended by itself, waiting up to a generous deadline;
    // -1 (and a test failure) when it had to be killed or died of a signal.
    int wait();

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};
