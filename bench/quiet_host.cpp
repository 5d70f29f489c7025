// quiet_host.cpp -- the three sets of output routines
#include "quiet_host.h"

namespace qabench {

namespace {

ReadTotals totals;

constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

// Markers folded into the hash so that moving a boundary changes it.
constexpr uint8_t kEndOfValue = 0x1E;
constexpr uint8_t kNoText = 0x1F;
constexpr uint8_t kPieceFollows = 0x1D;

void HashByte(uint8_t byte) { totals.hash = (totals.hash ^ byte) * kHashPrime; }

void HashText(const char* text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) HashByte(static_cast<uint8_t>(text[i]));
}

uint32_t LengthOf(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int32_t QAFILTER_CALL QuietBreak(uint32_t code, uint32_t, uint32_t, uint32_t) {
    if (code == QAFILTER_BREAK_RECORD) ++totals.records;
    return code == QAFILTER_BREAK_SECTION ? 1 : 0;
}

int32_t QAFILTER_CALL QuietValue(const char*, uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL QuietText(const char*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL QuietFieldList(uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL QuietFieldInfo(const FieldInfoRecord*, uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL QuietSection(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL CountingValue(const char* text, uint32_t, uint32_t) {
    ++totals.values;
    if (text != nullptr) totals.textBytes += LengthOf(text);
    return 0;
}

int32_t QAFILTER_CALL CountingText(const char*, uint32_t length, uint32_t, uint32_t, uint32_t) {
    ++totals.values;
    totals.textBytes += length;
    return 0;
}

int32_t QAFILTER_CALL CountingTextMore(const char*, uint32_t length, uint32_t, uint32_t, uint32_t) {
    ++totals.pieces;
    totals.textBytes += length;
    return 0;
}

int32_t QAFILTER_CALL HashingBreak(uint32_t code, uint32_t argument, uint32_t user1,
                                   uint32_t user2) {
    HashByte(static_cast<uint8_t>(code));
    return QuietBreak(code, argument, user1, user2);
}

int32_t QAFILTER_CALL HashingValue(const char* text, uint32_t user1, uint32_t user2) {
    CountingValue(text, user1, user2);
    if (text == nullptr) {
        HashByte(kNoText);
    } else {
        HashText(text, LengthOf(text));
    }
    HashByte(kEndOfValue);
    return 0;
}

int32_t QAFILTER_CALL HashingText(const char* text, uint32_t length, uint32_t more, uint32_t user1,
                                  uint32_t user2) {
    CountingText(text, length, more, user1, user2);
    HashText(text, length);
    HashByte(more != 0 ? kPieceFollows : kEndOfValue);
    return 0;
}

int32_t QAFILTER_CALL HashingTextMore(const char* text, uint32_t length, uint32_t more,
                                      uint32_t user1, uint32_t user2) {
    CountingTextMore(text, length, more, user1, user2);
    HashText(text, length);
    HashByte(more != 0 ? kPieceFollows : kEndOfValue);
    return 0;
}

template <typename Routine>
void Install(Proc* proc, int slot, Routine routine) {
    FylSetSoRtn(static_cast<int16_t>(slot), reinterpret_cast<FylRoutine>(routine), proc);
}

}  // namespace

void InstallHost(Proc* proc, HostMode mode) {
    totals = ReadTotals{};
    if (mode == HostMode::kHashing) totals.hash = kHashStart;

    Install(proc, QAFILTER_SLOT_BEGIN_FIELD_LIST, &QuietFieldList);
    Install(proc, QAFILTER_SLOT_EMIT_FIELD_INFO, &QuietFieldInfo);
    Install(proc, QAFILTER_SLOT_END_FIELD_LIST, &QuietFieldList);
    Install(proc, QAFILTER_SLOT_DECLARE_SECTION, &QuietSection);
    switch (mode) {
        case HostMode::kQuiet:
            Install(proc, QAFILTER_SLOT_EMIT_BREAK, &QuietBreak);
            Install(proc, QAFILTER_SLOT_EMIT_VALUE, &QuietValue);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT, &QuietText);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT_MORE, &QuietText);
            break;
        case HostMode::kCounting:
            Install(proc, QAFILTER_SLOT_EMIT_BREAK, &QuietBreak);
            Install(proc, QAFILTER_SLOT_EMIT_VALUE, &CountingValue);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT, &CountingText);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT_MORE, &CountingTextMore);
            break;
        case HostMode::kHashing:
            Install(proc, QAFILTER_SLOT_EMIT_BREAK, &HashingBreak);
            Install(proc, QAFILTER_SLOT_EMIT_VALUE, &HashingValue);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT, &HashingText);
            Install(proc, QAFILTER_SLOT_EMIT_TEXT_MORE, &HashingTextMore);
            break;
    }
}

const ReadTotals& Totals() { return totals; }

}  // namespace qabench
