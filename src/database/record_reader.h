// record_reader.h -- FylStreamRead and FylStreamReadRecord
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// Reads record after record until the host answers a break with non-zero.
// Always returns 0.
int16_t ReadRecords(Proc* proc, InputBuffer* stream);

// Reads the record in the block at `position` and returns the host's answer to
// the last break it sent.
int32_t ReadRecord(Proc* proc, InputBuffer* stream, uint32_t position);

}  // namespace qafilter
