/*
 * Builds the service's schedule as a CompositeSchedule with one LinesetSchedule per lineset, each
 * over the schedule's own copy of that lineset. The second constructor pairs each new lineset with
 * an equal, still unpaired one of the previous schedule. When the previous composite still holds
 * an unfired event for that child, the new child is seeded with a toggle event at the same time,
 * bound to the new copy. next only forwards to the composite.
 */
#include "Service/QuorvelSchedule.h"

#include <cstddef>
#include <vector>

#include "Service/LinesetSchedule.h"
#include "Service/LinesetToggleEvent.h"

namespace Quorvel {

Schedule::Schedule(std::shared_ptr<const Settings> settings)
{
    std::vector<std::shared_ptr<::Schedule>> children;
    children.reserve(settings->linesets.size());
    linesets.reserve(settings->linesets.size());
    for (const LinesetSettings& lineset : settings->linesets) {
        linesets.push_back(std::make_shared<const LinesetSettings>(lineset));
        children.push_back(std::make_shared<LinesetSchedule>(linesets.back()));
    }
    composite = std::make_shared<CompositeSchedule>(children);
}

Schedule::Schedule(std::shared_ptr<const Settings> settings, const Schedule& previous)
{
    std::vector<CompositeSchedule::Entry> entries;
    entries.reserve(settings->linesets.size());
    linesets.reserve(settings->linesets.size());
    // Each earlier lineset hands its event on once. Linesets usually keep their order, with
    // some added or removed, so the search begins after the last one matched.
    std::vector<bool> matched(previous.linesets.size(), false);
    std::size_t from = 0;
    for (const LinesetSettings& lineset : settings->linesets) {
        linesets.push_back(std::make_shared<const LinesetSettings>(lineset));
        ScheduleEventPtr carried;
        for (std::size_t n = 0; n < previous.linesets.size(); ++n) {
            // The search wraps round: with 3 earlier linesets and from = 2, i runs 2, 0, 1, so a
            // lineset moved earlier is still found.
            const std::size_t i = (from + n) % previous.linesets.size();
            if (matched[i] || !(*previous.linesets[i] == lineset))
                continue;
            const ScheduleEventPtr unfired = previous.composite->unfired(i);
            if (unfired)  // the earlier schedule was never asked: count from now
                carried = std::make_shared<const LinesetToggleEvent>(unfired->time, linesets.back());
            // Marked even when nothing is carried, so two equal new linesets never take the same
            // earlier one; the second must find another equal one.
            matched[i] = true;
            from = i + 1;
            break;
        }
        entries.push_back(CompositeSchedule::Entry{std::make_shared<LinesetSchedule>(linesets.back()), carried});
    }
    composite = std::make_shared<CompositeSchedule>(std::move(entries));
}

ScheduleEventPtr Schedule::next(ScheduleEventPtr previous)
{
    return composite->next(std::move(previous));
}

}  // namespace Quorvel
