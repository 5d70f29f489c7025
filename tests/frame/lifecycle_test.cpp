// Document lifecycle: allocation, binding, output slots and the saved position.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "allocation_control.h"
#include "core/output_routines.h"
#include "core/proc.h"
#include "memory_host_file.h"
#include "qafilter.h"

namespace {

using qafilter::OutputSlot;

int32_t QAFILTER_CALL SomeRoutine(uint32_t, uint32_t) { return 0; }
// The cast hides the real signature, so a pointer from here would have to be cast back before a
// call.
FylRoutine Some() { return reinterpret_cast<FylRoutine>(&SomeRoutine); }

// Members are built in order, so the file and the record exist when the constructor binds them.
// Teardown runs the other way: unbind the stream, free the record, and only then does the file
// member go.
struct Bound {
    qatest::MemoryHostFile file;
    Proc* proc = FylAllocProc();
    InputBuffer* stream = nullptr;
    Bound() { FylLocalUp(file.file(), &stream, proc); }
    ~Bound() {
        HostFile* unbound = nullptr;
        FylLocalDown(stream, &unbound);
        FylFreeProc(proc);
    }
};

TEST(Lifecycle, FreshRecordIsZeroAndSavesSixteenZeroBytes) {
    Proc* proc = FylAllocProc();
    ASSERT_NE(proc, nullptr);
    std::array<uint8_t, 16> saved;
    // Filled with a non-zero value first, so the zeros can only have been written by FylGetData.
    saved.fill(0xAA);
    FylGetData(saved.data(), proc);
    EXPECT_EQ(saved, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(OutputSlot(proc, 1), nullptr);
    EXPECT_EQ(proc->fieldCount, 0);
    FylFreeProc(proc);
    EXPECT_EQ(qatest::LiveAllocations(), 0);
}

TEST(Lifecycle, AllocationFailuresAreReportedAsNull) {
    qatest::FailAllocationsAfter(0);
    EXPECT_EQ(FylAllocProc(), nullptr);
    // One allocation may succeed, the record's, so the one that FylLocalUp makes for the stream
    // fails.
    qatest::FailAllocationsAfter(1);
    Proc* proc = FylAllocProc();
    ASSERT_NE(proc, nullptr);
    qatest::MemoryHostFile file;
    // A non-null start value shows that FylLocalUp itself stores null on failure.
    InputBuffer* stream = reinterpret_cast<InputBuffer*>(1);
    FylLocalUp(file.file(), &stream, proc);
    EXPECT_EQ(stream, nullptr);
    for (int slot = 1; slot <= 107; ++slot) EXPECT_EQ(OutputSlot(proc, slot), &FylDoSpecial);
    qatest::FailAllocationsAfter(-1);
    FylFreeProc(proc);
    EXPECT_EQ(qatest::LiveAllocations(), 0);
}

TEST(Lifecycle, FreeOfARecordWithoutHandleDoesNothing) {
    Proc* proc = FylAllocProc();
    ASSERT_NE(proc, nullptr);
    const int live = qatest::LiveAllocations();
    auto handle = proc->procHandle;
    proc->procHandle = nullptr;
    FylFreeProc(proc);
    EXPECT_EQ(qatest::LiveAllocations(), live) << "a record without its handle is not freed";
    // The handle is put back because the record could not be freed without it.
    proc->procHandle = handle;
    FylFreeProc(proc);
    EXPECT_EQ(qatest::LiveAllocations(), live - 1);
}

TEST(Lifecycle, LocalUpResetsEverySlotAndHandsTheFileBack) {
    qatest::MemoryHostFile file;
    Proc* proc = FylAllocProc();
    // Filled before binding, so that the loop below can show the slot being reset.
    FylSetSoRtn(5, Some(), proc);
    InputBuffer* stream = nullptr;
    FylLocalUp(file.file(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    for (int slot = 1; slot <= 107; ++slot) EXPECT_EQ(OutputSlot(proc, slot), &FylDoSpecial);
    EXPECT_EQ(proc->input, nullptr) << "binding does not set the document's input";
    HostFile* unbound = nullptr;
    FylLocalDown(stream, &unbound);
    EXPECT_EQ(unbound, file.file());
    FylFreeProc(proc);
    EXPECT_EQ(qatest::LiveAllocations(), 0);
}

TEST(Lifecycle, SetSoRtnFillsOnlySlotsOneToOneHundredSeven) {
    Bound bound;
    Proc* proc = bound.proc;
    std::array<FylRoutine, 107> before;
    std::memcpy(before.data(), proc->outputRoutines, sizeof before);
    // The nearest values outside 1 to 107 and the extremes of int16_t; a stray write inside the
    // array would show against the snapshot.
    for (int16_t index : {int16_t{0}, int16_t{-1}, int16_t{108}, int16_t{-32768}, int16_t{32767}}) {
        FylSetSoRtn(index, Some(), proc);
        EXPECT_EQ(std::memcmp(before.data(), proc->outputRoutines, sizeof before), 0) << index;
    }
    FylSetSoRtn(107, Some(), proc);
    EXPECT_EQ(proc->outputRoutines[106], Some());
    FylSetSoRtn(107, nullptr, proc);
    EXPECT_EQ(OutputSlot(proc, 107), &FylDoSpecial);
}

TEST(Lifecycle, SlotsAreStoredInTheFilterOrder) {
    struct Case {
        int16_t slot;
        int storage;
    };
    // Slot n is kept at n - 1 up to 35. Slot 104 then takes place 35, which moves 36 to 103 up to
    // their own numbers, and 105 to 107 are at n - 1 again. The cases are the edges of these runs.
    for (Case c : {Case{1, 0}, Case{35, 34}, Case{104, 35}, Case{36, 36}, Case{103, 103},
                   Case{105, 104}, Case{107, 106}}) {
        Bound bound;
        FylSetSoRtn(c.slot, Some(), bound.proc);
        EXPECT_EQ(bound.proc->outputRoutines[c.storage], Some()) << "slot " << c.slot;
        int filled = 0;
        for (FylRoutine routine : bound.proc->outputRoutines) filled += routine == Some();
        EXPECT_EQ(filled, 1);
    }
}

TEST(Lifecycle, UserValuesAndSaveDataRoundTrip) {
    Bound bound;
    FylSetUser(0x11223344, 0x55667788, bound.proc);
    EXPECT_EQ(bound.proc->user1, 0x11223344u);
    EXPECT_EQ(bound.proc->user2, 0x55667788u);

    std::array<uint8_t, 16> in;
    // Bytes F0 to FF. Read little-endian, bytes 4 to 7 make 0xF7F6F5F4, whose low half is 0xF5F4,
    // and bytes 12 to 15 make 0xFFFEFDFC.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(0xF0 + i);
    FylSetData(in.data(), bound.proc);
    std::array<uint8_t, 16> out{};
    FylGetData(out.data(), bound.proc);
    EXPECT_EQ(in, out);
    EXPECT_EQ(bound.proc->recordNumber, 0xF5F4) << "the record number is word 2's low half";
    EXPECT_EQ(bound.proc->readStartPos, 0xFFFEFDFCu);
}

TEST(Lifecycle, EmptyRoutineHasFourNamesAndDoesNothing) {
    EXPECT_EQ(&FylGetSectionData, &FylDoSpecial);
    EXPECT_EQ(&FylSetSectionData, &FylDoSpecial);
    EXPECT_EQ(&FylStreamClose, &FylDoSpecial);
    FylDoSpecial();
    FylStreamClose();
}

TEST(Lifecycle, BreakFromTheEmptyRoutineAnswersZero) {
    Bound bound;
    // Nothing replaced the empty routine that binding put in each slot, so both calls meet it.
    EXPECT_EQ(qafilter::EmitBreak(bound.proc, 5, 3584), 0);
    qafilter::EmitValue(bound.proc, "ignored");
}

}  // namespace
