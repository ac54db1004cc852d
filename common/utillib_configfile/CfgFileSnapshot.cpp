/*
 * Turns a stream into a byte-order-mark flag, the lines above the first header and a list of
 * sections, and turns them back into lines. parse builds everything in locals and swaps them in
 * only at the end, so a throw from readLines, findNextSection or a section constructor leaves the
 * old content. serialize rebuilds the lines in the same order and hands them to writeLines. Name
 * lookups go through the index form of findSection, a scan for the first case-insensitive match.
 */
#include "common/utillib_configfile/CfgFileSnapshot.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "common/utillib_configfile/CfgFileGrammar.h"
#include "common/utillib_configfile/CfgFileLines.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

C_CfgFileSnapshot::C_CfgFileSnapshot() = default;

C_CfgFileSnapshot::~C_CfgFileSnapshot() = default;

void C_CfgFileSnapshot::parse(std::istream& in)
{
    // A failed rewind leaves the fail bit set, which readLines refuses: reading from
    // anywhere but the start would take part of the file for the whole.
    in.seekg(0);

    std::vector<std::string> lines;
    readLines(in, lines);
    // Reached only when readLines succeeded, so a failed read keeps its error state for the
    // caller.
    in.clear();

    // The mark belongs to the file, not to its first line, whose header it would hide.
    const bool mark = !lines.empty() && removeByteOrderMark(lines.front());
    std::vector<C_CfgFileSection> parsed;
    std::size_t first = 0;
    std::size_t end = 0;
    bool found = findNextSection(lines, 0, first, end);
    // Without any header, every line is a leading line.
    std::vector<std::string> leading(lines.begin(), found ? lines.begin() + static_cast<std::ptrdiff_t>(first)
                                                          : lines.end());
    // Each search restarts at the previous end, which is the next header's index, so the sections
    // cover every line from the first header on.
    for (; found; found = findNextSection(lines, end, first, end))
        parsed.emplace_back(first, end, lines);
    // These assignments come only after every line parsed, so parse is all or nothing.
    byteOrderMark = mark;
    leadingLines.swap(leading);
    sections.swap(parsed);
}

void C_CfgFileSnapshot::serialize(std::ostream& out) const
{
    std::vector<std::string> lines(leadingLines);
    for (const C_CfgFileSection& section : sections)
        section.toLines(lines);
    // The mark goes on whichever line comes first, leading or header. With no lines left at all,
    // the mark is not written.
    if (byteOrderMark && !lines.empty())
        addByteOrderMark(lines.front());
    writeLines(out, lines);
}

bool C_CfgFileSnapshot::findSection(const std::string& name, std::size_t& index) const
{
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (namesEqual(sections[i].name, name)) {
            index = i;
            return true;
        }
    }
    return false;
}

C_CfgFileSection* C_CfgFileSnapshot::findSection(const std::string& name)
{
    std::size_t index;
    // The pointer holds only until sections changes through addSection, removeSection, parse or a
    // create in getSection.
    return findSection(name, index) ? &sections[index] : nullptr;
}

const C_CfgFileSection* C_CfgFileSnapshot::findSection(const std::string& name) const
{
    std::size_t index;
    return findSection(name, index) ? &sections[index] : nullptr;
}

C_CfgFileSection& C_CfgFileSnapshot::getSection(const std::string& name, bool create)
{
    std::size_t index;
    if (findSection(name, index))
        return sections[index];
    if (!create)
        BOOST_THROW_EXCEPTION(Configuration::SectionNotFoundError(name));
    // addSection appends, so index becomes the last position.
    addSection(name, index);
    return sections[index];
}

C_CfgFileSection& C_CfgFileSnapshot::getSection(const std::string& name)
{
    return getSection(name, false);
}

void C_CfgFileSnapshot::addSection(const std::string& name, std::size_t& index)
{
    sections.emplace_back(name);
    index = sections.size() - 1;
}

void C_CfgFileSnapshot::getOrAddSection(const std::string& name, C_CfgFileSection*& section)
{
    section = &getSection(name, true);
}

bool C_CfgFileSnapshot::removeSection(const std::string& name)
{
    std::size_t index;
    if (!findSection(name, index))
        return false;
    // Only the first match is erased; a later section of the same name becomes the one found.
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::size_t C_CfgFileSnapshot::sectionCount() const
{
    return sections.size();
}

void C_CfgFileSnapshot::sectionAt(std::size_t index, const C_CfgFileSection*& section) const
{
    if (index >= sections.size())
        BOOST_THROW_EXCEPTION(std::out_of_range("INI section index out of range"));
    section = &sections[index];
}

void C_CfgFileSnapshot::sectionAt(std::size_t index, C_CfgFileSection*& section)
{
    const C_CfgFileSection* found;
    // This reuses the const overload's bounds check; the section belongs to this non-const object,
    // so the const is taken off the result.
    static_cast<const C_CfgFileSnapshot&>(*this).sectionAt(index, found);
    section = const_cast<C_CfgFileSection*>(found);
}

void C_CfgFileSnapshot::sectionNameAt(std::size_t index, std::string& name) const
{
    const C_CfgFileSection* section;
    sectionAt(index, section);
    // The name is copied, so it stays valid after the section changes.
    name = section->name;
}
