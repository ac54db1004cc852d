/*
 * Registers an event source while the object lives and reports each message with an event type and
 * message id chosen from its severity.
 */
#include "common/log/O_EventLog.h"

#include "common/log/message_table.h"
#include "platform/event_log.h"

#include <string>

O_EventLog::O_EventLog(const char* sourceName) : handle_(platform::registerEventSource(sourceName))
{
}

O_EventLog::~O_EventLog()
{
    platform::deregisterEventSource(handle_);
}

void O_EventLog::report(unsigned severity, const char* text)
{
    // A failed registration leaves the handle null.
    if (handle_ == nullptr)
        return;
    platform::WORD type = platform::EVENTLOG_INFORMATION_TYPE;
    platform::DWORD id = MSG_INFORMATION;
    // Any severity other than 1 or 2 stays information, so 5 is reported with MSG_INFORMATION.
    if (severity == 1) {
        type = platform::EVENTLOG_WARNING_TYPE;
        id = MSG_WARNING;
    } else if (severity == 2) {
        type = platform::EVENTLOG_ERROR_TYPE;
        id = MSG_ERROR;
    }
    const std::string message = formatEventMessage(id, text);
    platform::reportEvent(handle_, type, id, message.c_str());
}
