// host_session.h -- one host session over the filter library, printed line by line
//
// The Windows host and its Linux twin find the filter's entry points in their
// own way and then run this same session, so that both builds print the same
// lines for the same databases.
#pragma once

#include <cstdio>

#include "qafilter.h"

namespace qahost {

inline constexpr int kExportCount = 20;

// The exported names in ordinal order: kExportNames[i] has ordinal i + 1.
extern const char* const kExportNames[kExportCount];

// Prints the exports (naming the ones that share an address), the routine
// table, the identification items and, for every database, what the filter
// sends while the host opens it, describes its section, reads it page by page
// saving the position at each page's end, reads the second page again from a
// restored position and reads the first record directly.  Every call after
// FylGetRtns goes through the routine table.  `exports[i]` is the entry point
// of ordinal i + 1, or null when the host found none.  Returns 0, or 1 when
// something the host relies on is missing or wrong.
int RunSession(const FylRoutine (&exports)[kExportCount], int databaseCount, char* const* databases,
               std::FILE* out);

}  // namespace qahost
