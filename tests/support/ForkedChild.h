#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the body in a child process of its own (fork) and gives back the text it
// returned: for what must not happen to the test process itself (a change of session
// or of mounts, a controlling terminal gained). What a body throws comes back as
// "exception: " and its text. A child that does not finish by a generous deadline is
// killed; a child that ends without a result comes back as "no result".
inline std::string inChildProcess(const std::function<std::string()>& body,
                                  std::chrono::seconds timeout = std::chrono::seconds(60))
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "fork failed";
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        } catch (...) {
            result = "exception";
        }
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{channel[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof(buffer));
        if (n > 0)
            result.append(buffer, static_cast<std::size_t>(n));
        else
            ended = true;
    }
    ::close(channel[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended)
        return "timed out";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result + (result.empty() ? "" : ", ") + "no result";
    return result;
}

// What inChildProcessWithoutProc gives back where no mount namespace can be made.
inline const char* noNamespaceWithoutProc()
{
    return "no namespace without /proc: ";
}

// Runs the body as inChildProcess, in a mount namespace of its own from which /proc is
// detached, as on a system that has none mounted. Where that cannot be made (no
// privilege), the result starts with noNamespaceWithoutProc() and the reason.
inline std::string inChildProcessWithoutProc(const std::function<std::string()>& body)
{
    return inChildProcess([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0)
            return noNamespaceWithoutProc() + std::string(std::strerror(errno));
        return body();
    });
}
