#pragma once

#include <cstdint>

#include "common/trace/visitor.h"

namespace trace {
namespace detail {

// Replays a map on another visitor, turning each leaf value into a child node that
// holds the value under the operation key ("=" or "+").
class liftingVisitor : public recursive_string_map::visitor {
public:
    liftingVisitor(recursive_string_map::visitor* target, const char* operationKey);

    bool enter(const char* name) override;
    void leave() override;
    bool value(const char* key, std::int32_t v) override;
    bool value(const char* key, double v) override;
    bool value(const char* key, const char* text) override;

private:
    template <class V>
    bool lift(const char* key, V v);

    recursive_string_map::visitor* target;
    const char* operationKey;
};

}  // namespace detail
}  // namespace trace
