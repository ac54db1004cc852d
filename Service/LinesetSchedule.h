#pragma once

#include <memory>

#include "Service/Schedule.h"
#include "Settings/LinesetSettings.h"

namespace Quorvel {

// The toggle times of one lineset, from its daily, weekly or periodic settings.
// Keeps no state between calls.
class LinesetSchedule : public ::Schedule {  // not Quorvel::Schedule
public:
    explicit LinesetSchedule(std::shared_ptr<const LinesetSettings> lineset);

    // Always a new LinesetToggleEvent for the lineset, strictly later than the
    // previous event (or local now); without a time when the lineset has no next time.
    ScheduleEventPtr next(ScheduleEventPtr previous) override;

private:
    std::shared_ptr<const LinesetSettings> lineset;
};

}  // namespace Quorvel
