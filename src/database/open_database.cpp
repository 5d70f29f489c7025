// open_database.cpp -- FylStreamOpen: five walks from the start of the chain
//
// Blocks sought, each the first of its kind from kChainStart on:
//   block                test                                     bytes read (block offsets)
//   version              minor 8                                  46: layout version, 4 = newer
//   names, newer layout  minor 25                                 (read by the section)
//   names, older layout  minor 2 and (major >= 8 or byte 14 == 50  14, 15 during the walk
//                        or byte 15 == 48)
//   field descriptors    minor 7, major <= 5                      (see field_descriptors.cpp)
//   settings             major 1, minor 4 (blockType 260)         51, 57-62 (below)
//   first record         minor 1                                  (read by the record reader)
//
// Settings block:
//   offset size meaning
//   51     1    currency symbol character
//   57     1    currency placement: 1 before the amount, 2 after, other none
//   58     1    1 = a blank between symbol and amount
//   59     1    money decimals plus one (stored 0 means 255)
//   60     1    decimal convention: 2 = comma
//   61     1    time format code
//   62     1    date format code
//
// FileInfoRecord written for the host: u32 122, u32 0x10100, the format name
// with its NUL.
#include "database/open_database.h"

#include <cstring>

#include "database/block_chain.h"
#include "database/field_descriptors.h"
#include "core/file_types.h"
#include "input/input_buffer.h"

