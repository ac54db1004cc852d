#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/TemporaryDirectory.h"

// Receives status reports as systemd would: a datagram socket whose path goes
// into NOTIFY_SOCKET.
class NotifySocket {
public:
    NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket();

    const std::string& path() const { return path_; }

    // The next message, or none when none came within the timeout.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The next count messages; fewer when the timeout ran out first.
    std::vector<std::string> take(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    TemporaryDirectory dir_;
    std::string path_;
    int fd_;
};

// The service a report is about ("READY=1\nSTATUS=Name: running" gives "Name").
std::string reportedService(const std::string& message);

// The reports of a service named name, as the platform words them.
namespace report {
std::string startPending(const std::string& name, int checkPoint);
std::string running(const std::string& name);
std::string stopPending(const std::string& name, int checkPoint);
std::string stopped(const std::string& name);
}  // namespace report
