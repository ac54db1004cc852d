/*
 * Builds one log line in a fixed array, appending printf text and stream output through the same
 * streambuf.
 */
#include "common/log/LogLineBuffer.h"

// The range ends one short of the array, so finish always has a place left for the NUL.
LogLineBuffer::LogLineBuffer() : streambuf_(text_, text_ + capacity - 1), stream_(&streambuf_)
{
}

void LogLineBuffer::vprintf(const char* format, va_list arguments)
{
    streambuf_.vprintf(format, arguments);
}

void LogLineBuffer::printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    streambuf_.vprintf(format, arguments);
    va_end(arguments);
}

void LogLineBuffer::endLine()
{
    stream_ << '\n';
    if (!stream_ && streambuf_.length() > 0)
        text_[streambuf_.length() - 1] = '\n';
}

const char* LogLineBuffer::finish()
{
    text_[streambuf_.length()] = '\0';
    return text_;
}
