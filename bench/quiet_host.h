// quiet_host.h -- output routines for measuring the filter: they do nothing, count or hash
//
// The routines keep their totals in one place per process, so one document at
// a time is read with them.  Every mode answers the section break with 1 (ending
// the read) and every other break with 0.
#pragma once

#include <cstdint>

#include "qafilter.h"

namespace qabench {

enum class HostMode {
    kQuiet,     // nothing but the count of records
    kCounting,  // also values, text pieces and text bytes
    kHashing,   // also a hash of every text, piece boundary and break, and of the
                // section's field descriptions
};

struct ReadTotals {
    uint64_t records = 0;
    uint64_t values = 0;     // EmitValue and EmitText calls: one per field value
    uint64_t pieces = 0;     // EmitTextMore calls
    uint64_t textBytes = 0;  // bytes of all texts handed over
    uint64_t hash = 0;       // FNV-1a, in kHashing mode only
};

// Fills the eight output slots the filter calls with the routines of `mode`
// and clears the totals.
void InstallHost(Proc* proc, HostMode mode);

// The totals since the last InstallHost.
const ReadTotals& Totals();

}  // namespace qabench
