/*
 * Formats a log message into a stack buffer and sends it to standard output, to the event log, or
 * to both. Each destination builds its own text from the same location, format and arguments.
 * logMessage copies the argument list, so that each of the two writers gets an unconsumed one.
 */
#include "common/log/log.h"

#include "common/log/LogLineBuffer.h"
#include "common/log/O_EventLog.h"
#include "common/log/VersionInfo.h"
#include "common/log/function_name.h"
#include "common/log/module_path.h"

#include <iostream>

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::ERROR:
        return "ERROR";
    case LogLevel::WARN:
        return "WARN";
    case LogLevel::INFO:
        return "INFO";
    case LogLevel::SPEC:
        return "SPEC";
    case LogLevel::CTRL:
        return "CTRL";
    }
    return "<unknown>";
}

void vlogToConsole(LogLevel level, const SourceLocation* location, const char* format,
                   va_list arguments)
{
    LogLineBuffer buffer;
    // The line number is cast to int to match %d.
    buffer.printf("%s(%d): %s: [", location->file, static_cast<int>(location->line), levelName(level));
    writeFunctionName(location->function, buffer.stream());
    buffer.stream() << "] : ";
    buffer.vprintf(format, arguments);
    // Called before finish, so a line cut at the capacity still ends with a line feed.
    buffer.endLine();
    const char* text = buffer.finish();
    // Writes the buffer's length rather than up to the NUL, so a message holding a NUL character
    // is still written whole.
    std::cout.write(text, static_cast<std::streamsize>(buffer.length()));
}

void logToConsole(LogLevel level, const SourceLocation* location, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vlogToConsole(level, location, format, arguments);
    va_end(arguments);
}

void vlogToEventLog(LogLevel level, const SourceLocation* location, const char* format,
                    va_list arguments)
{
    LogLineBuffer buffer;
    buffer.stream() << '[';
    writeFunctionName(location->function, buffer.stream());
    buffer.stream() << "] ";
    // No line feed here: the event text ends with the message itself.
    buffer.vprintf(format, arguments);

    unsigned severity = 0;
    if (level == LogLevel::ERROR)
        severity = 2;
    else if (level == LogLevel::WARN)
        severity = 1;

    // Looked up on every call; a module without a file description gives an empty source name. The
    // source is registered and deregistered for each event.
    const std::string source = VersionInfo(modulePath()).fileDescription(-1, -1);
    O_EventLog eventLog(source.c_str());
    eventLog.report(severity, buffer.finish());
}

void logToEventLog(LogLevel level, const SourceLocation* location, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vlogToEventLog(level, location, format, arguments);
    va_end(arguments);
}

void logMessage(LogLevel level, const SourceLocation* location, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The first call may consume its va_list, so the second call needs its own copy.
    va_copy(again, arguments);
    vlogToConsole(level, location, format, arguments);
    vlogToEventLog(level, location, format, again);
    va_end(again);
    va_end(arguments);
}
