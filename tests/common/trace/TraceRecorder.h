#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/trace/event_handler.h"
#include "common/trace/visitor.h"

namespace trace_test {

// One event as a handler saw it: "<tag>: <event> <formatted values> [head=<scope>]".
using event_log = std::shared_ptr<std::vector<std::string>>;

// Records every event it handles, with the innermost open scope at that moment.
// Optionally supplies a visitor on "value_visitor_new" and throws on one event.
class recording_handler : public trace::event_handler_base {
public:
    recording_handler(std::string tag, event_log log);

    recording_handler& supplying(recursive_string_map::visitor* visitor);
    recording_handler& throwing_on(std::string event);

    void handle(const char* event, const char* format, va_list args) override;
    recording_handler* clone() const override;

private:
    std::string tag;
    event_log log;
    recursive_string_map::visitor* supplied = nullptr;
    std::string throw_on;
};

// A recording handler that, like the base, cannot be cloned.
class unclonable_handler : public recording_handler {
public:
    using recording_handler::recording_handler;
    recording_handler* clone() const override { return nullptr; }
};

// Records the calls it gets, "enter a", "leave", "value + 1", and declines the
// names it is given; throws when entering the name given to throw_on.
class recording_visitor : public recursive_string_map::visitor {
public:
    explicit recording_visitor(std::set<std::string> declined = {});

    bool enter(const char* name) override;
    void leave() override;
    bool value(const char* key, std::int32_t v) override;
    bool value(const char* key, double v) override;
    bool value(const char* key, const char* text) override;

    std::vector<std::string> calls;
    std::string throw_on;

private:
    std::set<std::string> declined;
};

// A handler list as another thread has it: links made on a thread of their own,
// and destroyed on one, so the calling thread's list is never touched.
class foreign_chain {
public:
    explicit foreign_chain(const std::vector<const trace::event_handler_base*>& handlers);
    ~foreign_chain();

    const trace::handler_link* head() const;

private:
    std::vector<std::unique_ptr<trace::handler_link>> links;
};

// The text "%p" gives for a pointer.
std::string pointer_text(const void* p);

}  // namespace trace_test
