// Placeholder bodies until the database subsystem is written.
#include "database/block_chain.h"
#include "database/field_descriptors.h"
#include "database/field_names.h"
#include "database/open_database.h"
#include "database/record_reader.h"

namespace qafilter {
// Fixed answers for the database calls: a block header reports the chain ended and opening reports
// failure, while the other calls return 0 or do nothing. Arguments stay untouched, so null is
// accepted.
uint16_t ReadBlockHeader(Proc*) { return kChainEnded; }
uint16_t ReadWord16(Proc*) { return 0; }
void ReadFieldDescriptors(Proc*) {}
int16_t OpenDatabase(Proc*, InputBuffer*, void*) { return kOpenFailed; }
int16_t DescribeSection(Proc*, InputBuffer*) { return 0; }
int16_t ReadRecords(Proc*, InputBuffer*) { return 0; }
int32_t ReadRecord(Proc*, InputBuffer*, uint32_t) { return 0; }
}  // namespace qafilter
