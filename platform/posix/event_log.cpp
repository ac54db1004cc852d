/*
 * Writes event log entries to the systemd journal in its native datagram protocol.
 * registerEventSource connects a datagram socket to the journal and keeps it, with the source
 * name, in an EventSource. reportEvent builds one entry of fields and sends it as a single
 * datagram. deregisterEventSource closes the socket and frees the source.
 */
#include "platform/event_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

struct EventSource {
    int socket;
    std::string name;
};

namespace {

const char* journalSocketPath()
{
    // An unset or empty variable falls back to the journal's usual socket.
    const char* path = std::getenv("QUORVEL_JOURNAL_SOCKET");
    return path != nullptr && *path != '\0' ? path : "/run/systemd/journal/socket";
}

// Syslog priorities of the event types.
int priorityOf(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return 3;
    case EVENTLOG_WARNING_TYPE:
        return 4;
    default:
        return 6;
    }
}

// One field of the native protocol: "KEY=value\n", or, for a value with a line break,
// "KEY\n", its length as 64-bit little-endian, the value and "\n".
void appendField(std::string& entry, const char* key, const std::string& value)
{
    entry += key;
    if (value.find('\n') == std::string::npos) {
        entry += '=';
    } else {
        entry += '\n';
        // The length goes lowest byte first: a 5-byte value gives 05 followed by seven zero bytes.
        std::uint64_t length = value.size();
        for (int i = 0; i < 8; ++i) {
            entry += static_cast<char>(length & 0xFF);
            length >>= 8;
        }
    }
    entry += value;
    entry += '\n';
}

}  // namespace

EventSource* registerEventSource(const char* sourceName)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char* path = journalSocketPath();
    // A path that cannot fit in sun_path with its NUL is refused rather than cut short.
    if (std::strlen(path) >= sizeof(address.sun_path))
        return nullptr;
    std::strcpy(address.sun_path, path);

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return nullptr;
    }
    // A null name is kept as empty; the caller owns the source until deregisterEventSource.
    return new EventSource{fd, sourceName != nullptr ? sourceName : ""};
}

BOOL reportEvent(EventSource* source, WORD type, DWORD eventId, const char* message)
{
    if (source == nullptr)
        return 0;
    char id[16];
    // Eight uppercase hex digits: 42 becomes 0x0000002A, 10 characters and a NUL within 16.
    std::snprintf(id, sizeof(id), "0x%08X", static_cast<unsigned>(eventId));

    std::string entry;
    appendField(entry, "MESSAGE", message != nullptr ? message : "");
    appendField(entry, "PRIORITY", std::to_string(priorityOf(type)));
    appendField(entry, "SYSLOG_IDENTIFIER", source->name);
    appendField(entry, "SYSLOG_PID", std::to_string(::getpid()));
    appendField(entry, "EVENT_ID", id);
    // MSG_NOSIGNAL turns a gone reader into an error, not SIGPIPE; a partial send counts as
    // failure.
    return ::send(source->socket, entry.data(), entry.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(entry.size());
}

void deregisterEventSource(EventSource* source)
{
    if (source == nullptr)
        return;
    ::close(source->socket);
    delete source;
}

}  // namespace platform
