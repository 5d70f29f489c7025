// filter_routines.h -- the entry points the reader drives a filter through
//
// The reader's own filter is linked in and reached by its entry points; an
// outside filter library is reached through the routine table it fills.
// Either way the reader calls only through this record.
#pragma once

#include "qafilter.h"

namespace qareader {

struct FilterRoutines {
    FylAllocProcRoutine alloc_proc = nullptr;
    FylFreeProcRoutine free_proc = nullptr;
    FylLocalUpRoutine local_up = nullptr;
    FylLocalDownRoutine local_down = nullptr;
    FylSetSoRtnRoutine set_so_rtn = nullptr;
    FylSetUserRoutine set_user = nullptr;
    FylStreamOpenRoutine stream_open = nullptr;
    FylStreamSectionRoutine stream_section = nullptr;
    FylStreamReadRoutine stream_read = nullptr;
    FylGetInfoRoutine get_info = nullptr;
    // Saving and restoring the reading position; an outside table may lack them.
    FylStreamTellRoutine stream_tell = nullptr;
    FylStreamSeekRoutine stream_seek = nullptr;
    FylGetDataRoutine get_data = nullptr;
    FylSetDataRoutine set_data = nullptr;
};

// The entry points of the filter built into the reader.
inline FilterRoutines OwnFilterRoutines() {
    FilterRoutines routines;
    routines.alloc_proc = &FylAllocProc;
    routines.free_proc = &FylFreeProc;
    routines.local_up = &FylLocalUp;
    routines.local_down = &FylLocalDown;
    routines.set_so_rtn = &FylSetSoRtn;
    routines.set_user = &FylSetUser;
    routines.stream_open = &FylStreamOpen;
    routines.stream_section = &FylStreamSection;
    routines.stream_read = &FylStreamRead;
    routines.get_info = &FylGetInfo;
    routines.stream_tell = &FylStreamTell;
    routines.stream_seek = &FylStreamSeek;
    routines.get_data = &FylGetData;
    routines.set_data = &FylSetData;
    return routines;
}

}  // namespace qareader
