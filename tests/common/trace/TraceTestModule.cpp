// A second module for the tests: it carries its own copy of the tracing library
// (hidden inside it) and leaves the platform's slot table to the program.
#include "common/trace/emit.h"
#include "common/trace/scope.h"
#include "common/trace/shared_tls_slot.h"

#define MODULE_API extern "C" __attribute__((visibility("default")))

// The calling thread's value of the module's own slot of that name.
MODULE_API void* module_slot_value(const char* name)
{
    return trace::shared_tls_slot(name).get();
}

MODULE_API void module_set_slot_value(const char* name, void* value)
{
    trace::shared_tls_slot(name).set(value);
}

// Opens a scope of the module's own, emits an event and calls back inside it.
MODULE_API void module_traced_call(void (*inside)())
{
    trace::scope s(QUORVEL_SOURCE_LOCATION(), "module_scope");
    trace::emit("module_event", "%d", 7);
    inside();
}

// Two literals of the module's image.
MODULE_API const char* module_literal_alpha()
{
    return "alpha";
}

MODULE_API const char* module_literal_beta()
{
    return "beta";
}
