// test_platform.cpp -- the filter's memory layer for tests: zero-filled, countable, failable
#include <cstdlib>

#include "allocation_control.h"
#include "platform/global_memory.h"

namespace {
// Negative means no limit, zero fails every request, and a positive value counts the grants left.
thread_local int allowed_allocations = -1;
thread_local int live_allocations = 0;
thread_local int given_allocations = 0;
}  // namespace

namespace qatest {
void FailAllocationsAfter(int count) { allowed_allocations = count; }
int LiveAllocations() { return live_allocations; }
int AllocationsGiven() { return given_allocations; }
}  // namespace qatest

namespace qafilter::platform {

Allocation AllocateZeroed(std::size_t size) {
    if (allowed_allocations == 0) return {nullptr, nullptr};
    // After FailAllocationsAfter(2) this goes 2, 1, 0 and the third request fails; a negative
    // value is never decremented.
    if (allowed_allocations > 0) --allowed_allocations;
    void* address = std::calloc(1, size);
    if (address != nullptr) {
        ++live_allocations;
        ++given_allocations;
    }
    // The handle is the calloc pointer itself, which lets Release free it directly.
    return {address, address};
}

void Release(MemoryHandle handle) {
    if (handle == nullptr) return;
    // Lowers the releasing thread's count, even if another thread allocated the block.
    --live_allocations;
    std::free(handle);
}

}  // namespace qafilter::platform
