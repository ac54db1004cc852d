/*
 * Pushes the scope onto the thread's scope chain and emits the enter and exit events while it is
 * the head. It restores the previous head on every way out.
 */
#include "common/trace/scope.h"

#include <exception>

#include "common/trace/emit.h"
#include "common/trace/shared_tls_slot.h"

namespace trace {

scope::scope(const SourceLocation& location, const char* name)
    : previous(nullptr), location(&saved_location), saved_location(location), name(name)
{
    const shared_tls_slot& slot = detail::scope_slot();
    slot.push(this, previous);
    try {
        emit("scope_enter", "%s", name);
    } catch (...) {
        // If scope_enter throws, the destructor never runs, so the scope is popped here.
        slot.pop(previous);
        throw;
    }
}

scope::~scope() noexcept(false)
{
    const shared_tls_slot& slot = detail::scope_slot();
    try {
        // Popping only after the emit lets handlers still see this scope as the head.
        emit("scope_exit", "%s,%d", name, std::uncaught_exceptions() > 0 ? 1 : 0);
    } catch (...) {
        slot.pop(previous);
        throw;
    }
    slot.pop(previous);
}

}  // namespace trace
