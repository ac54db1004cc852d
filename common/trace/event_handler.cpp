/*
 * Implements the base handler, the proxy that owns an installed handler's clone, and the list
 * link. A link puts its proxy at the head of the calling thread's handler list for as long as the
 * link lives.
 */
#include "common/trace/event_handler.h"

#include "common/trace/shared_tls_slot.h"

namespace trace {

void event_handler_base::handle(const char*, const char*, va_list) {}

event_handler_base::~event_handler_base() = default;

event_handler_base* event_handler_base::clone() const
{
    return nullptr;
}

event_handler_proxy::event_handler_proxy(const event_handler_base& handler)
    : target_(handler.clone())
{
}

void event_handler_proxy::handle(const char* event, const char* format, va_list args)
{
    if (target_ != nullptr)
        target_->handle(event, format, args);
}

event_handler_proxy::~event_handler_proxy()
{
    delete target_;
}

event_handler_base* event_handler_proxy::clone() const
{
    // Cloning a proxy copies its target instead of wrapping the proxy again, so installing a chain
    // again copies the real handlers.
    return target_ != nullptr ? target_->clone() : nullptr;
}

handler_link::handler_link(const event_handler_base& installed)
    : next(nullptr), handler(nullptr), proxy(installed)
{
    // handler points at the member proxy, and push stores the former head in next before this link
    // becomes the head.
    handler = &proxy;
    detail::event_slot().push(this, next);
}

handler_link::~handler_link()
{
    detail::event_slot().pop(next);
}

}  // namespace trace
