#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Another client holding a hive file locked: a real sqlite3 process, as an administrator's
// shell. In "BEGIN EXCLUSIVE" it keeps every other connection from reading or writing the
// file; in a read transaction ("BEGIN; SELECT ...") others may read and begin to write,
// but no writer can commit. Either lasts until release() or the end of the object.
class HiveLock {
public:
    enum Hold { Exclusive, Reading };

    explicit HiveLock(const std::string& hivePath, Hold hold = Exclusive)
    {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execlp("sqlite3", "sqlite3", "-batch", hivePath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        commands_ = input[1];
        answers_ = output[0];
        if (pid_ < 0)
            return;
        // The shell answers the marker only once the lock is taken.
        send(hold == Exclusive ? "BEGIN EXCLUSIVE;\nSELECT 'locked';\n"
                               : "BEGIN;\nSELECT count(*) FROM sqlite_master;\nSELECT 'locked';\n");
        held_ = awaitAnswer("locked\n");
    }

    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    ~HiveLock()
    {
        release();
        if (answers_ >= 0)
            ::close(answers_);
    }

    // Whether the shell holds the lock.
    bool held() const { return held_; }

    // Releases the lock from another thread once the limit has passed, unless release()
    // came first: a test whose own thread waits for the lock goes on by then at the latest.
    void releaseAfter(std::chrono::milliseconds limit)
    {
        timer_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!timerCancelled_.wait_for(lock, limit, [this] { return cancelled_; }))
                end();
        });
    }

    // Ends the shell's transaction and the shell; a shell that does not end is killed.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        timerCancelled_.notify_all();
        if (timer_.joinable())
            timer_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        end();
    }

private:
    void end()
    {
        held_ = false;
        if (commands_ >= 0) {
            send("COMMIT;\n");
            ::close(commands_);
            commands_ = -1;
        }
        if (pid_ <= 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

    void send(const std::string& text)
    {
        const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);  // a shell that died
        [[maybe_unused]] const ssize_t written = ::write(commands_, text.data(), text.size());
        ::signal(SIGPIPE, previous);
    }

    bool awaitAnswer(const std::string& expected)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.find(expected) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{answers_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            const ssize_t n = ::read(answers_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    std::atomic<bool> held_{false};
    std::mutex mutex_;
    std::condition_variable timerCancelled_;
    bool cancelled_ = false;
    std::thread timer_;
};
