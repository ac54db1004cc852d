/*
 * Gives the exception its out-of-line destructor and a fixed what() text.
 */
#include "common/win32_file_handle/temporarily_unavailable.h"

namespace win32_file {

temporarily_unavailable::~temporarily_unavailable() noexcept = default;

const char* temporarily_unavailable::what() const noexcept
{
    return "File temporarily unavailable";
}

}  // namespace win32_file
