#pragma once

#include "common/trace/source_location.h"

#include <cstdarg>
#include <cstdint>

// The level of a log message; any other value shows as "<unknown>" and is reported as
// information.
enum class LogLevel : std::uint32_t {
    ERROR = 0,
    WARN = 1,
    INFO = 2,
    SPEC = 3,
    CTRL = 4,
};

// The text of a level: "ERROR", "WARN", "INFO", "SPEC", "CTRL" or "<unknown>".
const char* levelName(LogLevel level);

// Writes one line to standard output, in one insertion so that the lines of concurrent
// threads never mix: file "(" line "): " level ": [" function name "] : " message "\n",
// cut at 4095 characters.
void logToConsole(LogLevel level, const SourceLocation* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vlogToConsole(LogLevel level, const SourceLocation* location, const char* format,
                   va_list arguments) __attribute__((format(printf, 3, 0)));

// Writes one event to the event log, under the name of the file description of the
// module that holds this code: "[" function name "] " message, cut at 4095 characters;
// ERROR as an error, WARN as a warning, every other level as information.
void logToEventLog(LogLevel level, const SourceLocation* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vlogToEventLog(LogLevel level, const SourceLocation* location, const char* format,
                    va_list arguments) __attribute__((format(printf, 3, 0)));

// One log site: logToConsole, then logToEventLog, with the same level, location, format
// and arguments (the arguments evaluated once).
void logMessage(LogLevel level, const SourceLocation* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs from the place where it is written:
//     QUORVEL_LOG(LogLevel::INFO, "Setting [%s] mode to %s", lines.c_str(), mode.c_str());
#define QUORVEL_LOG(level, ...)                                                       \
    do {                                                                              \
        const SourceLocation quorvelLogLocation_ = QUORVEL_SOURCE_LOCATION();         \
        logMessage((level), &quorvelLogLocation_, __VA_ARGS__);                       \
    } while (false)
