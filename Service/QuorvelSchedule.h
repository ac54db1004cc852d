#pragma once

#include <memory>

#include "Service/CompositeSchedule.h"
#include "Settings/Settings.h"

namespace Quorvel {

// The toggle events of every lineset of a settings snapshot, earliest first.
class Schedule : public ::Schedule {
public:
    // Copies each lineset into its own LinesetSchedule; the snapshot is not kept.
    explicit Schedule(std::shared_ptr<const Settings> settings);

    ScheduleEventPtr next(ScheduleEventPtr previous) override;

private:
    std::shared_ptr<CompositeSchedule> composite;
};

}  // namespace Quorvel
