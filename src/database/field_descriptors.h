// field_descriptors.h -- decoding the field descriptor block into the field table
#pragma once

#include "filter/proc.h"

namespace qafilter {

// Fills FieldTable entries from descriptor fieldBase on, from the block at
// fieldDefPos; the descriptor block is the current block.  Leaves the input
// wherever its last read ended.
void ReadFieldDescriptors(Proc* proc);

}  // namespace qafilter
