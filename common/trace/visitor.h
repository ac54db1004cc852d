#pragma once

#include <cstdint>

namespace recursive_string_map {

// Walks a tree of named nodes. Names, keys and texts are borrowed for the call.
class visitor {
public:
    virtual ~visitor() = default;
    // True to descend into the child node of that name (one leave() follows);
    // false to skip it (nothing inside it and no leave() follow).
    virtual bool enter(const char* name) = 0;
    // Ascends from the node entered last.
    virtual void leave() = 0;
    // One leaf value under the key in the current node; the result is not used.
    virtual bool value(const char* key, std::int32_t v) = 0;
    virtual bool value(const char* key, double v) = 0;
    virtual bool value(const char* key, const char* text) = 0;
};

}  // namespace recursive_string_map
