#pragma once

#include <cstdint>
#include <typeinfo>

#include "common/trace/value_handler.h"

namespace trace {

// Base of a class whose live objects are counted: every construction of T reports
// +1 and every destruction -1 under "object_count" and T's run-time type name. It
// keeps no count itself; summing is the business of the visitor a handler supplies.
template <class T>
class counted_object {
protected:
    counted_object() { report(1); }
    counted_object(const counted_object&) { report(1); }
    counted_object& operator=(const counted_object&) = default;
    ~counted_object() { report(-1); }

private:
    static void report(std::int32_t change)
    {
        openValues("object_count").open(typeid(T).name()).add(change);
    }
};

}  // namespace trace
