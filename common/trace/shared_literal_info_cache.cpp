/*
 * Counts references per key address. The first reference to an address looks up its image base and
 * pins that image; the last reference unpins the image and forgets the address.
 */
#include "common/trace/shared_literal_info_cache.h"

namespace recursive_string_map {
namespace detail {

shared_literal_info_cache::shared_literal_info_cache(const image_functions& functions)
    : pinner(functions), image_base(functions.image_base)
{
}

bool shared_literal_info_cache::acquire(const void* address)
{
    auto found = infos.find(address);
    if (found != infos.end()) {
        // A known address reuses its recorded image without asking the platform again.
        ++found->second.count;
        return true;
    }
    const void* module = image_base != nullptr ? image_base(address) : nullptr;
    // Addresses outside any image, or any address when there is no image_base function, are not
    // treated as literals.
    if (module == nullptr)
        return false;
    if (!pinner.pin(module))
        return false;
    try {
        infos.emplace(address, literal_info{module, 1});
    } catch (...) {
        // If recording the address fails, the pin just taken is undone before rethrowing.
        pinner.unpin(module);
        throw;
    }
    return true;
}

void shared_literal_info_cache::release(const void* address)
{
    auto found = infos.find(address);
    if (found == infos.end())
        return;
    if (--found->second.count == 0) {
        pinner.unpin(found->second.module);
        infos.erase(found);
    }
}

}  // namespace detail
}  // namespace recursive_string_map
