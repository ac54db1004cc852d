/*
 * Compares linesets field by field and renders them as text, one labelled line per field.
 */
#include "Settings/LinesetSettings.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/lexical_cast.hpp>

namespace Quorvel {

bool operator==(const LinesetSettings& a, const LinesetSettings& b)
{
    // The schedule is compared through its own operator==, so fields outside its current mode do
    // not count.
    return a.name == b.name && a.lineMode == b.lineMode && a.schedule == b.schedule &&
           a.interval == b.interval && a.lines == b.lines;
}

bool operator!=(const LinesetSettings& a, const LinesetSettings& b)
{
    return !(a == b);
}

std::string LinesetSettings::linesText() const
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // For {1, 4, 7} the result is "1, 4, 7"; an empty list gives the empty string.
        if (i != 0)
            text += ", ";
        text += std::to_string(lines[i]);
    }
    return text;
}

void LinesetSettings::dump(std::ostream& os) const
{
    // Built before any output, so a conversion that throws leaves the stream untouched.
    const std::string scheduleText = boost::lexical_cast<std::string>(schedule);
    const std::string lineList = linesText();
    os << "name: " << name << std::endl;
    os << "mode: " << lineMode << std::endl;
    os << "interval: " << interval << std::endl;
    os << "schedule: " << scheduleText << std::endl;
    os << "lines: " << lineList << std::endl;
    os << std::endl;
}

}  // namespace Quorvel
