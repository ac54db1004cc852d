/*
 * Test doubles for the tracing code. recording_handler appends one line per event to a log the
 * test holds; it can hand a visitor back for value_visitor_new and throw on a chosen event.
 * recording_visitor records its enter, leave and value calls and declines maps by name.
 * foreign_chain creates and destroys its handler links on another thread. Each logged line carries
 * the innermost scope's name, so tests can see which scope was current when an event arrived.
 */
#include "TraceRecorder.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/trace/scope.h"
#include "common/trace/shared_tls_slot.h"

namespace trace_test {

recording_handler::recording_handler(std::string tag, event_log log)
    : tag(std::move(tag)), log(std::move(log))
{
}

recording_handler& recording_handler::supplying(recursive_string_map::visitor* visitor)
{
    supplied = visitor;
    return *this;
}

recording_handler& recording_handler::throwing_on(std::string event)
{
    throw_on = std::move(event);
    return *this;
}

void recording_handler::handle(const char* event, const char* format, va_list args)
{
    // The message is formatted from a copy, so args can still be read below; anything past 255
    // characters is cut off.
    va_list copy;
    va_copy(copy, args);
    char text[256];
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);

    std::string entry = tag + ": " + event + " " + text;
    auto head = static_cast<const trace::scope*>(trace::detail::scope_slot().get());
    if (head != nullptr)
        entry += std::string(" head=") + head->scope_name();
    log->push_back(entry);

    // Since args itself was not consumed, va_arg reads the first variable argument, which is where
    // the visitor pointer is stored.
    if (supplied != nullptr && std::string(event) == "value_visitor_new")
        *static_cast<recursive_string_map::visitor**>(va_arg(args, void*)) = supplied;
    // The event is logged before the throw, so it appears in the log even when the handler throws.
    if (event == throw_on)
        throw std::runtime_error(tag + " threw on " + event);
}

recording_handler* recording_handler::clone() const
{
    return new recording_handler(*this);
}

recording_visitor::recording_visitor(std::set<std::string> declined) : declined(std::move(declined)) {}

bool recording_visitor::enter(const char* name)
{
    calls.push_back(std::string("enter ") + name);
    if (name == throw_on)
        throw std::runtime_error(std::string("visitor threw on ") + name);
    // Returns false for declined names, which keeps visit from entering that map.
    return declined.count(name) == 0;
}

void recording_visitor::leave()
{
    calls.push_back("leave");
}

bool recording_visitor::value(const char* key, std::int32_t v)
{
    calls.push_back(std::string("value ") + key + " " + std::to_string(v));
    return true;
}

bool recording_visitor::value(const char* key, double v)
{
    char text[64];
    // The trailing d tells a double from an int, so 2.5 is logged as 2.5d.
    std::snprintf(text, sizeof text, "%g", v);
    calls.push_back(std::string("value ") + key + " " + text + "d");
    return true;
}

bool recording_visitor::value(const char* key, const char* text)
{
    calls.push_back(std::string("value ") + key + " \"" + text + "\"");
    return true;
}

foreign_chain::foreign_chain(const std::vector<const trace::event_handler_base*>& handlers)
{
    // The join means every link exists, made by a thread other than the caller's, before the
    // constructor returns.
    std::thread([&] {
        for (const trace::event_handler_base* h : handlers)
            links.push_back(std::make_unique<trace::handler_link>(*h));
    }).join();
}

foreign_chain::~foreign_chain()
{
    std::thread([&] {
        // Links are removed newest first, again on another thread.
        while (!links.empty())
            links.pop_back();
    }).join();
}

const trace::handler_link* foreign_chain::head() const
{
    // The most recently made link is the head.
    return links.empty() ? nullptr : links.back().get();
}

std::string pointer_text(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace trace_test
