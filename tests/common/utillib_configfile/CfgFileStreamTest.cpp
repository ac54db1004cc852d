/*
 * Tests that parsing a configuration snapshot from a stream is all-or-nothing, and that
 * serializing it reports every output failure. Two stream buffers fail on cue. FailingSource hands
 * out its text in chunks of up to 512 bytes, raises DeviceError at a set offset, and allows or
 * refuses a rewind to the start. FailingSink takes a byte budget, then returns a short count or
 * raises, and can make sync report failure. Each failure test checks the exception type and that
 * the snapshot, or the caller's vector, still holds what it held before. Round-trip tests parse,
 * serialize and reparse random and large files, then compare models and bytes.
 */
#include <algorithm>
#include <functional>
#include <ios>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "CfgFileTestSupport.h"
#include "common/utillib_configfile/CfgFileLines.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace {

// What a device error looks like when a stream buffer raises it.
struct DeviceError : std::runtime_error {
    DeviceError() : std::runtime_error("device error") {}
};

// Serves a text in small chunks and fails with DeviceError once `failAt` bytes are out.
class FailingSource : public std::streambuf {
public:
    // With seekable false every seek fails, which lets a test see how parse treats a stream it
    // cannot rewind.
    FailingSource(std::string text, std::size_t failAt, bool seekable = true)
        : text_(std::move(text)), failAt_(failAt), seekable_(seekable)
    {
    }

protected:
    // The get area points straight into text_, and pos_ counts bytes handed out, not bytes
    // consumed.
    int_type underflow() override
    {
        // End of text is checked before the failure offset, so failAt equal to text.size() gives a
        // source that never fails.
        if (pos_ >= text_.size())
            return traits_type::eof();
        // Raises only when the next chunk would start at or past failAt; the min below keeps any
        // chunk from crossing it, so failAt 0 raises on the first underflow.
        if (pos_ >= failAt_)
            throw DeviceError();
        // Example: 1300 bytes with failAt 1000 give chunks of 512 and 488, and the next call
        // raises DeviceError.
        std::size_t n = std::min({std::size_t(512), text_.size() - pos_, failAt_ - pos_});
        char* begin = &text_[pos_];
        setg(begin, begin, begin + n);
        pos_ += n;
        return traits_type::to_int_type(*begin);
    }

    // Only a rewind to offset 0 succeeds. It restarts pos_ and empties the get area, so the next
    // read calls underflow from the start.
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        if (!seekable_ || pos != pos_type(0))
            return pos_type(off_type(-1));
        pos_ = 0;
        setg(nullptr, nullptr, nullptr);
        return pos;
    }

    // Seeks relative to cur or end always fail, so a tellg-style position query fails too; only an
    // absolute seek reaches seekpos.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        return dir == std::ios_base::beg ? seekpos(pos_type(off), which) : pos_type(off_type(-1));
    }

private:
    std::string text_;
    std::size_t failAt_;
    bool seekable_;
    // Offset of the next chunk in text_; only a successful rewind sets it back to 0.
    std::size_t pos_ = 0;
};

// Takes `limit` bytes and refuses the rest, by returning a short count or by raising
// DeviceError; `failSync` makes flushing to the device fail.
class FailingSink : public std::streambuf {
public:
    FailingSink(std::size_t limit, bool raise, bool failSync) : limit_(limit), raise_(raise), failSync_(failSync) {}

    // Bytes the device accepted, public so a test can compare them with the expected file.
    std::string data;

protected:
    // No put area is ever set, so every write lands here or in overflow. A short count makes the
    // ostream set badbit.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // data never grows past limit_, so the unsigned subtraction cannot wrap.
        std::size_t take = std::min(static_cast<std::size_t>(n), limit_ - data.size());
        data.append(s, take);
        // Example: limit 10, 7 bytes stored and a 5-byte write stores 3, then either raises or
        // returns 3.
        if (take < static_cast<std::size_t>(n) && raise_)
            throw DeviceError();
        return static_cast<std::streamsize>(take);
    }

    // Single characters go through xsputn so they share the byte budget; eof as input only asks
    // for a flush and reports success.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    // A -1 here makes flush set badbit, so a serialize that flushes fails even when every byte
    // fit.
    int sync() override { return failSync_ ? -1 : 0; }

