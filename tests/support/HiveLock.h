#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Another client holding a hive file locked, as an administrator's sqlite3 shell does in
// "BEGIN EXCLUSIVE": a real sqlite3 process that keeps every other connection from
// reading or writing the file until release() or the end of the object.
class HiveLock {
public:
    explicit HiveLock(const std::string& hivePath)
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
        send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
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

    // Ends the shell's transaction and the shell; a shell that does not end is killed.
    void release()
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

private:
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
    bool held_ = false;
};
