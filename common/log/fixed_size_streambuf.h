#pragma once

#include <boost/noncopyable.hpp>

#include <cstdarg>
#include <cstddef>
#include <streambuf>

// A stream buffer over a range of characters that its creator owns and that never grows:
// when the range is full the next character is refused, so a stream writing through it
// fails and drops the rest.
class fixed_size_streambuf : public std::streambuf, private boost::noncopyable {
public:
    fixed_size_streambuf(char* first, char* end);
    ~fixed_size_streambuf() override;

    // Appends printf-formatted text, cut to the space left; stores no terminator.
    void vprintf(const char* format, va_list arguments)
        __attribute__((format(printf, 2, 0)));

    // The number of characters written so far.
    std::size_t length() const;

    // Starts over on a new range.
    void reset(char* first, char* end);

protected:
    // The write position only; the buffer is never repositioned.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    void advance(std::size_t count);
};
