#pragma once

#include <cstdint>

#include <boost/unordered_map.hpp>

#include "common/trace/module_pinner.h"

namespace recursive_string_map {
namespace detail {

struct literal_info {
    const void* module;  // base of the loaded image that holds the address
    std::uint32_t count; // literal-index entries, over all maps of the cache, for it
};

// Decides which key addresses are literals (they lie in a loaded image) and keeps
// their images loaded while any map sharing the cache indexes them. Not locked:
// the maps sharing a cache are used by one thread at a time.
class shared_literal_info_cache {
public:
    explicit shared_literal_info_cache(
        const image_functions& functions = platform_image_functions());
    shared_literal_info_cache(const shared_literal_info_cache&) = delete;
    shared_literal_info_cache& operator=(const shared_literal_info_cache&) = delete;

    // One more reference to the address as a literal; false when it is none.
    bool acquire(const void* address);
    // One reference fewer; the last one forgets the address. Unknown ones are ignored.
    void release(const void* address);

    // Declared before the pinner, so that the pinner is destroyed first.
    boost::unordered_map<const void*, literal_info> infos;
    module_pinner pinner;

private:
    const void* (*image_base)(const void*);
};

}  // namespace detail
}  // namespace recursive_string_map
