#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/utillib_configfile/CfgFileSection.h"

// The content of one INI file: its sections in file order. Lines above the first
// header belong to no section; they are kept as read and written back in place, as is
// a UTF-8 byte-order mark in front of the file. Names compare case-insensitively (see
// namesEqual); lookups and changes act on the first match.
class C_CfgFileSnapshot {
public:
    C_CfgFileSnapshot();
    C_CfgFileSnapshot(const C_CfgFileSnapshot&) = default;
    C_CfgFileSnapshot(C_CfgFileSnapshot&&) = default;
    C_CfgFileSnapshot& operator=(const C_CfgFileSnapshot&) = default;
    C_CfgFileSnapshot& operator=(C_CfgFileSnapshot&&) = default;
    virtual ~C_CfgFileSnapshot();

    // Rewinds the stream, reads it whole and replaces the whole content, then clears
    // the stream's state. All or nothing: on any exception (Configuration::SyntaxError,
    // a read error of the stream, a stream that cannot rewind) the content stays as it
    // was.
    void parse(std::istream& in);
    // Writes the byte-order mark, the leading lines and all sections at the stream's
    // current position, every line ending in CR LF, and flushes; throws when the bytes
    // do not all reach the stream's device.
    void serialize(std::ostream& out) const;

    bool findSection(const std::string& name, std::size_t& index) const;
    C_CfgFileSection* findSection(const std::string& name);
    const C_CfgFileSection* findSection(const std::string& name) const;
    // The first match; without one, create appends a new empty section named as
    // given, else Configuration::SectionNotFoundError is thrown.
    C_CfgFileSection& getSection(const std::string& name, bool create);
    C_CfgFileSection& getSection(const std::string& name);
    // Appends a new empty section even when one of that name exists.
    void addSection(const std::string& name, std::size_t& index);
    void getOrAddSection(const std::string& name, C_CfgFileSection*& section);
    bool removeSection(const std::string& name);

    std::size_t sectionCount() const;
    // Throw std::out_of_range for an index at or past the count.
    void sectionAt(std::size_t index, const C_CfgFileSection*& section) const;
    void sectionAt(std::size_t index, C_CfgFileSection*& section);
    void sectionNameAt(std::size_t index, std::string& name) const;

    bool byteOrderMark = false;             // the file began with a UTF-8 byte-order mark
    std::vector<std::string> leadingLines;  // the lines above the first header, as read
    std::vector<C_CfgFileSection> sections;
};
