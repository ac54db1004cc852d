/*
 * Keeps one section as its header line as read, its parsed name and an ordered list of entries.
 * The line-range constructor parses the header and feeds each following line to
 * ParseAndInsertKeyValue. Every lookup, read and change goes through findKey, a linear scan for
 * the first key-value entry whose key matches under namesEqual. toLines turns the section back
 * into lines for the snapshot's serialize.
 */
#include "common/utillib_configfile/CfgFileSection.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/throw_exception.hpp>

#include "common/utillib_configfile/CfgFileGrammar.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

C_CfgFileSection::C_CfgFileSection(const std::string& name)
    : name(name)
{
}

C_CfgFileSection::C_CfgFileSection(std::size_t first, std::size_t end,
                                   const std::vector<std::string>& lines)
    : headerLine(lines.at(first))
{
    // Throws Configuration::SyntaxError when the header has no "]". lines.at has already thrown
    // std::out_of_range for a first past the list.
    ParseSectionHeader(headerLine, name);
    // An end past the list is clamped, so only existing lines are read.
    end = std::min(end, lines.size());
    // The guard skips the subtraction, which would underflow, when the section has only its
    // header.
    if (end > first + 1)
        entries.reserve(end - first - 1);
    for (std::size_t i = first + 1; i < end; ++i)
        ParseAndInsertKeyValue(lines[i]);
}

void C_CfgFileSection::ParseAndInsertKeyValue(const std::string& line)
{
    // isBlank is tested first, so line[0] is read only on a non-empty line. "  # x" counts as no
    // comment line: it has no "=" and throws.
    if (isBlank(line) || line[0] == '#' || line[0] == '/' || line[0] == ';') {
        entries.emplace_back(line, std::string(), false);
        return;
    }
    // The split is at the first "=": "a=b=c" gives key "a" and value "b=c". Only trailing blanks
    // are trimmed, so " k = v" gives key " k" and value " v".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        BOOST_THROW_EXCEPTION(Configuration::SyntaxError("Key-value pair format violated", line));
    std::string key(line, 0, eq);
    std::string value(line, eq + 1);
    trimRight(key);
    trimRight(value);
    entries.emplace_back(std::move(key), std::move(value), true);
}

bool C_CfgFileSection::findKey(const std::string& key, std::size_t& index) const
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Raw entries are skipped, so a comment line whose text equals the key is never found.
        if (entries[i].isKeyValue && namesEqual(entries[i].key, key)) {
            index = i;
            return true;
        }
    }
    return false;
}

std::string C_CfgFileSection::getValue(const std::string& key) const
{
    std::size_t index;
    if (!findKey(key, index))
        BOOST_THROW_EXCEPTION(Configuration::KeyNotFoundError(key));
    return entries[index].value;
}

std::string C_CfgFileSection::getValue(const std::string& key, const std::string& defaultValue) const
{
    std::size_t index;
    return findKey(key, index) ? entries[index].value : defaultValue;
}

bool C_CfgFileSection::tryGetValue(const std::string& key, std::string& value, std::size_t& index) const
{
    std::size_t found;
    if (!findKey(key, found))
        return false;
    // On a miss, neither value nor index is written.
    value = entries[found].value;
    index = found;
    return true;
}

bool C_CfgFileSection::tryGetValue(const std::string& key, std::string& value) const
{
    std::size_t index;
    return tryGetValue(key, value, index);
}

std::uint32_t C_CfgFileSection::queryValue(const std::string& key, const char*& text) const
{
    std::size_t index;
    if (!findKey(key, index)) {
        text = nullptr;
        return valueNotFound;
    }
    // The pointer lives in the stored string and dangles once that value is changed, or the entry
    // is erased or moved by a growing list.
    text = entries[index].value.c_str();
    return valueFound;
}

void C_CfgFileSection::setValue(const std::string& key, const std::string& value)
{
    std::size_t index;
    if (findKey(key, index))
        entries[index].value = value;
    else
        entries.emplace_back(key, value, true);
}

bool C_CfgFileSection::removeKey(const std::string& key)
{
    std::size_t index;
    if (!findKey(key, index))
        return false;
    // Only the first match goes; a later duplicate becomes the one found afterwards.
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void C_CfgFileSection::addEntry(const C_CfgFileEntry& entry)
{
    entries.push_back(entry);
}

void C_CfgFileSection::toLines(std::vector<std::string>& lines) const
{
    // The check is byte-exact, unlike namesEqual. A section built by name (empty headerLine) or
    // renamed gets a fresh header, and any text after the old "]" is gone.
    lines.push_back(isHeaderOf(headerLine, name) ? headerLine : "[" + name + "]");
    for (const C_CfgFileEntry& entry : entries)
        lines.push_back(entryToLine(entry));
}

std::size_t C_CfgFileSection::entryCount() const
{
    return entries.size();
}

void C_CfgFileSection::entryAt(std::size_t index, const C_CfgFileEntry*& entry) const
{
    if (index >= entries.size())
        BOOST_THROW_EXCEPTION(std::out_of_range("INI entry index out of range"));
    entry = &entries[index];
}

void C_CfgFileSection::entryAt(std::size_t index, C_CfgFileEntry*& entry)
{
    const C_CfgFileEntry* found;
    // This reuses the const overload's bounds check; the entry belongs to this non-const object,
    // so the const is taken off the result.
    static_cast<const C_CfgFileSection&>(*this).entryAt(index, found);
    entry = const_cast<C_CfgFileEntry*>(found);
}
