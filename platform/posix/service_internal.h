#pragma once

#include <string>

#include "platform/win32_error.h"

// Shared by the two halves of the service control manager: the dispatcher
// (service_control.cpp) and the unit files (service_units.cpp).
namespace platform {
namespace detail {

// Records err as the calling thread's last service error; gives the failed BOOL.
BOOL fail(DWORD err);

// A wide text as UTF-8.
std::string utf8(const wchar_t* text);

}  // namespace detail
}  // namespace platform
