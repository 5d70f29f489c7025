// field_names.h -- FylStreamSection: one field description per field
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// Declares the section and describes every field between BeginFieldList and
// EndFieldList, by the layout that opening chose; the input is left where it
// was found and the table holds the first group of 200 fields.  Always
// returns 0.
int16_t DescribeSection(Proc* proc, InputBuffer* stream);

// The two passes, each from BeginFieldList to EndFieldList.  The older pass
// scans the marked name entries of one or more name blocks from namesPos on;
// it lowers fieldCount to the fields it described when the names run out,
// leaves namesPos at the last name block used and moves the current block.
// The newer pass reads the names through the offset table of the block at
// namesPos and changes neither.
void DescribeFieldsOlder(Proc* proc);
void DescribeFieldsNewer(Proc* proc);

}  // namespace qafilter
