#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
