/*
 * Compares whole configurations by their linesets in order and writes each lineset as a numbered
 * block.
 */
#include "Settings/Settings.h"

namespace Quorvel {

bool operator==(const Settings& a, const Settings& b)
{
    return a.linesets == b.linesets;
}

bool operator!=(const Settings& a, const Settings& b)
{
    return !(a == b);
}

void Settings::dump(std::ostream& os) const
{
    os << "Settings:" << std::endl;
    if (linesets.empty())
        os << "No linesets" << std::endl;
    for (std::size_t i = 0; i < linesets.size(); ++i) {
        // Blocks are numbered from 0, e.g. the second lineset is "-- Lineset #1:".
        os << "-- Lineset #" << i << ":" << std::endl;
        linesets[i].dump(os);
    }
    os << std::endl;
}

}  // namespace Quorvel
