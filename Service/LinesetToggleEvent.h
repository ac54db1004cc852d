#pragma once

#include <memory>

#include "Service/ScheduleEvent.h"
#include "Settings/LinesetSettings.h"

namespace Quorvel {

// A lineset falls due: its lines are to be switched to its mode.
class LinesetToggleEvent : public ScheduleEvent {
public:
    LinesetToggleEvent(boost::posix_time::ptime time,
                       std::shared_ptr<const LinesetSettings> lineset);
    // An event without a time, for a lineset that never falls due.
    explicit LinesetToggleEvent(std::shared_ptr<const LinesetSettings> lineset);
    ~LinesetToggleEvent() override;

    // The schedule's own copy, kept alive by the event after a settings reload.
    std::shared_ptr<const LinesetSettings> lineset;
};

}  // namespace Quorvel
