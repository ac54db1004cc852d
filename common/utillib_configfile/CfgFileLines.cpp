#include "common/utillib_configfile/CfgFileLines.h"

#include <exception>
#include <ios>
#include <utility>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filter/newline.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/throw_exception.hpp>

namespace io = boost::iostreams;

namespace {

// The source reads the caller's stream through its stream buffer, so that no exception
// mask of the caller's (fail or end-of-file bit) turns the end of the input into a
// failure; it keeps a read error for readLines to judge once the chain is done. The
// sink writes through the stream itself, so its state and exception mask apply;
// Boost.Iostreams drops errors raised while a chain closes, so it keeps the first
// failure for the caller to rethrow.

class StreamSource {
public:
    typedef char char_type;
    typedef io::source_tag category;

    StreamSource(std::istream& in, std::exception_ptr& failure)
        : in_(&in), failure_(&failure)
    {
    }

    std::streamsize read(char* s, std::streamsize n)
    {
        std::streamsize got;
        try {
            got = in_->rdbuf()->sgetn(s, n);
        } catch (...) {
            // Ends the chain's input; readLines finds the failure and throws.
            *failure_ = std::current_exception();
            return -1;
        }
        return got > 0 ? got : -1;
    }

private:
    std::istream* in_;
    std::exception_ptr* failure_;
};

class StreamSink {
public:
    typedef char char_type;
    typedef io::sink_tag category;

    StreamSink(std::ostream& out, std::exception_ptr& failure)
        : out_(&out), failure_(&failure)
    {
    }

    std::streamsize write(const char* s, std::streamsize n)
    {
        if (*failure_)
            std::rethrow_exception(*failure_);
        try {
            out_->write(s, n);
            if (!*out_)
                BOOST_THROW_EXCEPTION(std::ios_base::failure("INI file write failed"));
        } catch (...) {
            *failure_ = std::current_exception();
            throw;
        }
        return n;
    }

private:
    std::ostream* out_;
    std::exception_ptr* failure_;
};

}  // namespace

void readLines(std::istream& in, std::vector<std::string>& lines)
{
    // A stream that failed before (a refused seek, say) has nothing trustworthy to give.
    if (in.fail())
        BOOST_THROW_EXCEPTION(std::ios_base::failure("INI file read failed"));

    std::exception_ptr failure;
    std::vector<std::string> read;
    {
        io::filtering_istream chain;
        chain.push(io::newline_filter(io::newline::posix));
        chain.push(StreamSource(in, failure));
        chain.exceptions(std::ios_base::badbit);
        std::string line;
        while (std::getline(chain, line, '\n'))
            read.push_back(line);
    }
    if (failure) {
        // As the stream's own read would: the stream goes bad, and its mask says
        // whether the caller sees the device's exception or the stream's failure.
        try {
            in.setstate(std::ios_base::badbit);
        } catch (const std::ios_base::failure&) {
        }
        if ((in.exceptions() & std::ios_base::badbit) != 0)
            std::rethrow_exception(failure);
        BOOST_THROW_EXCEPTION(std::ios_base::failure("INI file read failed"));
    }

    if (lines.empty()) {
        lines.swap(read);
    } else {
        lines.insert(lines.end(), std::make_move_iterator(read.begin()),
                     std::make_move_iterator(read.end()));
    }
}

void writeLines(std::ostream& out, const std::vector<std::string>& lines)
{
    std::exception_ptr failure;
    {
        io::filtering_ostream chain;
        chain.push(io::newline_filter(io::newline::dos));
        chain.push(StreamSink(out, failure));
        chain.exceptions(std::ios_base::badbit);
        // One write of the whole text spares the stream's per-call overhead.
        std::size_t size = 0;
        for (const std::string& line : lines)
            size += line.size() + 1;
        std::string text;
        text.reserve(size);
        for (const std::string& line : lines) {
            text += line;
            text += '\n';
        }
        chain.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing pushes the bytes still held in the chain through to the stream.
        chain.reset();
    }
    if (failure)
        std::rethrow_exception(failure);

    out.flush();
    if (!out)
        BOOST_THROW_EXCEPTION(std::ios_base::failure("INI file write failed"));
}
