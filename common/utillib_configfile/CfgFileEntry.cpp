/*
 * Holds one config file line and turns it back into text.
 */
#include "common/utillib_configfile/CfgFileEntry.h"

#include <utility>

C_CfgFileEntry::C_CfgFileEntry(std::string key, std::string value, bool isKeyValue)
    : key(std::move(key)), value(std::move(value)), isKeyValue(isKeyValue)
{
}

std::string entryToLine(const C_CfgFileEntry& entry)
{
    // Entries that are not key-value pairs keep their whole line in key and are written back
    // unchanged. Others become key=value; for example, "port" and "80" give "port=80".
    if (!entry.isKeyValue)
        return entry.key;
    std::string line;
    line.reserve(entry.key.size() + 1 + entry.value.size());
    line += entry.key;
    line += '=';
    line += entry.value;
    return line;
}
