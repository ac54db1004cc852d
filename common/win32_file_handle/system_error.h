#pragma once

#include <boost/system/error_code.hpp>

#include "common/trace/source_location.h"
#include "platform/win32_error.h"

namespace win32_file {

// The category of the Win32 error numbers that the platform layer reports, with the
// system's texts for them; the errors of this layer carry their numbers in it.
const boost::system::error_category& win32_category();

// Throws boost::system::system_error (error in win32_category, text) the Boost way,
// with the throw location and no file or API name.
[[noreturn]] void throw_system_error(platform::DWORD error, const char* text, const SourceLocation& where);

}  // namespace win32_file