private:
    std::size_t limit_;
    bool raise_;
    bool failSync_;
};

// The broken line comes after 1000 good sections, so parse must throw without swapping the
// one-section snapshot for a partial one.
TEST(IniParseAllOrNothing, ErrorOnLastLineOfLargeFileKeepsSnapshot)
{
    C_CfgFileSnapshot snapshot = parsed("[Line01]\r\nMode=REC\r\n");
    const std::string before = serialized(snapshot);

    // The last line has no line end, so the final unterminated line must be checked too.
    std::istringstream in(recordingIni(1000) + "[Line1001]\r\nbroken line");
    try {
        snapshot.parse(in);
        FAIL() << "the broken last line parsed";
    } catch (const Configuration::SyntaxError& e) {
        EXPECT_STREQ(e.what(), "Syntax error. Key-value pair format violated: \"broken line\"");
    }
    EXPECT_EQ(serialized(snapshot), before);
    EXPECT_EQ(snapshot.sectionCount(), 1u);
}

TEST(IniParseAllOrNothing, ParseRewindsAndLeavesStreamUsable)
{
    // getline moves the position past the first line. The expected model shows parse still reads
    // from the start, and good() shows the end-of-file state it met was cleared.
    std::stringstream stream("[A]\r\nk=v\r\n");
    std::string skipped;
    std::getline(stream, skipped);
    C_CfgFileSnapshot snapshot;
    snapshot.parse(stream);
    EXPECT_EQ(modelOf(snapshot), (std::vector<std::string>{"[A]", "kv:k=v"}));
    EXPECT_TRUE(stream.good());
    snapshot.parse(stream);  // again, as a reload does
    EXPECT_EQ(snapshot.sectionCount(), 1u);
}

// One failing-input scenario; prepare sets the stream's state or exception mask before parse runs.
struct ReadFailure {
    const char* name;
    std::function<void(std::istream&)> prepare;
    std::size_t failAt;
    bool seekable;
    bool deviceErrorSeen;  // the stream's own error reaches the caller
};

// Without badbit in the mask, the source's DeviceError is expected to come out as
// std::ios_base::failure. A stream already bad, or one that cannot rewind, fails the same way even
// though its source never raises.
TEST(IniParseAllOrNothing, FailingInputStreamRaises)
{
    const std::string text = recordingIni(300);
    const ReadFailure cases[] = {
        {"device error, no exception mask", [](std::istream&) {}, text.size() / 2, true, false},
        {"device error, bad bit in the mask", [](std::istream& in) { in.exceptions(std::ios_base::badbit); },
         text.size() / 2, true, true},
        {"device error on the last byte", [](std::istream&) {}, text.size() - 1, true, false},
        {"device error before the first byte", [](std::istream&) {}, 0, true, false},
        {"stream already bad", [](std::istream& in) { in.setstate(std::ios_base::badbit); }, text.size(), true,
         false},
        {"stream cannot rewind", [](std::istream&) {}, text.size(), false, false},
    };
    for (const ReadFailure& c : cases) {
        SCOPED_TRACE(c.name);
        C_CfgFileSnapshot snapshot = parsed("[Kept]\r\n");
        FailingSource source(text, c.failAt, c.seekable);
        std::istream in(&source);
        c.prepare(in);
        if (c.deviceErrorSeen)
            EXPECT_THROW(snapshot.parse(in), DeviceError);
        else
            EXPECT_THROW(snapshot.parse(in), std::ios_base::failure);
        EXPECT_EQ(modelOf(snapshot), std::vector<std::string>{"[Kept]"});
    }
}

TEST(IniParseAllOrNothing, ReadLinesKeepsListOnFailure)
{
    // The first chunk is "a\r\nb" and the next underflow raises, so lines are read before the
    // failure, yet the vector must keep only its earlier element.
    FailingSource source("a\r\nb\r\nc\r\n", 4);
    std::istream in(&source);
    std::vector<std::string> lines{"earlier"};
    EXPECT_THROW(readLines(in, lines), std::ios_base::failure);
    EXPECT_EQ(lines, std::vector<std::string>{"earlier"});
}

