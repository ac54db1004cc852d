#pragma once

#include "platform/win32_error.h"

#include <string>

// The program's message table: the ids of its events, in the Windows layout (facility 7,
// codes 1 to 3, severity in the top two bits), each with its text.
enum : platform::DWORD {
    MSG_INFORMATION = 0x00070001,
    MSG_WARNING = 0x80070002,
    MSG_ERROR = 0xC0070003,
};

// The message of an event: the table's text for the id with "%1" replaced by the
// insertion string; the insertion string itself for an id the table lacks.
std::string formatEventMessage(platform::DWORD eventId, const char* insertion);
