// qafilter_host.hpp -- a C++ object as a document's eight output routines
//
// A host object with the member functions below is installed into a document
// record with InstallOutputRoutines.  The object's address travels as the two
// pass-through values (its low and high 32 bits), so every routine finds the
// object it belongs to; the routines are static trampolines that call its
// members.  The object must outlive the document's use of the routines.
//
//   int32_t OnBreak(uint32_t code, uint32_t argument);
//   void OnValue(const char* text);                       // null: no text
//   void OnText(const char* text, uint32_t length, uint32_t more);
//   void OnTextMore(const char* text, uint32_t length, uint32_t more);
//   void OnBeginFieldList();
//   void OnFieldInfo(const FieldInfoRecord* info);
//   void OnEndFieldList();
//   void OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3);
//
// Routines must not throw into the filter: a member that can throw catches.
#pragma once

#include <cstdint>

#include "qafilter.h"

namespace qafilter_host {

// The pass-through values for `object`, and back.
struct UserValues {
    uint32_t user1;
    uint32_t user2;
};

inline UserValues PackAddress(const void* object) {
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
    return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
}

template <typename Host>
Host* UnpackAddress(uint32_t user1, uint32_t user2) {
    const uint64_t address = (uint64_t{user2} << 32) | user1;
    return reinterpret_cast<Host*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<uintptr_t>(address));
}

template <typename Host>
struct Trampolines {
    static int32_t QAFILTER_CALL Break(uint32_t code, uint32_t argument, uint32_t user1,
                                       uint32_t user2) {
        return UnpackAddress<Host>(user1, user2)->OnBreak(code, argument);
    }
    static int32_t QAFILTER_CALL Value(const char* text, uint32_t user1, uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnValue(text);
        return 0;
    }
    static int32_t QAFILTER_CALL Text(const char* text, uint32_t length, uint32_t more,
                                      uint32_t user1, uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnText(text, length, more);
        return 0;
    }
    static int32_t QAFILTER_CALL TextMore(const char* text, uint32_t length, uint32_t more,
                                          uint32_t user1, uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnTextMore(text, length, more);
        return 0;
    }
    static int32_t QAFILTER_CALL BeginFieldList(uint32_t user1, uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnBeginFieldList();
        return 0;
    }
    static int32_t QAFILTER_CALL FieldInfo(const FieldInfoRecord* info, uint32_t user1,
                                           uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnFieldInfo(info);
        return 0;
    }
    static int32_t QAFILTER_CALL EndFieldList(uint32_t user1, uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnEndFieldList();
        return 0;
    }
    static int32_t QAFILTER_CALL DeclareSection(uint32_t kind, uint32_t argument2,
                                                uint32_t argument3, uint32_t user1,
                                                uint32_t user2) {
        UnpackAddress<Host>(user1, user2)->OnDeclareSection(kind, argument2, argument3);
        return 0;
    }
};

template <typename Routine>
FylRoutine AsRoutine(Routine routine) {
    return reinterpret_cast<FylRoutine>(routine);
}

// Installs `host`'s eight routines and its address into `proc`, through the
// given entry points (the exported ones, or those of a routine table).  Call
// it after FylLocalUp, which resets every slot.
template <typename Host>
void InstallOutputRoutines(Host* host, Proc* proc, FylSetSoRtnRoutine setSoRtn = &FylSetSoRtn,
                           FylSetUserRoutine setUser = &FylSetUser) {
    using T = Trampolines<Host>;
    setSoRtn(QAFILTER_SLOT_EMIT_BREAK, AsRoutine(&T::Break), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_VALUE, AsRoutine(&T::Value), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_TEXT, AsRoutine(&T::Text), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_TEXT_MORE, AsRoutine(&T::TextMore), proc);
    setSoRtn(QAFILTER_SLOT_BEGIN_FIELD_LIST, AsRoutine(&T::BeginFieldList), proc);
    setSoRtn(QAFILTER_SLOT_EMIT_FIELD_INFO, AsRoutine(&T::FieldInfo), proc);
    setSoRtn(QAFILTER_SLOT_END_FIELD_LIST, AsRoutine(&T::EndFieldList), proc);
    setSoRtn(QAFILTER_SLOT_DECLARE_SECTION, AsRoutine(&T::DeclareSection), proc);
    const UserValues user = PackAddress(host);
    setUser(user.user1, user.user2, proc);
}

}  // namespace qafilter_host
