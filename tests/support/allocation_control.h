// allocation_control.h -- failing the filter's allocations on demand in tests
#pragma once

namespace qatest {

// The next `count` allocations of the calling thread succeed, every later one
// fails; a negative count lets all succeed again.
void FailAllocationsAfter(int count);

// Allocations of the calling thread not yet released.
int LiveAllocations();

// Allocations the calling thread was given, from its start.
int AllocationsGiven();

}  // namespace qatest
