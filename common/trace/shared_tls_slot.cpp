#include "common/trace/shared_tls_slot.h"

#include "platform/thread_slots.h"

namespace trace {

shared_tls_slot::shared_tls_slot(const char* name) : index_(platform::threadSlotIndex(name)) {}

shared_tls_slot::shared_tls_slot(std::size_t index) : index_(index) {}

void* shared_tls_slot::get() const
{
    return platform::threadSlot(index_);
}

void shared_tls_slot::set(void* value) const
{
    platform::threadSlot(index_) = value;
}

namespace detail {

const shared_tls_slot& scope_slot()
{
    static const shared_tls_slot slot("__libtrace_scope");
    return slot;
}

const shared_tls_slot& event_slot()
{
    static const shared_tls_slot slot("__libtrace_event");
    return slot;
}

namespace {

// Both slots exist before the program's entry point runs, the scope slot first;
// the accessors above also serve static objects built earlier than this one.
struct make_slots {
    make_slots()
    {
        scope_slot();
        event_slot();
    }
} const slots_made;

}  // namespace

}  // namespace detail

}  // namespace trace
