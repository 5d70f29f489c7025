// record_reader.h -- FylStreamRead and FylStreamReadRecord, and whole records for the typed reader
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/value_record.h"

namespace qafilter {

// Reads record after record until the host answers a break with non-zero.
// Always returns 0.
int16_t ReadRecords(Proc* proc, InputBuffer* stream);

// Reads the record in the block at `position` and returns the host's answer to
// the last break it sent.
int32_t ReadRecord(Proc* proc, InputBuffer* stream, uint32_t position);

// Reads as ReadRecords does for a host that answers every break with 1 (so
// the next record, or the section's end), with the same reads and the same
// reading position after it, but hands the values to `receiver` in `record`
// (whole, or in parts when its room fills) and calls no output routine:
// EndRecord at the record break, EndSection at the section break.
// `choice` says which values are made; the others are stepped over.
void ReadRecordWhole(Proc* proc, InputBuffer* stream, ValueRecord* record, RecordReceiver* receiver,
                     const ValueChoice& choice = {});

// Follows the chain from the reading position as ReadRecords does, record
// block by record block, reading no value offset table and no value, until
// `passer` answers false or the chain ends; the reading position after it is
// the one ReadRecordWhole would leave after the same records.
void PassRecords(Proc* proc, InputBuffer* stream, RecordPasser* passer);

}  // namespace qafilter
