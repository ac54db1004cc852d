#pragma once

#include <string>
#include <vector>

namespace Quorvel {

// The channel names of lines 1, 2, … from the "ChannelName" keys of the sections
// "Line01", "Line02", … of "wendrel.ini", read under a shared lock. The scan ends at the
// first line whose section or key is missing. A missing or unreadable file throws.
std::vector<std::string> readLineNames();

}  // namespace Quorvel
