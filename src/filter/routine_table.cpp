// routine_table.cpp -- FylGetRtns: the entry addresses a host keeps for every document
#include "core/output_routines.h"
#include "qafilter.h"

using namespace qafilter;

namespace {

// Fills a host's table with the filter's entry addresses, cast to one common function pointer type
// so that they fit in one array. The cast drops the signature, so the host must cast each address
// back to its real type before calling it.
template <typename Routine>
FylRoutine AsRoutine(Routine routine) {
    return reinterpret_cast<FylRoutine>(routine);
}

}  // namespace

// Entries assigned before the first test of `count` are written whatever its value, so the table
// must have room for them.
extern "C" QAFILTER_API void QAFILTER_CALL FylGetRtns(FylRoutine* table, uint16_t count) {
    table[QAFILTER_RTN_STREAM_OPEN] = AsRoutine(&FylStreamOpen);
    table[QAFILTER_RTN_STREAM_SECTION] = AsRoutine(&FylStreamSection);
    table[QAFILTER_RTN_STREAM_READ] = AsRoutine(&FylStreamRead);
    table[QAFILTER_RTN_STREAM_TELL] = AsRoutine(&FylStreamTell);
    table[QAFILTER_RTN_STREAM_SEEK] = AsRoutine(&FylStreamSeek);
    table[QAFILTER_RTN_GET_INFO] = AsRoutine(&FylGetInfo);
    table[QAFILTER_RTN_GET_DATA] = AsRoutine(&FylGetData);
    table[QAFILTER_RTN_SET_DATA] = AsRoutine(&FylSetData);
    table[QAFILTER_RTN_LOCAL_UP] = AsRoutine(&FylLocalUp);
    table[QAFILTER_RTN_LOCAL_DOWN] = AsRoutine(&FylLocalDown);
    table[QAFILTER_RTN_ALLOC_PROC] = AsRoutine(&FylAllocProc);
    table[QAFILTER_RTN_FREE_PROC] = AsRoutine(&FylFreeProc);
    table[QAFILTER_RTN_SET_USER] = AsRoutine(&FylSetUser);
    table[QAFILTER_RTN_SET_SO_RTN] = AsRoutine(&FylSetSoRtn);
    table[QAFILTER_RTN_EMPTY_14] = EmptyRoutine();
    // Written explicitly, so that nothing the host left in the entry remains.
    table[15] = nullptr;
    table[16] = nullptr;
    table[QAFILTER_RTN_STREAM_READ_RECORD] = AsRoutine(&FylStreamReadRecord);
    // Index 18 exists only in a table of 19 entries or more; with 18 it stays untouched.
    if (count >= 19) table[QAFILTER_RTN_EMPTY_18] = EmptyRoutine();
    if (count >= QAFILTER_RTN_FULL_COUNT) {
        table[19] = nullptr;
        table[20] = nullptr;
        table[21] = nullptr;
    }
}
