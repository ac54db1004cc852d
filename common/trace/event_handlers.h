#pragma once

#include <memory>
#include <vector>

#include "common/trace/event_handler.h"

namespace trace {

// Installs, on the calling thread, a clone of every handler of a chain (a thread's
// handler list, as the event slot holds it), and removes them again when destroyed.
// The chain's last handler ends up first; all of them come before the handlers
// installed earlier. Made and destroyed on the same thread, strictly nested.
class event_handlers {
public:
    explicit event_handlers(const handler_link* chain);
    event_handlers(const event_handlers&) = delete;
    event_handlers& operator=(const event_handlers&) = delete;
    ~event_handlers();

private:
    void remove_all();

    std::vector<std::unique_ptr<handler_link>> links;  // in installation order
};

}  // namespace trace