namespace qafilter {

namespace {

constexpr uint32_t kVersionOffset = 46;
constexpr uint16_t kNewerLayoutVersion = 4;
constexpr uint16_t kNewerEntrySize = 32;
constexpr uint16_t kOlderEntrySize = 30;

constexpr uint32_t kOlderNamesTestOffset = 14;  // bytes 14 and 15
constexpr uint16_t kOlderNamesByte14 = 50;
constexpr uint16_t kOlderNamesByte15 = 48;
constexpr uint8_t kOlderNamesMajor = 8;
constexpr uint8_t kLastDescriptorMajor = 5;

constexpr uint32_t kCurrencyCharOffset = 51;
constexpr uint32_t kCurrencyPlacementOffset = 57;  // then 58 to 62 in a row

constexpr uint32_t kFileInfoClassOffset = 0;
constexpr uint32_t kFileInfoVersionOffset = 4;
constexpr uint32_t kFileInfoNameOffset = 8;

void PutWord32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteFileInfo(void* fileInfo) {
    if (fileInfo == nullptr) return;
    auto* out = static_cast<uint8_t*>(fileInfo);
    PutWord32(out + kFileInfoClassOffset, QAFILTER_FILE_CLASS);
    PutWord32(out + kFileInfoVersionOffset, QAFILTER_FILE_VERSION);
    // The name with its NUL; the table's name field always holds one.
    const char* name = kFileTypes[0].name;
    size_t length = 0;
    while (length + 1 < sizeof kFileTypes[0].name && name[length] != '\0') ++length;
    std::memcpy(out + kFileInfoNameOffset, name, length);
    out[kFileInfoNameOffset + length] = 0;
}

bool IsVersionBlock(Proc* proc) { return MinorType(proc) == kMinorVersion; }
bool IsNewerNamesBlock(Proc* proc) { return MinorType(proc) == kMinorNewerNames; }
bool IsDescriptorBlock(Proc* proc) {
    return MinorType(proc) == kMinorDescriptors && MajorType(proc) <= kLastDescriptorMajor;
}
bool IsSettingsBlock(Proc* proc) { return proc->blockType == kSettingsBlockType; }
bool IsRecordBlock(Proc* proc) { return MinorType(proc) == kMinorRecord; }

// Reads bytes 14 and 15 of every block passed, as the input stands at its
// offset 11 after the header, and tests them with the block's type.
bool IsOlderNamesBlock(Proc* proc) {
    for (uint32_t offset = kBlockHeaderSize; offset < kOlderNamesTestOffset; ++offset) {
        SkipByte(proc->input);
    }
    const uint16_t byte14 = ReadByte(proc->input);
    const uint16_t byte15 = ReadByte(proc->input);
    if (MinorType(proc) != kMinorOlderNames) return false;
    return MajorType(proc) >= kOlderNamesMajor || byte14 == kOlderNamesByte14 ||
           byte15 == kOlderNamesByte15;
}

// Walks from the start of the chain to the first block that `wanted` accepts.
// Returns false when the chain ends first.  Every header read moves
// nextBlockPos forward, so the walk ends.
bool WalkFromStart(Proc* proc, bool (*wanted)(Proc*)) {
    proc->nextBlockPos = kChainStart;
    while (ReadBlockHeader(proc) == kChainRead) {
        if (wanted(proc)) return true;
    }
    return false;
}

void ReadSettings(Proc* proc) {
    InputBuffer* input = proc->input;
    Seek(input, proc->blockPos + kCurrencyCharOffset, kSeekFromStart);
    proc->currencyChar = static_cast<uint8_t>(ReadByte(input));
    Seek(input, proc->blockPos + kCurrencyPlacementOffset, kSeekFromStart);
    proc->currencyPlacement = static_cast<uint8_t>(ReadByte(input));
    proc->currencySpace = static_cast<uint8_t>(ReadByte(input));
    proc->moneyDecimals = static_cast<uint8_t>(ReadByte(input) - 1);  // stored plus one
    proc->decimalConvention = static_cast<uint8_t>(ReadByte(input));
    proc->timeFormat = static_cast<uint8_t>(ReadByte(input));
    proc->dateFormat = static_cast<uint8_t>(ReadByte(input));
}

}  // namespace

int16_t OpenDatabase(Proc* proc, InputBuffer* stream, void* fileInfo) {
    WriteFileInfo(fileInfo);

    proc->recordNumber = 0;
    proc->fieldIndex = 0;
    proc->input = stream;
    proc->fieldCount = 0;
    proc->textPending = 0;
    proc->inStreamRead = 0;
    proc->nextBlockPos = kChainStart;
    proc->blockType = 0;

    if (!WalkFromStart(proc, IsVersionBlock)) return kOpenFailed;
    Seek(stream, proc->blockPos + kVersionOffset, kSeekFromStart);
    proc->layoutVersion = ReadByte(stream);
    const bool newer = proc->layoutVersion == kNewerLayoutVersion;
    proc->newLayout = newer ? 1 : 0;
    proc->fieldEntrySize = newer ? kNewerEntrySize : kOlderEntrySize;

    if (!WalkFromStart(proc, newer ? IsNewerNamesBlock : IsOlderNamesBlock)) return kOpenFailed;
    proc->namesPos = proc->blockPos;

    if (!WalkFromStart(proc, IsDescriptorBlock)) return kOpenFailed;
    proc->fieldDefPos = proc->blockPos;
    // usedLength fits in 16 bits, so the count fits too; a block too short
    // for one descriptor gives 0 (the division truncates toward zero).
    const auto usedLength = static_cast<int32_t>(proc->blockEnd - proc->blockPos);
    proc->fieldCount = static_cast<int16_t>((usedLength - static_cast<int32_t>(kBlockHeaderSize)) /
                                            proc->fieldEntrySize);
    proc->fieldBase = 0;
    ReadFieldDescriptors(proc);

    proc->blockType = 0;
    if (!WalkFromStart(proc, IsSettingsBlock)) return kOpenFailed;
    ReadSettings(proc);

    proc->fieldBase = 0;
    const bool found = WalkFromStart(proc, IsRecordBlock);
    proc->readStartPos = proc->blockPos;
    return found ? 0 : kOpenFailed;
}

DatabaseSettings SettingsOf(const Proc* proc) {
    DatabaseSettings settings{};
    settings.newLayout = proc->newLayout != 0;
    settings.layoutVersion = proc->layoutVersion;
    settings.dateFormat = proc->dateFormat;
    settings.timeFormat = proc->timeFormat;
    settings.currencyChar = proc->currencyChar;
    settings.currencyPlacement = proc->currencyPlacement;
    settings.currencySpace = proc->currencySpace;
    settings.decimalConvention = proc->decimalConvention;
    settings.moneyDecimals = proc->moneyDecimals;
    return settings;
}

}  // namespace qafilter
