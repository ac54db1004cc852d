/*
 * Builds an event's message text by substituting the insertion string into the template that the
 * table lists for the event id.
 */
#include "common/log/message_table.h"

#include <cstring>

namespace {

struct MessageTableEntry {
    platform::DWORD id;
    const char* text;
};

const MessageTableEntry messageTable[] = {
    {MSG_INFORMATION, "%1\r\n"},
    {MSG_WARNING, "%1\r\n"},
    {MSG_ERROR, "%1\r\n"},
};

}  // namespace

std::string formatEventMessage(platform::DWORD eventId, const char* insertion)
{
    for (const MessageTableEntry& entry : messageTable) {
        if (entry.id != eventId)
            continue;
        std::string message;
        for (const char* c = entry.text; *c != '\0'; ++c) {
            // Only "%1" is replaced and other characters are copied as they are: "%1\r\n" with
            // "disk full" gives "disk full\r\n".
            if (c[0] == '%' && c[1] == '1') {
                message += insertion;
                // Skips the '1'; the loop's increment then moves past it.
                ++c;
            } else {
                message += *c;
            }
        }
        return message;
    }
    return insertion;
}
