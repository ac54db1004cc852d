/*
 * Passes one event to each handler in the calling thread's chain, starting a fresh argument list
 * for each.
 */
#include "common/trace/emit.h"

#include <cstdarg>

#include "common/trace/event_handler.h"
#include "common/trace/shared_tls_slot.h"

namespace trace {

void emit(const char* event, const char* format, ...)
{
    const handler_link* link = static_cast<const handler_link*>(detail::event_slot().get());
    while (link != nullptr) {
        // Each handler gets its own va_list, because handle may consume it.
        va_list args;
        va_start(args, format);
        try {
            link->handler->handle(event, format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
        link = link->next;  // read after the call
    }
}

}  // namespace trace
