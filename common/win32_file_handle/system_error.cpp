/*
 * Gives the Win32 error numbers a Boost.System category and throws them with it.
 * throw_system_error pairs the number with the one category object that win32_category returns and
 * attaches the caller's location. When the error is shown, the category's message turns each
 * number back into the system's text.
 */
#include "common/win32_file_handle/system_error.h"

#include <string>

#include <boost/assert/source_location.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include "platform/win32_error.h"

namespace win32_file {

namespace {

class win32_error_category : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int value) const override
    {
        // Casting back to DWORD undoes the int cast in throw_system_error, so numbers above
        // INT_MAX still match their cases and print unsigned.
        switch (static_cast<platform::DWORD>(value)) {
        case platform::ERROR_SUCCESS:
            return "The operation completed successfully.";
        case platform::ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case platform::ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case platform::ERROR_TOO_MANY_OPEN_FILES:
            return "The system cannot open the file.";
        case platform::ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case platform::ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case platform::ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.";
        case platform::ERROR_GEN_FAILURE:
            return "A device attached to the system is not functioning.";
        case platform::ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another process.";
        case platform::ERROR_LOCK_VIOLATION:
            return "The process cannot access the file because another process has locked a portion of the file.";
        case platform::ERROR_NOT_SUPPORTED:
            return "The request is not supported.";
        case platform::ERROR_FILE_EXISTS:
            return "The file exists.";
        case platform::ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case platform::ERROR_DISK_FULL:
            return "There is not enough space on the disk.";
        case platform::ERROR_BUSY:
            return "The requested resource is in use.";
        case platform::ERROR_FILENAME_EXCED_RANGE:
            return "The filename or extension is too long.";
        case platform::ERROR_STOPPED_ON_SYMLINK:
            return "The create operation stopped after reaching a symbolic link.";
        default:
            // Numbers without a text print as their decimal value, e.g. 1018 gives "Win32 error
            // 1018".
            return "Win32 error " + std::to_string(static_cast<platform::DWORD>(value));
        }
    }
};

}  // namespace

const boost::system::error_category& win32_category()
{
    // A function-local static is built once, even when first calls race, and it outlives every
    // error code that refers to it.
    static const win32_error_category category;
    return category;
}

void throw_system_error(platform::DWORD error, const char* text, const SourceLocation& where)
{
    // boost::throw_exception makes the thrown object a boost::exception too, carrying the throw
    // file, line and function; the line is narrowed to Boost's type, and what() starts with text.
    boost::throw_exception(
        boost::system::system_error(boost::system::error_code(static_cast<int>(error), win32_category()), text),
        boost::source_location(where.file, static_cast<boost::uint_least32_t>(where.line), where.function));
}

}  // namespace win32_file
