// proc.h -- the document record: all state of one document
//
// The host allocates one record per document through FylAllocProc and passes it
// last to every entry point.  Its first 16 bytes are the saved reading position
// (SaveData) that FylGetData and FylSetData copy out and in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/global_memory.h"
#include "qafilter.h"

namespace qafilter {

inline constexpr int kFieldTableSize = 200;
inline constexpr int kOutTextSize = 252;   // 251 characters and the NUL
inline constexpr int kRawValueSize = 100;  // 99 bytes and the NUL

// Field kinds, decoded from the field descriptors.
enum FieldKind : uint16_t {
    KindNone = 0,
    KindText = 1,
    KindSpare = 2,
    KindWholeText = 3,
    KindNumber = 4,
    KindMoney = 5,
    KindDate = 6,
    KindTime = 7,
};

// One field of the current group of 200.
struct FieldEntry {
    uint16_t kind;     // a FieldKind
    int16_t length;    // byte length of the field's value in the current record
    uint8_t style;     // display style 1 to 3
    uint8_t decimals;  // decimals of a number field; kFreeDecimals = as many as stored
    uint8_t grouping;  // 1 = group the integer digits by threes
    uint8_t unnamed;   // 1 = no entry in the older layout's field-name block
};

inline constexpr uint8_t kFreeDecimals = 127;

}  // namespace qafilter

struct Proc {
    // SaveData: the reading position the host can save and restore.
    uint32_t savedPosition;  // input position saved by FylStreamTell
    uint16_t recordNumber;   // records passed, modulo 65536
    uint16_t recordNumberHigh;  // never written; travels with SaveData
    uint32_t nextBlockPos;   // header offset that the next ReadBlockHeader reads
    uint32_t readStartPos;   // header offset of the record block read next

    uint32_t blockPos;     // header offset of the current block
    uint32_t blockEnd;     // blockPos + the current block's used length
    int16_t fieldCount;    // fields of the database
    int16_t fieldIndex;    // field being rendered
    uint32_t fieldDefPos;  // header offset of the field descriptor block
    int16_t fieldBase;     // first field of the current group of 200
    uint32_t namesPos;     // header offset of the field-name block in use
    InputBuffer* input;    // the document's input, set by each stream entry point
    uint16_t blockType;    // major type * 256 + minor type of the current block
    char outText[qafilter::kOutTextSize];
    char rawValue[qafilter::kRawValueSize];
    qafilter::FieldEntry fieldTable[qafilter::kFieldTableSize];

    // FormatSettings, read from the settings block at open.
    uint8_t currencyChar;
    uint8_t currencyPlacement;  // 1 before the amount, 2 after, other values none
    uint8_t currencySpace;      // 1 = a blank between symbol and amount
    uint8_t moneyDecimals;
    uint8_t decimalConvention;  // 2 = comma as the decimal mark
    uint8_t timeFormat;
    uint8_t dateFormat;

    uint8_t blockByte8;  // byte 8 of the current block's header
    uint8_t blockByte9;  // byte 9 of the current block's header
    uint8_t recordFlag;  // first byte of the record being read
    uint32_t textPending;     // 1 while further pieces of a long text remain
    uint16_t textRemaining;   // bytes of a long text not yet taken into a piece
    uint16_t fieldEntrySize;  // 30 or 32
    uint16_t readResult;      // low half of the host's answer to the last record break
    uint32_t inStreamRead;    // 1 while FylStreamRead runs
    uint32_t newLayout;       // 1 for the newer layout
    uint16_t layoutVersion;   // the version byte of the version block (0xFFFF past the end)

    // Host output routines in storage order: slots 1-35, 104, 36-103, 105-107.
    FylRoutine outputRoutines[QAFILTER_SLOT_COUNT];
    uint32_t user1;
    uint32_t user2;
    qafilter::platform::MemoryHandle procHandle;
};

namespace qafilter {

inline constexpr std::size_t kSaveDataSize = 16;
static_assert(offsetof(Proc, blockPos) == kSaveDataSize, "SaveData is the first 16 bytes");

}  // namespace qafilter
