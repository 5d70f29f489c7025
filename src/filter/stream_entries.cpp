// stream_entries.cpp -- the stream entry points: open, section, read, tell, seek
#include "database/field_names.h"
#include "database/open_database.h"
#include "database/record_reader.h"
#include "core/proc.h"
#include "input/input_buffer.h"

using namespace qafilter;

extern "C" {

// Adapts the host's stream calls to the database reader and the input window, mostly by reordering
// arguments and passing the result back. Tell and seek work as a pair through a position kept in
// Proc, not through their return values.
QAFILTER_API int16_t QAFILTER_CALL FylStreamOpen(InputBuffer* stream, uint32_t /*hostValue1*/,
                                                 uint32_t /*hostValue2*/, void* fileInfo,
                                                 Proc* proc) {
    return OpenDatabase(proc, stream, fileInfo);
}

QAFILTER_API int16_t QAFILTER_CALL FylStreamSection(InputBuffer* stream, Proc* proc) {
    return DescribeSection(proc, stream);
}

QAFILTER_API int16_t QAFILTER_CALL FylStreamRead(InputBuffer* stream, Proc* proc) {
    return ReadRecords(proc, stream);
}

QAFILTER_API int32_t QAFILTER_CALL FylStreamReadRecord(InputBuffer* stream, uint32_t position,
                                                       Proc* proc) {
    return ReadRecord(proc, stream, position);
}

QAFILTER_API int16_t QAFILTER_CALL FylStreamTell(InputBuffer* stream, Proc* proc) {
    // The position goes into the record; the returned 0 is only a status.
    proc->savedPosition = Tell(stream);
    return 0;
}

QAFILTER_API int16_t QAFILTER_CALL FylStreamSeek(InputBuffer* stream, Proc* proc) {
    // Goes back to the last stored position. If nothing has written it since allocation it is 0,
    // the start of the file.
    return Seek(stream, proc->savedPosition, kSeekFromStart);
}

}  // extern "C"
