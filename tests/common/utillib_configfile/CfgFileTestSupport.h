#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/utillib_configfile/CfgFileSnapshot.h"

// The model as one text per line: "bom" for a byte-order mark, "top:" line for a line
// above the first header, "[name]" for a section, "kv:" key "=" value for a key-value
// entry and "raw:" line for a raw one.
std::vector<std::string> modelOf(const C_CfgFileSnapshot& snapshot);

C_CfgFileSnapshot parsed(const std::string& text);
std::string serialized(const C_CfgFileSnapshot& snapshot);

// A recording application's file: sections "Line0001"… with comments and keys.
std::string recordingIni(std::size_t lines);
