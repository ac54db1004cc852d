#include "Service/QuorvelSchedule.h"

#include <vector>

#include "Service/LinesetSchedule.h"

namespace Quorvel {

Schedule::Schedule(std::shared_ptr<const Settings> settings)
{
    std::vector<std::shared_ptr<::Schedule>> children;
    children.reserve(settings->linesets.size());
    for (const LinesetSettings& lineset : settings->linesets)
        children.push_back(
            std::make_shared<LinesetSchedule>(std::make_shared<const LinesetSettings>(lineset)));
    composite = std::make_shared<CompositeSchedule>(children);
}

ScheduleEventPtr Schedule::next(ScheduleEventPtr previous)
{
    return composite->next(std::move(previous));
}

}  // namespace Quorvel
