#pragma once

#include "common/trace/source_location.h"

namespace trace {

// Announces an operation to the thread's handlers: "scope_enter" when made and
// "scope_exit" (with 1 while an exception propagates, else 0) when left. The scope
// is the head of the thread's scope chain during both events. Use as a local
// object; name is a string literal and is not copied.
class scope {
public:
    scope(const SourceLocation& location, const char* name);
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;
    // A handler's exception propagates, after the scope has left the chain.
    ~scope() noexcept(false);

    const scope* previous_scope() const { return previous; }
    const SourceLocation& source_location() const { return *location; }
    const char* scope_name() const { return name; }

private:
    scope* previous;  // the chain head when this scope was made
    const SourceLocation* location;
    SourceLocation saved_location;
    const char* name;
};

}  // namespace trace
