#pragma once

#include <cstddef>

#include <boost/unordered_map.hpp>

namespace recursive_string_map {
namespace detail {

// What the literal cache asks of the platform: which loaded image holds an
// address, and keeping an image loaded. With pin or unpin null, pinning is off.
struct image_functions {
    const void* (*image_base)(const void* address);  // null: not in an image
    void* (*pin)(const void* base);                  // null: could not pin
    void (*unpin)(void* pin);
};

// The platform's functions.
const image_functions& platform_image_functions();

// Keeps one reference to each image that holds a known literal, however many of
// its addresses are known, and drops it with the last one or when destroyed.
class module_pinner {
public:
    explicit module_pinner(const image_functions& functions = platform_image_functions());
    module_pinner(const module_pinner&) = delete;
    module_pinner& operator=(const module_pinner&) = delete;
    ~module_pinner();

    bool pinning() const { return pin_ != nullptr; }

    // One more address of the image at that base; the first one pins the image.
    // False when the image cannot be pinned: its addresses must not be kept.
    bool pin(const void* module);
    // One address fewer; the last one unpins the image.
    void unpin(const void* module);

    struct pinned {
        std::size_t count;  // addresses of the image in the cache
        void* reference;    // what the platform returned for the pin
    };
    const boost::unordered_map<const void*, pinned>& counts() const { return counts_; }

private:
    void* (*pin_)(const void*);
    void (*unpin_)(void*);
    boost::unordered_map<const void*, pinned> counts_;
};

}  // namespace detail
}  // namespace recursive_string_map
