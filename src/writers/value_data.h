// value_data.h -- each value's data for the writers
//
// The writers take a value's numbers (the int64, the nearest double, its
// significant digits and its digit runs, a date's days, a time's minutes) from the reader's
// qareader_data.  A host that hands over only the value parts (synthetic
// records, values it keeps itself) gets them here from the typed texts, whose
// forms the reader fixes: a decimal, YYYY-MM-DD, HH:MM.
#pragma once

#include "qareader.h"

namespace qawriter {

// The data of a value given without it: the members the writers use.
qareader_data DataOfTyped(const qareader_value_parts& value);

}  // namespace qawriter
