/*
 * Copies a chain's handlers onto the calling thread, one pushed link each, and pops them in
 * reverse when destroyed. For example, a chain A then B installs A's clone, then B's, leaving B's
 * at the head.
 */
#include "common/trace/event_handlers.h"

namespace trace {

event_handlers::event_handlers(const handler_link* chain)
{
    std::vector<const event_handler_base*> handlers;
    for (const handler_link* link = chain; link != nullptr; link = link->next)
        handlers.push_back(link->handler);
    links.reserve(handlers.size());
    try {
        for (const event_handler_base* handler : handlers)
            links.push_back(std::make_unique<handler_link>(*handler));
    } catch (...) {
        // If a clone or allocation throws, the links already pushed are popped, restoring the
        // thread's former head before rethrowing.
        remove_all();
        throw;
    }
}

event_handlers::~event_handlers()
{
    remove_all();
}

// Newest first, each link restoring the head it replaced.
void event_handlers::remove_all()
{
    while (!links.empty())
        links.pop_back();
}

}  // namespace trace
