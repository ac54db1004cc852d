/*
 * Implements the line grammar used by sections and snapshots. A header is any line whose first
 * byte is "[" and which has a "]" after it. findNextSection walks a line list and reports each
 * section as the half-open run [first, end). The remaining helpers trim trailing spaces and tabs,
 * compare names without case, and take a UTF-8 byte-order mark off the front of a line or put one
 * back.
 */
#include "common/utillib_configfile/CfgFileGrammar.h"

#include <locale>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/throw_exception.hpp>

#include "common/utillib_configfile/ConfigurationExceptions.h"

namespace {

bool isBlankChar(char c)
{
    return c == ' ' || c == '\t';
}

const std::string utf8ByteOrderMark = "\xEF\xBB\xBF";

bool isHeaderLine(const std::string& line)
{
    return !line.empty() && line[0] == '[';
}

// Position of the "]" that ends the name; throws for a line that is no valid header.
std::size_t headerNameEnd(const std::string& line)
{
    // The search starts after the "[", so "[]" gives an empty name, while "[a" finds no "]" and
    // throws.
    std::size_t close = isHeaderLine(line) ? line.find(']', 1) : std::string::npos;
    if (close == std::string::npos)
        BOOST_THROW_EXCEPTION(Configuration::SyntaxError("Section header invalid", line));
    return close;
}

}  // namespace

void trimRight(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && isBlankChar(text[end - 1]))
        --end;
    text.erase(end);
}

bool isBlank(const std::string& text)
{
    for (char c : text) {
        if (!isBlankChar(c))
            return false;
    }
    return true;
}

void ParseSectionHeader(const std::string& line, std::string& name)
{
    std::size_t close = headerNameEnd(line);
    // For "[ab] x", close is 3, so the name is the 2 bytes from position 1: "ab".
    name.assign(line, 1, close - 1);
}

bool isHeaderOf(const std::string& line, const std::string& name)
{
    // The size test keeps the read at name.size() + 1 in range. A name holding "]" never matches,
    // since parsing that header would stop at its first "]" and yield a shorter name.
    return line.size() >= name.size() + 2 && isHeaderLine(line) && line.compare(1, name.size(), name) == 0 &&
           line[name.size() + 1] == ']' && name.find(']') == std::string::npos;
}

bool findNextSection(const std::vector<std::string>& lines, std::size_t start,
                     std::size_t& first, std::size_t& end)
{
    bool found = false;
    for (std::size_t i = start; i < lines.size(); ++i) {
        if (!isHeaderLine(lines[i]))
            continue;
        // The result is dropped: the call only throws for a malformed header, including one that
        // merely closes the section before it.
        headerNameEnd(lines[i]);
        if (found) {
            end = i;
            return true;
        }
        first = i;
        found = true;
    }
    if (found)
        end = lines.size();
    return found;
}

bool namesEqual(const std::string& a, const std::string& b)
{
    // Unequal lengths are refused before any byte is case-folded.
    return a.size() == b.size() && boost::algorithm::iequals(a, b, std::locale());
}

bool removeByteOrderMark(std::string& text)
{
    // A text shorter than the mark compares unequal and is left untouched.
    if (text.compare(0, utf8ByteOrderMark.size(), utf8ByteOrderMark) != 0)
        return false;
    text.erase(0, utf8ByteOrderMark.size());
    return true;
}

void addByteOrderMark(std::string& text)
{
    text.insert(0, utf8ByteOrderMark);
}
