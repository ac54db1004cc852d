#pragma once

#include <memory>
#include <vector>

#include "Service/Schedule.h"

// Merges child schedules into one stream, earliest event first; on equal times
// the child listed first wins.
class CompositeSchedule : public Schedule {
public:
    struct Entry {
        std::shared_ptr<Schedule> schedule;
        // What the child last produced and the composite has not handed out yet;
        // empty until the child is first asked.
        ScheduleEventPtr pending;
    };

    explicit CompositeSchedule(const std::vector<std::shared_ptr<Schedule>>& children);

    // Ignores previous: every child is asked with its own last event.
    ScheduleEventPtr next(ScheduleEventPtr previous) override;

private:
    std::vector<Entry> entries;
};
