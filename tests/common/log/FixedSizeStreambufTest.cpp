/*
 * Checks fixed_size_streambuf over eight bytes of a twelve-byte array, written through its own
 * vprintf, through an ostream, or both in turn. Each case checks the text kept, that the four
 * bytes after the range still hold '#', and whether the stream went into failure.
 */
#include "common/log/fixed_size_streambuf.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>

namespace {

void printTo(fixed_size_streambuf& buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Forwards the variadic arguments to vprintf; the format attribute lets the compiler check each
// format string against its arguments.
void printTo(fixed_size_streambuf& buffer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    buffer.vprintf(format, arguments);
    va_end(arguments);
}

}  // namespace

// Eight characters of room in a larger array: what is written fills the room and not one
// character more, and nothing lands after the room, not even a terminator.
TEST(FixedSizeStreambuf, KeepsWhatFitsAndNeverWritesPastItsRange)
{
    const struct {
        const char* what;
        std::function<void(fixed_size_streambuf&, std::ostream&)> write;
        std::string kept;
        bool streamFailed;
    } cases[] = {
        {"short text", [](auto& b, auto&) { printTo(b, "%s-%d", "ab", 7); }, "ab-7", false},
        {"text that fills the range", [](auto& b, auto&) { printTo(b, "%s", "abcdefgh"); }, "abcdefgh", false},
        {"text that is too long", [](auto& b, auto&) { printTo(b, "%s", "abcdefghijk"); }, "abcdefgh", false},
        {"printf after a full range", [](auto& b, auto&) { printTo(b, "abcdefgh"); printTo(b, "ij"); }, "abcdefgh", false},
        {"stream text that is too long", [](auto&, auto& s) { s << "abcdefghijk"; }, "abcdefgh", true},
        {"printf then stream", [](auto& b, auto& s) { printTo(b, "abcde"); s << "fghij" << 42; }, "abcdefgh", true},
        {"stream then printf", [](auto& b, auto& s) { s << "abc"; printTo(b, "%05d", 42); }, "abc00042", false},
        {"stream asks its place", [](auto&, auto& s) { s << "abc"; s << s.tellp(); }, "abc3", false},
        {"stream cannot move back", [](auto&, auto& s) { s << "abc"; s.seekp(1); s << "X"; }, "abc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char text[12];
        std::fill(std::begin(text), std::end(text), '#');
        // Positions 0 to 7 are the range: vprintf cuts off silently while overflowing stream
        // output fails the stream, and each way of writing continues where the other stopped, as
        // "abc" then "%05d" of 42 gives "abc00042".
        fixed_size_streambuf buffer(text, text + 8);
        std::ostream stream(&buffer);
        c.write(buffer, stream);
        EXPECT_EQ(std::string(text, buffer.length()), c.kept);
        EXPECT_EQ(std::string(text + 8, text + 12), "####");
        EXPECT_EQ(stream.fail(), c.streamFailed);
    }
}
