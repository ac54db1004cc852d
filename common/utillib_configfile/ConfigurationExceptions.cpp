/*
 * Builds the text of each INI library exception: each derived error puts a fixed label before its
 * detail, such as "Key not found: " followed by the key. The base stores that text, and what()
 * returns it.
 */
#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace Configuration {

Exception::Exception(const std::string& message)
    : message(message)
{
}

Exception::~Exception() noexcept = default;

const char* Exception::what() const noexcept
{
    return message.c_str();
}

SyntaxError::SyntaxError(const std::string& reason, const std::string& line)
    : Exception("Syntax error. " + reason + ": \"" + line + "\"")
{
}

KeyNotFoundError::KeyNotFoundError(const std::string& key)
    : Exception("Key not found: " + key)
{
}

SectionNotFoundError::SectionNotFoundError(const std::string& name)
    : Exception("Section not found: " + name)
{
}

}  // namespace Configuration
