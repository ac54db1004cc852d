#include "common/log/fixed_size_streambuf.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

fixed_size_streambuf::fixed_size_streambuf(char* first, char* end)
{
    setp(first, end);
}

fixed_size_streambuf::~fixed_size_streambuf() = default;

void fixed_size_streambuf::vprintf(const char* format, va_list arguments)
{
    const std::size_t space = static_cast<std::size_t>(epptr() - pptr());
    if (space == 0)
        return;
    va_list again;
    va_copy(again, arguments);
    const int needed = std::vsnprintf(pptr(), space, format, arguments);
    std::size_t stored = 0;
    if (needed >= 0 && static_cast<std::size_t>(needed) < space) {
        stored = static_cast<std::size_t>(needed);
    } else if (needed >= 0) {
        // vsnprintf keeps the last place for its terminator, but a cut text fills the
        // whole space: format it once more in full and take its head.
        const std::size_t wholeSize = static_cast<std::size_t>(needed) + 1;
        std::unique_ptr<char[]> whole(new (std::nothrow) char[wholeSize]);
        if (whole) {
            std::vsnprintf(whole.get(), wholeSize, format, again);
            std::memcpy(pptr(), whole.get(), space);
            stored = space;
        } else {
            stored = space - 1;
        }
    }
    va_end(again);
    advance(stored);
}

std::size_t fixed_size_streambuf::length() const
{
    return static_cast<std::size_t>(pptr() - pbase());
}

void fixed_size_streambuf::reset(char* first, char* end)
{
    setp(first, end);
}

// Nothing repositions the buffer: it answers where it stands and refuses to move.
fixed_size_streambuf::pos_type fixed_size_streambuf::seekoff(off_type offset,
                                                             std::ios_base::seekdir direction,
                                                             std::ios_base::openmode which)
{
    if ((which & std::ios_base::out) && offset == 0 && direction == std::ios_base::cur)
        return pos_type(static_cast<off_type>(length()));
    return pos_type(off_type(-1));
}

fixed_size_streambuf::pos_type fixed_size_streambuf::seekpos(pos_type position,
                                                             std::ios_base::openmode which)
{
    if ((which & std::ios_base::out) && position == pos_type(static_cast<off_type>(length())))
        return position;
    return pos_type(off_type(-1));
}

void fixed_size_streambuf::advance(std::size_t count)
{
    // pbump takes an int; a range may be longer than an int reaches.
    while (count > 0) {
        const int step = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
        pbump(step);
        count -= static_cast<std::size_t>(step);
    }
}
