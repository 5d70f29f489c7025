// field_descriptors.cpp -- the field descriptor block decoded into the field table
//
// Field descriptor block: minor type 7, major type 0 to 5.  Descriptor n
// begins at fieldDefPos + 11 + n * fieldEntrySize (30 bytes in the older
// layout, 32 in the newer); the bytes read lie at the same offsets in both:
//   offset size meaning
//   0      2    (not read)
//   2      1    name marker: 64 together with 1 at offset 4 = no name entry
//   3      1    type byte: bits 4-7 the type class (16 numeric, 32 whole text,
//               any other text); bits 0-3 not read
//   4      1    see offset 2
//   5      22   (not read)
//   27     1    format byte: bits 0-4 subtype (numeric class), bits 5-6 style
//   28     2/4  (not read)
//
// Numeric class, by subtype (tested in this order: 24; s & 25 == 25; s > 14):
//   0-3 number, as many decimals as stored   4 number, 0 decimals
//   5 number, as many decimals as stored     6-12 number, s - 5 decimals
//   13, 14 money                             15-22 grouped number, s - 15 decimals
//   23, 26, 28, 30 grouped money             24 date
//   25, 27, 29, 31 time
#include "database/field_descriptors.h"

#include <cstdint>

#include "database/block_chain.h"
#include "input/input_buffer.h"

namespace qafilter {

namespace {

constexpr uint32_t kMarkerOffset = 2;
constexpr uint32_t kFormatByteOffset = 27;
// A descriptor is decoded when its bytes up to offset 28 lie in the block.
constexpr uint32_t kDescriptorBytesRead = 29;

constexpr uint16_t kUnnamedMarker = 64;
constexpr uint16_t kUnnamedByte4 = 1;

constexpr uint16_t kTypeClassMask = 0xF0;
constexpr uint16_t kNumericClass = 16;
constexpr uint16_t kWholeTextClass = 32;

constexpr uint16_t kSubtypeMask = 31;
constexpr uint16_t kStyleMask = 96;
constexpr uint16_t kStyleUnit = 32;

constexpr uint16_t kSubtypeDate = 24;
constexpr uint16_t kTimeBits = 25;
constexpr uint16_t kFirstGroupedSubtype = 15;
constexpr uint16_t kLastGroupedNumber = 22;
constexpr uint16_t kNoDecimalsSubtype = 4;
constexpr uint16_t kFreeDecimalsSubtype = 5;
constexpr uint16_t kFirstDecimalsSubtype = 6;
constexpr uint16_t kLastDecimalsSubtype = 12;

constexpr uint8_t kStyleText = 1;
constexpr uint8_t kStyleNumeric = 2;

void SetNumber(FieldEntry* entry, uint8_t decimals, uint8_t grouping) {
    entry->kind = KindNumber;
    entry->decimals = decimals;
    entry->grouping = grouping;
    entry->style = kStyleNumeric;
}

void SetMoney(FieldEntry* entry, uint8_t grouping) {
    entry->kind = KindMoney;
    entry->grouping = grouping;
    entry->style = kStyleNumeric;
}

// The numeric class: kind, decimals, grouping and default style by subtype.
void DecodeNumeric(uint16_t subtype, FieldEntry* entry) {
    if (subtype == kSubtypeDate) {
        entry->kind = KindDate;
        entry->style = kStyleText;
    } else if ((subtype & kTimeBits) == kTimeBits) {
        entry->kind = KindTime;
        entry->style = kStyleText;
    } else if (subtype >= kFirstGroupedSubtype) {
        if (subtype <= kLastGroupedNumber) {
            SetNumber(entry, static_cast<uint8_t>(subtype - kFirstGroupedSubtype), 1);
        } else {
            SetMoney(entry, 1);  // 23, 26, 28, 30
        }
    } else if (subtype > kLastDecimalsSubtype) {
        SetMoney(entry, 0);  // 13, 14
    } else if (subtype >= kFirstDecimalsSubtype) {
        SetNumber(entry, static_cast<uint8_t>(subtype - kFreeDecimalsSubtype), 0);
    } else if (subtype == kNoDecimalsSubtype) {
        SetNumber(entry, 0, 0);
    } else {
        SetNumber(entry, kFreeDecimals, 0);  // 0 to 3 and 5
    }
}

// Decodes the descriptor that begins at file offset `start` into `entry`.
// End-of-file reads are compared as read (0xFFFF matches no marker) and
// masked like any byte, so a cut descriptor decodes as a text field.
void DecodeDescriptor(InputBuffer* input, uint32_t start, FieldEntry* entry) {
    Seek(input, start + kMarkerOffset, kSeekFromStart);
    const uint16_t marker = ReadByte(input);
    const uint16_t typeByte = ReadByte(input);
    const uint16_t byte4 = ReadByte(input);
    entry->unnamed = (marker == kUnnamedMarker && byte4 == kUnnamedByte4) ? 1 : 0;

    Seek(input, start + kFormatByteOffset, kSeekFromStart);
    const uint16_t format = ReadByte(input);
    const uint16_t subtype = format & kSubtypeMask;
    const uint16_t styleBits = format & kStyleMask;

    switch (typeByte & kTypeClassMask) {
        case kNumericClass: DecodeNumeric(subtype, entry); break;
        case kWholeTextClass:
            entry->kind = KindWholeText;
            entry->style = kStyleText;
            break;
        default:
            entry->kind = KindText;
            entry->style = kStyleText;
            break;
    }
    if (styleBits != 0) entry->style = static_cast<uint8_t>(styleBits / kStyleUnit);
}

uint32_t DescriptorStart(const Proc* proc, int field) {
    return proc->fieldDefPos + kBlockHeaderSize +
           static_cast<uint32_t>(field) * proc->fieldEntrySize;
}

}  // namespace

void ReadFieldDescriptors(Proc* proc) {
    uint32_t start = DescriptorStart(proc, proc->fieldBase);
    // Ends after 200 entries at most; the first descriptor is always decoded.
    for (int k = 0; k < kFieldTableSize; ++k) {
        if (k > 0 && uint64_t{start} + kDescriptorBytesRead > proc->blockEnd) break;
        DecodeDescriptor(proc->input, start, &proc->fieldTable[k]);
        start += proc->fieldEntrySize;
    }
}

void LoadFieldGroup(Proc* proc, int16_t base) {
    proc->fieldBase = base;
    for (int k = 0; k < kFieldTableSize && base + k < proc->fieldCount; ++k) {
        DecodeDescriptor(proc->input, DescriptorStart(proc, base + k), &proc->fieldTable[k]);
    }
}

bool LoadedField(const Proc* proc, int field, FieldEntry* entry) {
    const int index = field - proc->fieldBase;
    if (index < 0 || index >= kFieldTableSize) return false;
    *entry = proc->fieldTable[index];
    return true;
}

}  // namespace qafilter
