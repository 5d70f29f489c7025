// global_memory.h -- zero-filled records that can be freed from the handle kept inside them
#pragma once

#include <cstddef>

namespace qafilter::platform {

// An opaque handle of one allocation; null when nothing was allocated.
using MemoryHandle = void*;

struct Allocation {
    MemoryHandle handle;  // keep it in the record, to free the record from its address alone
    void* address;        // the zero-filled bytes, or null when the platform gave no memory
};

// Allocates `size` zero-filled bytes and locks them in place.
Allocation AllocateZeroed(std::size_t size);

// Unlocks and frees an allocation; a null handle is ignored.
void Release(MemoryHandle handle);

}  // namespace qafilter::platform
