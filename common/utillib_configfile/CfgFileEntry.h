#pragma once

#include <string>

// One line of a section below its header: a key-value pair, or a blank or comment
// line ("raw" entry) kept byte for byte so that a rewrite gives it back unchanged.
struct C_CfgFileEntry {
    C_CfgFileEntry(std::string key, std::string value, bool isKeyValue);

    std::string key;    // the key without trailing blanks, or the whole raw line
    std::string value;  // the value without trailing blanks; empty for a raw line
    bool isKeyValue;
};

// The entry as a line of the file: key "=" value, or the raw line as read.
std::string entryToLine(const C_CfgFileEntry& entry);
