#include "platform/thread_slots.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

struct SlotTable {
    std::mutex lock;
    const char* names[kThreadSlotCount] = {};
    std::size_t used = 0;
};

// Made on first use, so modules' static initialisers may ask for slots in any order.
SlotTable& slotTable()
{
    static SlotTable table;
    return table;
}

}  // namespace

__thread void* threadSlotValues[kThreadSlotCount] = {};

std::size_t threadSlotIndex(const char* name)
{
    SlotTable& table = slotTable();
    std::lock_guard<std::mutex> guard(table.lock);
    for (std::size_t i = 0; i < table.used; ++i) {
        if (std::strcmp(table.names[i], name) == 0)
            return i;
    }
    if (table.used == kThreadSlotCount)
        throw std::length_error("no free thread slot");
    // The name may live in a module that is unloaded later: keep a copy.
    table.names[table.used] = strdup(name);
    if (table.names[table.used] == nullptr)
        throw std::bad_alloc();
    return table.used++;
}

}  // namespace platform
