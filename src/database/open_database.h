// open_database.h -- FylStreamOpen: finding the blocks that reading needs
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

inline constexpr int16_t kOpenFailed = -3;

// Fills the host's FileInfoRecord, finds the layout, names, descriptors,
// settings and first record.  Returns 0, or kOpenFailed when the chain ends
// before a block that opening needs.
int16_t OpenDatabase(Proc* proc, InputBuffer* stream, void* fileInfo);

}  // namespace qafilter
