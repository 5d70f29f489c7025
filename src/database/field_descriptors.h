// field_descriptors.h -- decoding the field descriptor block into the field table
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// Fills FieldTable entries from descriptor fieldBase on, from the block at
// fieldDefPos; the descriptor block is the current block, and its blockEnd
// bounds the descriptors decoded (the first is always decoded).  Stops after
// 200 entries.  Leaves the input wherever its last read ended.
void ReadFieldDescriptors(Proc* proc);

// The first field of the group of 200 that `field` belongs to.
inline int16_t GroupBase(int field) {
    return static_cast<int16_t>(field - field % kFieldTableSize);
}

// Makes the group of fields that begins at `base` (a multiple of 200) the
// current group: sets fieldBase and decodes the descriptors of the group's
// fields below fieldCount from the block at fieldDefPos, whatever block is
// current.  Entries past the group's last field keep what they held, and so
// do the lengths.  Leaves the input wherever its last read ended.
void LoadFieldGroup(Proc* proc, int16_t base);

// The descriptor of `field` when the group of 200 it belongs to is the one in
// the table (while the section describes a field, it is): true with the entry
// copied to `entry`, false otherwise.
bool LoadedField(const Proc* proc, int field, FieldEntry* entry);

}  // namespace qafilter
