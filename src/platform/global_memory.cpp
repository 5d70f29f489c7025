// global_memory.cpp -- the platform's global memory, or a zero-filling heap where there is none
#include "platform/global_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace qafilter::platform {

#if defined(_WIN32)

Allocation AllocateZeroed(std::size_t size) {
    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, size);
    if (handle == nullptr) return {nullptr, nullptr};
    void* address = GlobalLock(handle);
    if (address == nullptr) {
        GlobalFree(handle);
        return {nullptr, nullptr};
    }
    return {handle, address};
}

void Release(MemoryHandle handle) {
    if (handle == nullptr) return;
    GlobalUnlock(static_cast<HGLOBAL>(handle));
    GlobalFree(static_cast<HGLOBAL>(handle));
}

#else

// Without global memory the block's own address serves as its handle.
Allocation AllocateZeroed(std::size_t size) {
    void* address = std::calloc(1, size);
    return {address, address};
}

void Release(MemoryHandle handle) { std::free(handle); }

#endif

}  // namespace qafilter::platform
