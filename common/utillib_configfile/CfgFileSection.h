#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utillib_configfile/CfgFileEntry.h"

// One section of an INI file: its name and every line below its header, in file
// order. Keys compare case-insensitively (see namesEqual); lookups and changes act
// on the first matching key-value entry, later duplicates are kept but never found.
class C_CfgFileSection {
public:
    // queryValue results.
    static constexpr std::uint32_t valueFound = 0x00010000;
    static constexpr std::uint32_t valueNotFound = 0xC0020015;

    explicit C_CfgFileSection(const std::string& name);
    // The section whose header is lines[first] and whose lines run up to lines[end].
    C_CfgFileSection(std::size_t first, std::size_t end, const std::vector<std::string>& lines);

    // Appends one line as a raw entry (blank, or "#", "/" or ";" first) or as a
    // key-value entry split at its first "="; any other line throws
    // Configuration::SyntaxError.
    void ParseAndInsertKeyValue(const std::string& line);

    bool findKey(const std::string& key, std::size_t& index) const;
    // Throws Configuration::KeyNotFoundError.
    std::string getValue(const std::string& key) const;
    std::string getValue(const std::string& key, const std::string& defaultValue) const;
    // False leaves value (and index) as they were.
    bool tryGetValue(const std::string& key, std::string& value, std::size_t& index) const;
    bool tryGetValue(const std::string& key, std::string& value) const;
    // valueFound with text pointing at the stored value, or valueNotFound with null.
    std::uint32_t queryValue(const std::string& key, const char*& text) const;

    // Replaces the value of the first match, key text and place untouched; with no
    // match, appends key=value after the last entry.
    void setValue(const std::string& key, const std::string& value);
    bool removeKey(const std::string& key);
    void addEntry(const C_CfgFileEntry& entry);

    // Appends the header line, as read while it still names the section, else
    // "[" name "]", and then each entry's line.
    void toLines(std::vector<std::string>& lines) const;

    std::size_t entryCount() const;
    // Throw std::out_of_range for an index at or past the count.
    void entryAt(std::size_t index, const C_CfgFileEntry*& entry) const;
    void entryAt(std::size_t index, C_CfgFileEntry*& entry);

    std::string name;                     // between "[" and the first "]", untrimmed
    std::string headerLine;               // as read, text after the "]" included; empty when made by name
    std::vector<C_CfgFileEntry> entries;  // every line below the header, in file order
};
