#pragma once

#include <cstddef>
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
    // Children of which some start from an event given in their entry: that event is
    // handed out in its turn, and the child is asked for the events after it.
    explicit CompositeSchedule(std::vector<Entry> entries);

    // Ignores previous: every child is asked with its own last event.
    ScheduleEventPtr next(ScheduleEventPtr previous) override;

    // The earliest event of a child that has not fired: the one handed out last when it
    // came from that child (its caller fires it before asking again), else the one the
    // child has waiting. Empty before the first call.
    ScheduleEventPtr unfired(std::size_t child) const;

private:
    std::vector<Entry> entries;
    // The event handed out last and the index of the child it came from.
    ScheduleEventPtr handedOut;
    std::size_t handedOutChild = 0;
};
