#include "platform/module_image.h"

#include <dlfcn.h>
#include <link.h>

namespace platform {

const void* imageBaseOf(const void* address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

void* pinImage(const void* base)
{
    Dl_info info;
    void* extra = nullptr;
    if (dladdr1(base, &info, &extra, RTLD_DL_LINKMAP) == 0 || extra == nullptr)
        return nullptr;
    const link_map* map = static_cast<const link_map*>(extra);
    // The main program heads the list and has no name; it is never unloaded, and
    // dlopen(NULL) hands out a reference to it all the same.
    if (map->l_prev == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return dlopen(nullptr, RTLD_NOW);
    return dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
}

void unpinImage(void* pin)
{
    if (pin != nullptr)
        dlclose(pin);
}

}  // namespace platform
