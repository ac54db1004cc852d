/*
 * Passes node entry and exit through unchanged. It rewrites each leaf as a child node of the same
 * key that holds the value under the operation key.
 */
#include "common/trace/lifting_visitor.h"

namespace trace {
namespace detail {

liftingVisitor::liftingVisitor(recursive_string_map::visitor* target, const char* operationKey)
    : target(target), operationKey(operationKey)
{
}

bool liftingVisitor::enter(const char* name)
{
    return target->enter(name);
}

void liftingVisitor::leave()
{
    target->leave();
}

// For example, value("count", 3) with "=" becomes enter("count"), value("=", 3), leave(). A
// declined key gets no leave(), and true is returned either way.
template <class V>
bool liftingVisitor::lift(const char* key, V v)
{
    if (target->enter(key)) {
        target->value(operationKey, v);
        target->leave();
    }
    return true;
}

bool liftingVisitor::value(const char* key, std::int32_t v)
{
    return lift(key, v);
}

bool liftingVisitor::value(const char* key, double v)
{
    return lift(key, v);
}

bool liftingVisitor::value(const char* key, const char* text)
{
    return lift(key, text);
}

}  // namespace detail
}  // namespace trace
