// output_routines.h -- the only calls of the host's output routines
//
// A slot that holds the empty routine is not called: the empty routine does
// nothing, and an EmitBreak slot that holds it answers 0.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// The storage index of output slot 1 to 107.
constexpr int SlotStorageIndex(int slot) {
    if (slot <= 35) return slot - 1;
    if (slot == 104) return 35;
    if (slot <= 103) return slot;
    return slot - 1;
}

// The routine every slot holds until the host installs one: FylDoSpecial,
// which does nothing.  Inline, so that each output call compares addresses
// instead of calling out for the empty routine's address.
inline FylRoutine EmptyRoutine() { return &FylDoSpecial; }

inline FylRoutine OutputSlot(const Proc* proc, int slot) {
    return proc->outputRoutines[SlotStorageIndex(slot)];
}

// The routine in `slot` as the type it was installed with, or null for the
// empty routine (and for a slot that was never filled).
template <typename Routine>
Routine HostRoutine(const Proc* proc, int slot) {
    FylRoutine routine = OutputSlot(proc, slot);
    if (routine == nullptr || routine == EmptyRoutine()) return nullptr;
    return reinterpret_cast<Routine>(routine);
}

inline int32_t EmitBreak(Proc* proc, uint32_t code, uint32_t argument) {
    auto routine = HostRoutine<EmitBreakRoutine>(proc, QAFILTER_SLOT_EMIT_BREAK);
    return routine ? routine(code, argument, proc->user1, proc->user2) : 0;
}

inline void EmitValue(Proc* proc, const char* text) {
    auto routine = HostRoutine<EmitValueRoutine>(proc, QAFILTER_SLOT_EMIT_VALUE);
    if (routine) routine(text, proc->user1, proc->user2);
}

inline void EmitText(Proc* proc, const char* text, uint32_t length, uint32_t more) {
    auto routine = HostRoutine<EmitTextRoutine>(proc, QAFILTER_SLOT_EMIT_TEXT);
    if (routine) routine(text, length, more, proc->user1, proc->user2);
}

inline void EmitTextMore(Proc* proc, const char* text, uint32_t length, uint32_t more) {
    auto routine = HostRoutine<EmitTextRoutine>(proc, QAFILTER_SLOT_EMIT_TEXT_MORE);
    if (routine) routine(text, length, more, proc->user1, proc->user2);
}

inline void BeginFieldList(Proc* proc) {
    auto routine = HostRoutine<FieldListRoutine>(proc, QAFILTER_SLOT_BEGIN_FIELD_LIST);
    if (routine) routine(proc->user1, proc->user2);
}

inline void EmitFieldInfo(Proc* proc, const FieldInfoRecord* info) {
    auto routine = HostRoutine<EmitFieldInfoRoutine>(proc, QAFILTER_SLOT_EMIT_FIELD_INFO);
    if (routine) routine(info, proc->user1, proc->user2);
}

inline void EndFieldList(Proc* proc) {
    auto routine = HostRoutine<FieldListRoutine>(proc, QAFILTER_SLOT_END_FIELD_LIST);
    if (routine) routine(proc->user1, proc->user2);
}

inline void DeclareSection(Proc* proc, uint32_t kind) {
    auto routine = HostRoutine<DeclareSectionRoutine>(proc, QAFILTER_SLOT_DECLARE_SECTION);
    if (routine) routine(kind, 0, 0, proc->user1, proc->user2);
}

}  // namespace qafilter
