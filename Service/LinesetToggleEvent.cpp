/*
 * Builds toggle events. The one-argument form delegates with not_a_date_time and yields an event
 * without a time, for a lineset that never falls due.
 */
#include "Service/LinesetToggleEvent.h"

namespace Quorvel {

LinesetToggleEvent::LinesetToggleEvent(boost::posix_time::ptime time,
                                       std::shared_ptr<const LinesetSettings> lineset)
    : ScheduleEvent(time), lineset(std::move(lineset))
{
}

LinesetToggleEvent::LinesetToggleEvent(std::shared_ptr<const LinesetSettings> lineset)
    : LinesetToggleEvent(boost::posix_time::ptime(boost::posix_time::not_a_date_time),
                         std::move(lineset))
{
}

LinesetToggleEvent::~LinesetToggleEvent() = default;

}  // namespace Quorvel
