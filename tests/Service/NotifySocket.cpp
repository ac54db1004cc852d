/*
 * Opens a Unix datagram socket in a temporary directory so that a test can pass its path to the
 * service as the notify socket and then read what arrives. next waits on poll for one datagram,
 * and take calls next repeatedly against a single deadline. reportedService and the report
 * functions build and parse the status text, so tests can compare whole messages.
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

// dir_ is declared before path_, so the directory exists when path_ is built. The length check
// leaves room for the terminator, which memcpy copies with the path.
NotifySocket::NotifySocket() : path_(dir_.path() + "/notify"), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("no notify socket at " + path_);
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed for " + path_);
}

NotifySocket::~NotifySocket()
{
    ::close(fd_);
}

std::optional<std::string> NotifySocket::next(std::chrono::milliseconds timeout)
{
    pollfd fd{fd_, POLLIN, 0};
    // poll returns zero on timeout and a negative value on error, and both give nullopt.
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    // recv truncates any datagram longer than 4096 bytes.
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Each wait gets only the time left until the shared deadline, so the whole call takes at most
// about timeout, not count times timeout. The first empty wait ends it.
std::vector<std::string> NotifySocket::take(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> messages;
    while (messages.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        std::optional<std::string> message = next(left);
        if (!message)
            break;
        messages.push_back(*message);
    }
    return messages;
}

// The name runs up to the first ": " after "STATUS=". Without one, substr takes the rest of the
// message, and a message without "STATUS=" gives an empty string.
std::string reportedService(const std::string& message)
{
    const std::size_t status = message.find("STATUS=");
    if (status == std::string::npos)
        return std::string();
    const std::size_t begin = status + std::strlen("STATUS=");
    return message.substr(begin, message.find(": ", begin) - begin);
}

namespace report {

std::string startPending(const std::string& name, int checkPoint)
{
    return "STATUS=" + name + ": start pending, check point " + std::to_string(checkPoint);
}

std::string running(const std::string& name)
{
    return "READY=1\nSTATUS=" + name + ": running";
}

std::string stopPending(const std::string& name, int checkPoint)
{
    return "STOPPING=1\nSTATUS=" + name + ": stop pending, check point " + std::to_string(checkPoint);
}

std::string stopped(const std::string& name)
{
    return "STATUS=" + name + ": stopped";
}

}  // namespace report
