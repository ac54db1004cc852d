#pragma once

// Loaded images (the program and its shared objects): whether an address lies in
// one, and keeping one loaded while its addresses are in use.
namespace platform {

// The load base of the loaded image whose mapping holds the address (code,
// read-only or writable data); null for heap, stack and unmapped addresses.
const void* imageBaseOf(const void* address);

// Adds one reference to the image loaded at that base, so that it stays loaded
// until unpinImage; the main program counts as pinned. Null when it cannot.
void* pinImage(const void* base);

// Drops the reference that pinImage returned.
void unpinImage(void* pin);

}  // namespace platform
