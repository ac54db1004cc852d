#pragma once

#include <cstdarg>

namespace trace {

// Receives the events of the thread it is installed on. A handler meant for
// installation overrides clone: each thread gets a copy of its own, deleted there.
struct event_handler_base {
    event_handler_base() = default;
    event_handler_base(const event_handler_base&) = default;
    event_handler_base& operator=(const event_handler_base&) = default;

    // One event; `args` holds the values for the printf-style format.
    virtual void handle(const char* event, const char* format, va_list args);
    virtual ~event_handler_base();
    // A new heap copy owned by the caller, or null (the base: nothing to install).
    virtual event_handler_base* clone() const;
};

// Owns the clone of an installed handler and forwards to it.
class event_handler_proxy : public event_handler_base {
public:
    explicit event_handler_proxy(const event_handler_base& handler);
    event_handler_proxy(const event_handler_proxy&) = delete;
    event_handler_proxy& operator=(const event_handler_proxy&) = delete;

    void handle(const char* event, const char* format, va_list args) override;
    ~event_handler_proxy() override;
    // The target's clone, not a new proxy; null without a target.
    event_handler_base* clone() const override;

    const event_handler_base* target() const { return target_; }

private:
    event_handler_base* target_;
};

// One element of a thread's handler list. Made on the thread whose list it joins,
// and destroyed there: construction pushes it at the head, destruction pops it.
struct handler_link {
    handler_link* next;              // the head before this link was installed
    event_handler_base* handler;     // what trace::emit calls: always &proxy
    event_handler_proxy proxy;       // holds the clone of the installed handler

    explicit handler_link(const event_handler_base& installed);
    handler_link(const handler_link&) = delete;
    handler_link& operator=(const handler_link&) = delete;
    ~handler_link();
};

}  // namespace trace
