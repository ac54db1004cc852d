#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "common/trace/rsm.h"
#include "common/trace/visitor.h"

namespace trace {
namespace detail {

// Reports values under a path of named nodes. Every operation returns the handler,
// so that calls chain. The destructor may throw what the visitor or a handler throws.
class value_handler : boost::noncopyable {
public:
    virtual value_handler& open(const char* name) = 0;
    virtual value_handler& assign(const recursive_string_map::rsm& map) = 0;
    virtual value_handler& assign(const char* text) = 0;
    virtual value_handler& assign(double d) = 0;
    virtual value_handler& assign(std::int32_t i) = 0;
    virtual value_handler& add(const recursive_string_map::rsm& map) = 0;
    virtual value_handler& add(const char* text) = 0;
    virtual value_handler& add(double d) = 0;
    virtual value_handler& add(std::int32_t i) = 0;
    virtual ~value_handler() noexcept(false);
};

// Drives the visitor a trace handler supplied, until the visitor declines a node.
// Without a visitor every operation does nothing. Destroying it leaves every node
// it entered and emits "value_visitor_delete" with the visitor.
class visitor_value_handler : public value_handler {
public:
    explicit visitor_value_handler(recursive_string_map::visitor* visitor);
    // Takes over the source's visitor and nodes; the source is left inert.
    visitor_value_handler(visitor_value_handler&& source) noexcept;
    ~visitor_value_handler() noexcept(false) override;

    visitor_value_handler& open(const char* name) override;
    visitor_value_handler& assign(const recursive_string_map::rsm& map) override;
    visitor_value_handler& assign(const char* text) override;
    visitor_value_handler& assign(double d) override;
    visitor_value_handler& assign(std::int32_t i) override;
    visitor_value_handler& add(const recursive_string_map::rsm& map) override;
    visitor_value_handler& add(const char* text) override;
    visitor_value_handler& add(double d) override;
    visitor_value_handler& add(std::int32_t i) override;

private:
    bool forwarding() const { return visitor != nullptr && active; }
    template <class V>
    visitor_value_handler& report(const char* operation, V v);
    visitor_value_handler& replay(const char* operation, const recursive_string_map::rsm& map);

    recursive_string_map::visitor* visitor;  // borrowed from the trace handler
    bool active;                             // false once the visitor declined a node
    std::int32_t depth;                      // nodes entered and not yet left
};

}  // namespace detail

// Asks the calling thread's handlers for a visitor ("value_visitor_new") and
// returns a value handler opened at the node of that name. Keep it for a statement
// or a scope: the report ends when it is destroyed.
detail::visitor_value_handler openValues(const char* name);

}  // namespace trace
