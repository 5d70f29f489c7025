// lifecycle.cpp -- creating, binding, configuring, saving and releasing a document
#include <cstring>

#include "core/output_routines.h"
#include "core/proc.h"
#include "input/input_buffer.h"

using namespace qafilter;

extern "C" {

// Manages the per-document record and its stream. The record comes zero-filled and keeps its own
// handle, so it can be freed from its address alone. Binding a host file creates the stream and
// resets the output slots, so host routines must be set after binding. Saving and restoring copy
// the leading bytes of the record as they are.
QAFILTER_API Proc* QAFILTER_CALL FylAllocProc(void) {
    platform::Allocation allocation = platform::AllocateZeroed(sizeof(Proc));
    if (allocation.address == nullptr) return nullptr;
    auto* proc = static_cast<Proc*>(allocation.address);
    proc->procHandle = allocation.handle;
    return proc;
}

QAFILTER_API void QAFILTER_CALL FylFreeProc(Proc* proc) {
    if (proc == nullptr) return;
    platform::Release(proc->procHandle);
}

QAFILTER_API void QAFILTER_CALL FylLocalUp(HostFile* hostFile, InputBuffer** streamOut,
                                           Proc* proc) {
    *streamOut = CreateInputBuffer(hostFile);
    // A zero-filled slot would be a null function pointer; this makes each one callable.
    for (FylRoutine& slot : proc->outputRoutines) slot = EmptyRoutine();
}

// Frees the window only: the host file is handed back still open, and `stream` is invalid
// afterwards.
QAFILTER_API void QAFILTER_CALL FylLocalDown(InputBuffer* stream, HostFile** hostFileOut) {
    *hostFileOut = DestroyInputBuffer(stream);
}

QAFILTER_API void QAFILTER_CALL FylSetSoRtn(int16_t index, FylRoutine routine, Proc* proc) {
    if (routine == nullptr) routine = EmptyRoutine();
    // Both bounds are inclusive; an index outside them is ignored without a report.
    if (index < QAFILTER_SLOT_FIRST || index > QAFILTER_SLOT_LAST) return;
    proc->outputRoutines[SlotStorageIndex(index)] = routine;
}

QAFILTER_API void QAFILTER_CALL FylSetUser(uint32_t value1, uint32_t value2, Proc* proc) {
    proc->user1 = value1;
    proc->user2 = value2;
}

QAFILTER_API void QAFILTER_CALL FylGetData(void* saveOut, Proc* proc) {
    // Only the first kSaveDataSize bytes travel, so a field's place in Proc decides whether it is
    // saved.
    std::memcpy(saveOut, proc, kSaveDataSize);
}

QAFILTER_API void QAFILTER_CALL FylSetData(const void* saveIn, Proc* proc) {
    std::memcpy(proc, saveIn, kSaveDataSize);
}

// The empty routine.  The other three names are aliases on ELF builds and
// module-definition aliases on Windows, so all four share one address.
QAFILTER_API void QAFILTER_CALL FylDoSpecial(void) {}

#if !defined(_WIN32)
QAFILTER_API void QAFILTER_CALL FylGetSectionData(void) __attribute__((alias("FylDoSpecial")));
QAFILTER_API void QAFILTER_CALL FylSetSectionData(void) __attribute__((alias("FylDoSpecial")));
QAFILTER_API void QAFILTER_CALL FylStreamClose(void) __attribute__((alias("FylDoSpecial")));
#endif

}  // extern "C"
