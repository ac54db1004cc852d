/*
 * openValues emits value_visitor_new with the address of a null visitor pointer for a handler to
 * fill in, then drives whatever visitor is left there. open descends one node. assign and add
 * report a leaf under "=" or "+", or replay a whole map through liftingVisitor. The destructor
 * leaves every node that was entered, then emits value_visitor_delete.
 */
#include "common/trace/value_handler.h"

#include "common/trace/emit.h"
#include "common/trace/lifting_visitor.h"

namespace trace {
namespace detail {

namespace {
const char* const assignKey = "=";
const char* const addKey = "+";
}  // namespace

value_handler::~value_handler() noexcept(false) = default;

visitor_value_handler::visitor_value_handler(recursive_string_map::visitor* visitor)
    : visitor(visitor), active(true), depth(0)
{
}

visitor_value_handler::visitor_value_handler(visitor_value_handler&& source) noexcept
    : visitor(source.visitor), active(source.active), depth(source.depth)
{
    // The moved-from handler gets a null visitor, so its destructor neither leaves nodes nor emits
    // a second delete event.
    source.visitor = nullptr;
    source.active = false;
    source.depth = 0;
}

visitor_value_handler::~visitor_value_handler() noexcept(false)
{
    if (visitor == nullptr)
        return;
    // Nodes are left before the delete event so the visitor sees a balanced walk. For example,
    // after two accepted opens depth is 2 and leave() runs twice.
    while (depth > 0) {
        --depth;
        visitor->leave();
    }
    emit("value_visitor_delete", "%p", static_cast<void*>(visitor));
    visitor = nullptr;
}

visitor_value_handler& visitor_value_handler::open(const char* name)
{
    if (forwarding()) {
        // A declined node stops all further forwarding, later opens included. depth is not raised
        // because the visitor expects no leave() for that node.
        if (visitor->enter(name))
            ++depth;
        else
            active = false;
    }
    return *this;
}

template <class V>
visitor_value_handler& visitor_value_handler::report(const char* operation, V v)
{
    if (forwarding())
        visitor->value(operation, v);
    return *this;
}

visitor_value_handler& visitor_value_handler::replay(const char* operation,
                                                     const recursive_string_map::rsm& map)
{
    if (forwarding()) {
        // For example, add with the map {hits: 2} reports enter("hits"), value("+", 2), leave() in
        // the current node.
        liftingVisitor lifting(visitor, operation);
        map.visit(lifting);
    }
    return *this;
}

visitor_value_handler& visitor_value_handler::assign(const recursive_string_map::rsm& map)
{
    return replay(assignKey, map);
}

visitor_value_handler& visitor_value_handler::assign(const char* text)
{
    return report(assignKey, text);
}

visitor_value_handler& visitor_value_handler::assign(double d)
{
    return report(assignKey, d);
}

visitor_value_handler& visitor_value_handler::assign(std::int32_t i)
{
    return report(assignKey, i);
}

visitor_value_handler& visitor_value_handler::add(const recursive_string_map::rsm& map)
{
    return replay(addKey, map);
}

visitor_value_handler& visitor_value_handler::add(const char* text)
{
    return report(addKey, text);
}

visitor_value_handler& visitor_value_handler::add(double d)
{
    return report(addKey, d);
}

visitor_value_handler& visitor_value_handler::add(std::int32_t i)
{
    return report(addKey, i);
}

}  // namespace detail

detail::visitor_value_handler openValues(const char* name)
{
    // Stays null unless a handler stores a visitor through the emitted address. With no handler
    // installed, the returned handler does nothing.
    recursive_string_map::visitor* slot = nullptr;
    emit("value_visitor_new", "%p", static_cast<void*>(&slot));
    detail::visitor_value_handler handler(slot);
    handler.open(name);
    // The handler is returned by move or elision, so exactly one handler ends the report.
    return handler;
}

}  // namespace trace
