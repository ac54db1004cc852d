/*
 * Counts, per image base, the cached addresses that need the image loaded. It pins the image
 * through the platform for the first such address and unpins it after the last.
 */
#include "common/trace/module_pinner.h"

#include "platform/module_image.h"

namespace recursive_string_map {
namespace detail {

const image_functions& platform_image_functions()
{
    static const image_functions functions{platform::imageBaseOf, platform::pinImage,
                                           platform::unpinImage};
    return functions;
}

module_pinner::module_pinner(const image_functions& functions)
    : pin_(functions.pin), unpin_(functions.unpin)
{
    // Pinning needs both functions. If either is null, both are cleared, so pinning() is false and
    // pin reports success without doing anything.
    if (pin_ == nullptr || unpin_ == nullptr) {
        pin_ = nullptr;
        unpin_ = nullptr;
    }
}

module_pinner::~module_pinner()
{
    if (!pinning())
        return;
    // Each image still held is unpinned once, whatever its count.
    for (const auto& entry : counts_) {
        if (entry.second.count != 0)
            unpin_(entry.second.reference);
    }
}

bool module_pinner::pin(const void* module)
{
    if (!pinning())
        return true;
    pinned& entry = counts_[module];  // may throw before anything is pinned
    if (entry.count == 0) {
        entry.reference = pin_(module);
        // A failed pin removes the fresh zero-count entry, so a later attempt calls pin_ again.
        if (entry.reference == nullptr) {
            counts_.erase(module);
            return false;
        }
    }
    ++entry.count;
    return true;
}

void module_pinner::unpin(const void* module)
{
    if (!pinning())
        return;
    auto found = counts_.find(module);
    // Unknown bases and surplus unpins are ignored, so a count never drops below zero.
    if (found == counts_.end() || found->second.count == 0)
        return;
    if (--found->second.count == 0) {
        // The reference is saved first because erase destroys the entry that holds it.
        void* reference = found->second.reference;
        counts_.erase(found);
        unpin_(reference);
    }
}

}  // namespace detail
}  // namespace recursive_string_map
