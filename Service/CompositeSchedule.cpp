/*
 * Merges child schedules by keeping one pending event per entry. next fills empty slots, takes the
 * earliest, and refills only that child from it. It also remembers what it handed out, so that
 * unfired can report an event which no longer sits in any entry.
 */
#include "Service/CompositeSchedule.h"

CompositeSchedule::CompositeSchedule(const std::vector<std::shared_ptr<Schedule>>& children)
{
    entries.reserve(children.size());
    for (const std::shared_ptr<Schedule>& child : children)
        entries.push_back(Entry{child, nullptr});
}

CompositeSchedule::CompositeSchedule(std::vector<Entry> entries) : entries(std::move(entries))
{
}

ScheduleEventPtr CompositeSchedule::next(ScheduleEventPtr /*previous*/)
{
    ScheduleEventPtr result;
    Entry* chosen = nullptr;
    for (Entry& entry : entries) {
        // A child that gave no event is asked again on every call.
        if (!entry.pending)
            entry.pending = entry.schedule->next(nullptr);
        if (entry.pending && (!result || isEarlier(entry.pending->time, result->time))) {
            result = entry.pending;
            chosen = &entry;
        }
    }
    // Only the chosen child advances, from the event just handed out.
    if (chosen) {
        chosen->pending = chosen->schedule->next(chosen->pending);
        // chosen points into entries, which no call resizes after construction, so the pointer
        // difference is its index.
        handedOutChild = static_cast<std::size_t>(chosen - entries.data());
    }
    handedOut = result;
    return result;
}

ScheduleEventPtr CompositeSchedule::unfired(std::size_t child) const
{
    // The handed-out event's slot already holds its successor, so the handed-out event must be
    // reported first.
    if (handedOut && handedOutChild == child)
        return handedOut;
    return entries[child].pending;
}