// A caller's stream may ask for exceptions on the fail or end-of-file bit. Reaching the
// end of the input is no failure all the same; a device error still fails, with the
// device's own exception when the mask holds the bad bit.
TEST(IniParseAllOrNothing, EndOfInputIsNoFailureWhateverTheCallersExceptionMask)
{
    const std::string text = recordingIni(300);
    const std::ios_base::iostate masks[] = {
        std::ios_base::failbit,
        std::ios_base::eofbit,
        std::ios_base::failbit | std::ios_base::eofbit,
        std::ios_base::failbit | std::ios_base::eofbit | std::ios_base::badbit,
    };
    for (std::ios_base::iostate mask : masks) {
        SCOPED_TRACE(mask);
        std::istringstream whole(text);
        whole.exceptions(mask);
        C_CfgFileSnapshot snapshot;
        EXPECT_NO_THROW(snapshot.parse(whole));
        // recordingIni(300) gives the General section plus 300 Line sections, hence 301.
        EXPECT_EQ(snapshot.sectionCount(), 301u);
        EXPECT_NO_THROW(snapshot.parse(whole));  // again, as a reload does
        EXPECT_EQ(snapshot.sectionCount(), 301u);

        // With no line end after b, reading stops at end-of-file, which must raise nothing even
        // with eofbit or failbit in the mask.
        std::istringstream linesOnly("a\r\nb");
        linesOnly.exceptions(mask);
        std::vector<std::string> lines;
        EXPECT_NO_THROW(readLines(linesOnly, lines));
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

        FailingSource source(text, text.size() / 2);
        std::istream failing(&source);
        failing.exceptions(mask);
        if ((mask & std::ios_base::badbit) != 0)
            EXPECT_THROW(snapshot.parse(failing), DeviceError);
        else
            EXPECT_THROW(snapshot.parse(failing), std::ios_base::failure);
        // The failed parse leaves the 301 sections of the earlier good parse.
        EXPECT_EQ(snapshot.sectionCount(), 301u);
    }
}

struct WriteFailure {
    const char* name;
    std::string file;
    std::size_t limit;  // bytes the device takes
    bool raise;
    bool failSync;
    // Whether serialize must throw; when it must not, the sink must hold exactly the file.
    bool fails;
};

// The failing cases accept any exception, because a raised DeviceError and a refused count must
// both fail the call.
TEST(IniSerialize, FailingOutputStreamRaises)
{
    const std::string small = serialized(parsed("[Line01]\r\nMode=REC\r\n"));
    const std::string large = serialized(parsed(recordingIni(1000)));
    const WriteFailure cases[] = {
        {"small file written whole", small, small.size(), false, false, false},
        {"large file written whole", large, large.size(), false, false, false},
        {"no byte taken", small, 0, false, false, true},
        // A small file stays in the chain's buffers until the chain closes.
        {"last byte refused at the close", small, small.size() - 1, false, false, true},
        {"last byte refused at the close, raised", small, small.size() - 1, true, false, true},
        {"refused in the middle of a large file", large, large.size() / 2, false, false, true},
        {"refused in the middle, raised", large, large.size() / 2, true, false, true},
        {"last byte of a large file refused", large, large.size() - 1, false, false, true},
        {"flush to the device fails", small, small.size(), false, true, true},
    };
    for (const WriteFailure& c : cases) {
        SCOPED_TRACE(c.name);
        C_CfgFileSnapshot snapshot = parsed(c.file);
        FailingSink sink(c.limit, c.raise, c.failSync);
        std::ostream out(&sink);
        if (c.fails) {
            EXPECT_ANY_THROW(snapshot.serialize(out));
        } else {
            EXPECT_NO_THROW(snapshot.serialize(out));
            EXPECT_EQ(sink.data, c.file);
        }
    }
}

// With badbit in the caller's mask, the sink's DeviceError must reach the caller unchanged,
// whether it comes after 100 bytes or at the last byte.
TEST(IniSerialize, StreamOwnErrorReachesCaller)
{
    const std::string file = serialized(parsed(recordingIni(200)));
    for (std::size_t limit : {std::size_t(100), file.size() - 1}) {
        SCOPED_TRACE(limit);
        FailingSink sink(limit, true, false);
        std::ostream out(&sink);
        out.exceptions(std::ios_base::badbit);
        EXPECT_THROW(parsed(file).serialize(out), DeviceError);
    }
}

