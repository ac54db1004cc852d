#pragma once

#include <memory>
#include <vector>

#include "Service/CompositeSchedule.h"
#include "Settings/Settings.h"

namespace Quorvel {

// The toggle events of every lineset of a settings snapshot, earliest first.
class Schedule : public ::Schedule {
public:
    // Copies each lineset into its own LinesetSchedule; the snapshot is not kept. Every
    // lineset counts from local now.
    explicit Schedule(std::shared_ptr<const Settings> settings);
    // The schedule of new settings that takes over from the one that ran until now: a
    // lineset equal in every setting to one of previous keeps that lineset's first
    // event that has not fired, due or not, so a change elsewhere loses no switch and
    // repeats none; a new or changed lineset counts from local now. previous is meant
    // to have been stepped by a scheduler, which fires what next hands out before it
    // asks again.
    Schedule(std::shared_ptr<const Settings> settings, const Schedule& previous);

    ScheduleEventPtr next(ScheduleEventPtr previous) override;

private:
    // The schedule's own copies, in the order of its children.
    std::vector<std::shared_ptr<const LinesetSettings>> linesets;
    std::shared_ptr<CompositeSchedule> composite;
};

}  // namespace Quorvel
