#pragma once

#include <ostream>
#include <vector>

#include "Settings/LinesetSettings.h"

namespace Quorvel {

// The whole configuration: the linesets in registry order (sub-key "1" first).
class Settings {
public:
    std::vector<LinesetSettings> linesets;

    // "Settings:", then "No linesets" or one "-- Lineset #i:" block per lineset,
    // then an empty line.
    void dump(std::ostream& os) const;
};

bool operator==(const Settings& a, const Settings& b);
bool operator!=(const Settings& a, const Settings& b);

}  // namespace Quorvel
