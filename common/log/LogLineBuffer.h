#pragma once

#include "common/log/fixed_size_streambuf.h"

#include <cstdarg>
#include <cstddef>
#include <ostream>

// The text of one log message, built on the stack of the log call: at most 4095
// characters and an ending NUL; what goes beyond is dropped.
class LogLineBuffer {
public:
    static constexpr std::size_t capacity = 4096;

    LogLineBuffer();
    LogLineBuffer(const LogLineBuffer&) = delete;
    LogLineBuffer& operator=(const LogLineBuffer&) = delete;

    // Appends printf-formatted text.
    void vprintf(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The stream that appends through the same buffer.
    std::ostream& stream() { return stream_; }

    // Appends a line feed. A text cut at the capacity gives up its last character for
    // it, so that a cut line still ends and the next one does not run on from it.
    void endLine();

    // Ends the text with a NUL and yields it.
    const char* finish();
    std::size_t length() const { return streambuf_.length(); }

private:
    char text_[capacity];
    fixed_size_streambuf streambuf_;
    std::ostream stream_;
};
