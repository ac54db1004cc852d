#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/WaitFor.h"

// Names where a file is expected but something else stands: a directory, a FIFO and
// a character device. They are made in the folder given (the device is /dev/null).
struct NotRegularFile {
    const char* what;
    std::string path;
};

inline std::vector<NotRegularFile> makeNotRegularFiles(const std::string& folder)
{
    const std::string directory = folder + "/directory";
    const std::string fifo = folder + "/fifo";
    if (::mkdir(directory.c_str(), 0755) != 0 || ::mkfifo(fifo.c_str(), 0644) != 0)
        throw std::runtime_error("cannot make the directory or FIFO in " + folder);
    return {{"directory", directory}, {"FIFO", fifo}, {"character device", "/dev/null"}};
}

// Ends a test's wait on a FIFO instead of letting it hang: unless dismissed before a
// generous deadline, it opens the FIFO as a writer and closes it again, which releases
// an open for reading that blocks and lets a blocked read see the end of the file.
class FifoReleaser {
public:
    explicit FifoReleaser(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    FifoReleaser(const FifoReleaser&) = delete;
    FifoReleaser& operator=(const FifoReleaser&) = delete;
    ~FifoReleaser()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dismissed_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Whether the deadline passed, that is, whether something blocked on the FIFO.
    bool released() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(10), [this] { return dismissed_; }))
            return;
        released_ = true;
        lock.unlock();
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }

    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool dismissed_ = false;
    bool released_ = false;
    std::thread thread_;
};

// A pseudo-terminal. A session leader without a controlling terminal (a daemon) that
// opens its terminal side without O_NOCTTY takes it as its controlling terminal.
class PseudoTerminal {
public:
    PseudoTerminal() : control_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (control_ < 0 || ::grantpt(control_) != 0 || ::unlockpt(control_) != 0 || !::ptsname(control_))
            throw std::runtime_error("no pseudo-terminal");
        path_ = ::ptsname(control_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { ::close(control_); }

    // The terminal side, as /dev/pts/<n>.
    const std::string& path() const { return path_; }

private:
    int control_;
    std::string path_;
};

// The calling process's controlling terminal as /proc/self/stat gives it (tty_nr): 0 for
// none, -1 when it cannot be read.
inline int controllingTerminal()
{
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the program's name, which may hold blanks and parentheses.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state;
    int parent, group, session, terminal;
    return fields >> state >> parent >> group >> session >> terminal ? terminal : -1;
}

// A process that waits in its open of a FIFO for writing, as a writer waits for a reader
// to come, and ends once released. It is killed and reaped when the object ends.
class BlockedFifoWriter {
public:
    explicit BlockedFifoWriter(const std::string& fifo) : pid_(::fork())
    {
        if (pid_ == 0) {
            ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ::_exit(0);
        }
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    BlockedFifoWriter(const BlockedFifoWriter&) = delete;
    BlockedFifoWriter& operator=(const BlockedFifoWriter&) = delete;
    ~BlockedFifoWriter()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Whether the writer sleeps in its open now. A reader's open wakes it at once, before
    // that open returns, so once released it never shows as waiting again.
    bool waitsInOpen() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t nameEnd = text.rfind(')');
        if (nameEnd == std::string::npos || text.compare(nameEnd, 3, ") S") != 0)
            return false;
        std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        return call >> number && number == SYS_openat;
    }

    // Polls until the writer waits in its open; false when it does not by a generous deadline.
    bool reachesItsOpen() const
    {
        return waitFor([this] { return waitsInOpen(); });
    }

private:
    pid_t pid_;
};