// An empty snapshot has no bytes to write, yet a stream that has already failed must still raise,
// with nothing written.
TEST(IniSerialize, FailedStreamGetsNothingEvenForEmptySnapshot)
{
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty);
        C_CfgFileSnapshot snapshot = parsed(empty ? "" : "[A]\r\n");
        std::ostringstream out;
        out.setstate(std::ios_base::failbit);  // as after a failed rewind
        EXPECT_THROW(snapshot.serialize(out), std::ios_base::failure);
        EXPECT_EQ(out.str(), "");
    }
}

TEST(IniSerialize, WritesAtCurrentPositionWithoutTruncating)
{
    // Example: "0123456789" with the position at 2 gets "[A]\r\n" over five bytes, leaving
    // "01[A]\r\n789".
    std::ostringstream out("0123456789");
    out.seekp(2);
    parsed("[A]\r\n").serialize(out);
    EXPECT_EQ(out.str(), "01[A]\r\n789");
}

// Files made of random pieces, good and bad, with every kind of line end.
std::string randomFile(std::mt19937& rng)
{
    // Pieces mix odd header shapes, comments, blank and whitespace-only lines, keys with stray
    // blanks, and raw byte escapes, so both accepted and rejected files turn up.
    static const char* const pieces[] = {
        "[Line01]", "[line01]", "[ x ]", "[]", "[a]tail", "\xEF\xBB\xBF[B]", " [C]=1", "Mode=REC",
        "mode = CNT ", "  Gain\t=\t12\t", "a=b=c", "=", "k=", "=v", "; comment", "#x", "/y", "",
        " \t", "\xC4\x80=\xFF", "k=\x1A", "stray",
    };
    static const char* const ends[] = {"\r\n", "\n", "\r"};
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), end(0, std::size(ends) - 1),
        count(0, 12);
    std::string text;
    // From 0 to 12 lines, each with a randomly chosen end, so an empty file is possible.
    for (std::size_t n = count(rng); n > 0; --n)
        text += std::string(pieces[piece(rng)]) + ends[end(rng)];
    // About one file in four loses its last character: a "\r\n" end becomes a lone "\r", and a
    // "\n" or "\r" end disappears.
    if (rng() % 4 == 0 && !text.empty())
        text.pop_back();
    return text;
}

// Files that raise SyntaxError are skipped. Each other file must serialize to text that reparses
// to the same model and serializes to the same bytes.
TEST(IniRoundTrip, EveryParsedFileReadsBackToSameModelAndBytes)
{
    // A fixed seed makes any failing input reproducible.
    std::mt19937 rng(20240611);
    int parsedFiles = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = randomFile(rng);
        C_CfgFileSnapshot first;
        try {
            first = parsed(text);
        } catch (const Configuration::SyntaxError&) {
            continue;
        }
        ++parsedFiles;
        const std::string written = serialized(first);
        const C_CfgFileSnapshot second = parsed(written);
        ASSERT_EQ(modelOf(second), modelOf(first)) << "input: " << ::testing::PrintToString(text);
        ASSERT_EQ(serialized(second), written) << "input: " << ::testing::PrintToString(text);
    }
    EXPECT_GT(parsedFiles, 200);  // the generator must not make only broken files
}

TEST(IniRoundTrip, LargeRecordingFile)
{
    const std::string text = recordingIni(1000);
    const C_CfgFileSnapshot first = parsed(text);
    // 1000 Line sections plus General give 1001.
    EXPECT_EQ(first.sectionCount(), 1001u);
    const std::string written = serialized(first);
    // Only the blanks around "=" go.
    std::string expected = text;
    // Each pass replaces 10 bytes with 8 and searches again from the start; the new text no longer
    // matches, so the loop ends after once per section.
    for (std::size_t at; (at = expected.find("Gain = 12 ")) != std::string::npos;)
        expected.replace(at, 10, "Gain= 12");
    EXPECT_EQ(written, expected);
    // A second round trip must change nothing.
    EXPECT_EQ(serialized(parsed(written)), written);
}

}  // namespace
