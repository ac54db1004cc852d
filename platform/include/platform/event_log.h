#pragma once

#include "platform/win32_error.h"

#include <cstdint>

// The event log: events go to the systemd journal by its native protocol, one datagram
// per event to $QUORVEL_JOURNAL_SOCKET (default /run/systemd/journal/socket).
namespace platform {

using WORD = std::uint16_t;

// Event types of an event, as the event log takes them.
enum : WORD {
    EVENTLOG_ERROR_TYPE = 1,
    EVENTLOG_WARNING_TYPE = 2,
    EVENTLOG_INFORMATION_TYPE = 4,
};

// A registered event source: the journal connection and the source's name.
struct EventSource;

// RegisterEventSourceA on the local computer: connects to the journal; null when there
// is no journal to reach.
EventSource* registerEventSource(const char* sourceName);

// ReportEventA with one message: sends MESSAGE (the message table's text for the id,
// already applied to the insertion strings by the caller), PRIORITY (6, 4 or 3 for
// information, warning and error), SYSLOG_IDENTIFIER (the source name), SYSLOG_PID and
// EVENT_ID ("0x%08X"). A null source sends nothing and fails.
BOOL reportEvent(EventSource* source, WORD type, DWORD eventId, const char* message);

// DeregisterEventSource: closes the connection; null is ignored.
void deregisterEventSource(EventSource* source);

}  // namespace platform
