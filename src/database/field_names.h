// field_names.h -- FylStreamSection: one field description per field
#pragma once

#include <cstdint>

#include "filter/proc.h"

namespace qafilter {

// Declares the section and describes every field between BeginFieldList and
// EndFieldList; the input is left where it was found.  Always returns 0.
int16_t DescribeSection(Proc* proc, InputBuffer* stream);

}  // namespace qafilter
