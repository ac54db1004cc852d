#pragma once

#include <cstddef>

// Per-thread slots shared by name between all modules of a process. The name table
// and the per-thread values live in one place: a module loaded later (dlopen) must
// resolve these symbols to the program's copy, which it does when the program
// exports them (ENABLE_EXPORTS) and the module leaves them undefined or is
// interposed. The symbols stay visible even in a build with hidden defaults.
namespace platform {

// Slots a process can name; the tracing library needs two.
constexpr std::size_t kThreadSlotCount = 64;

// The index of the process-wide slot of that name, made on first use under a
// process-wide lock. Throws std::length_error when every slot is taken.
__attribute__((visibility("default"))) std::size_t threadSlotIndex(const char* name);

// The calling thread's values of all slots, null until set. Read in place, with
// no call: in the program this is one access relative to the thread pointer.
extern __thread __attribute__((visibility("default"))) void* threadSlotValues[kThreadSlotCount];

// The calling thread's value of the slot at that index.
inline void*& threadSlot(std::size_t index)
{
    return threadSlotValues[index];
}

}  // namespace platform
