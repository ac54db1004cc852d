#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Settings/ScheduleSettings.h"

namespace Quorvel {

// One lineset: which lines to switch to which mode, when and for how long.
class LinesetSettings {
public:
    std::string name;
    ScheduleSettings schedule;
    boost::posix_time::time_duration interval;  // how long the lines stay switched
    std::string lineMode;                       // text written into each line's "Mode"
    std::vector<std::int32_t> lines;            // 1-based, in the order given

    // The line numbers joined by ", ".
    std::string linesText() const;
    // Six lines: name, mode, interval, schedule, lines and an empty line.
    void dump(std::ostream& os) const;
};

bool operator==(const LinesetSettings& a, const LinesetSettings& b);
bool operator!=(const LinesetSettings& a, const LinesetSettings& b);

}  // namespace Quorvel
