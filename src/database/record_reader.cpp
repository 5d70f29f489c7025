// record_reader.cpp -- FylStreamRead and FylStreamReadRecord: values in field order, then breaks
//
// Record block (minor type 1), offsets from the block's header:
//   offset   size   meaning
//   0        11     block header; byte 8 and byte 9 steer the field skip rule
//   11       1      record flag
//   12+2m    2      entry m of the value offset table, m = 0 to fieldCount:
//                   unsigned, counted from offset 11; value m runs from entry m
//                   to entry m + 1 (a signed 16-bit difference; below 1 is empty)
//   11+entry m      the stored bytes of value m
// Field skip rule: in a block whose byte 8 is 0 and byte 9 is 1, a record
// whose flag is 1 shows only every second field (0, 2, 4, ...).
#include "database/record_reader.h"

#include <cstdint>

#include "database/block_chain.h"
#include "database/field_descriptors.h"
#include "core/output_routines.h"
#include "input/input_buffer.h"
#include "render/render.h"

namespace qafilter {

namespace {

constexpr uint32_t kValueTableOffset = 12;  // entry 0; the flag is at 11

constexpr uint8_t kSkipRuleByte8 = 0;
constexpr uint8_t kSkipRuleByte9 = 1;
constexpr uint8_t kSkipRuleFlag = 1;

// Stores the lengths of the current group's fields from the value offset
// table, `takes` standing at the entry of the group's first field, whose
// value `previous` is.
void ReadGroupLengths(Proc* proc, WindowTakes& takes, uint16_t previous) {
    const int inGroup = proc->fieldCount - proc->fieldBase;
    const int entries = inGroup < kFieldTableSize ? inGroup : kFieldTableSize;
    for (int k = 0; k < entries; ++k) {
        const uint16_t next = TakeWord16(takes);
        proc->fieldTable[k].length = static_cast<int16_t>(next - previous);
        previous = next;
    }
}

// Makes the group of `field` current in the table: its descriptors, and its
// lengths from the value offset table of the record's block.
void LoadRecordGroup(Proc* proc, int field) {
    const int16_t base = GroupBase(field);
    LoadFieldGroup(proc, base);
    Seek(proc->input, proc->blockPos + kValueTableOffset + 2 * static_cast<uint32_t>(base),
         kSeekFromStart);
    WindowTakes takes = BeginTakes(proc->input);
    ReadGroupLengths(proc, takes, TakeWord16(takes));
    EndTakes(takes);
}

// The first group's descriptors, for a record that starts with another group
// in the table; the input position is kept.
void RestoreFirstGroup(Proc* proc) {
    if (proc->fieldBase == 0) return;
    const uint32_t position = Tell(proc->input);
    LoadFieldGroup(proc, 0);
    Seek(proc->input, position, kSeekFromStart);
}

void RenderValue(Proc* proc, const FieldEntry& entry) {
    // Text first, without the jump table: most values are text.
    if (entry.kind == KindText) {
        RenderText(proc);
        return;
    }
    switch (entry.kind) {
        case KindText:
        case KindSpare:
        case KindWholeText: RenderText(proc); break;
        case KindNumber: RenderNumber(proc); break;
        case KindMoney: RenderMoney(proc); break;
        case KindDate: RenderDate(proc); break;
        case KindTime: RenderTime(proc); break;
        default:
            ReadRawValue(proc->rawValue, proc);
            EmitValue(proc, proc->rawValue);
            break;
    }
}

// Sends every value of the record whose block is current, the input standing
// at its offset 11.
void ReadValues(Proc* proc) {
    InputBuffer* input = proc->input;
    RestoreFirstGroup(proc);
    proc->fieldIndex = 0;
    const uint32_t recordStart = Tell(input);
    WindowTakes takes = BeginTakes(input);
    proc->recordFlag = static_cast<uint8_t>(Take(takes));
    const uint16_t firstEntry = TakeWord16(takes);
    uint32_t valuePos = recordStart + static_cast<uint32_t>(static_cast<int16_t>(firstEntry));
    ReadGroupLengths(proc, takes, firstEntry);
    EndTakes(takes);

    const bool skipEverySecond = proc->blockByte8 == kSkipRuleByte8 &&
                                 proc->recordFlag == kSkipRuleFlag &&
                                 proc->blockByte9 == kSkipRuleByte9;
    const int step = skipEverySecond ? 2 : 1;
    for (int j = 0; j < proc->fieldCount; j += step) {
        // The group is loaded as soon as j lies beyond it, so the index stays
        // inside the table.
        if (j - proc->fieldBase >= kFieldTableSize) LoadRecordGroup(proc, j);
        const FieldEntry& entry = proc->fieldTable[j - proc->fieldBase];
        SeekFromStart(input, valuePos);
        proc->valuePos = valuePos;
        valuePos += static_cast<uint32_t>(int32_t{entry.length});
        proc->fieldIndex = static_cast<int16_t>(j);
        RenderValue(proc, entry);
    }
}

struct RecordOutcome {
    int32_t answer;     // the host's answer to the last break
    bool sectionEnded;  // the section break followed the record break
};

int32_t SendBreak(Proc* proc, uint32_t code, uint32_t argument) {
    const int32_t answer = EmitBreak(proc, code, argument);
    proc->readResult = static_cast<uint16_t>(answer);
    return answer;
}

// Reads the record at `position`.  Inside FylStreamRead the block is current
// already and reading moves on to the next record block before the record
// break; a direct call reads the block's header itself and moves nothing on.
RecordOutcome ReadRecordAt(Proc* proc, InputBuffer* stream, uint32_t position) {
    proc->input = stream;
    if (proc->inStreamRead == 0) {
        proc->nextBlockPos = position;
        ReadBlockHeader(proc);
    }
    ReadValues(proc);

    if (proc->inStreamRead == 0) return {SendBreak(proc, QAFILTER_BREAK_RECORD, position), false};

    // Every header read moves nextBlockPos forward, so this walk ends.
    uint16_t result = kChainRead;
    do {
        result = ReadBlockHeader(proc);
    } while (result == kChainRead && MinorType(proc) != kMinorRecord);
    proc->readStartPos = proc->blockPos;
    if (result == kChainEnded) {
        SendBreak(proc, QAFILTER_BREAK_RECORD, position);
        return {SendBreak(proc, QAFILTER_BREAK_SECTION, 0), true};
    }
    proc->recordNumber = static_cast<uint16_t>(proc->recordNumber + 1);
    return {SendBreak(proc, QAFILTER_BREAK_RECORD, position), false};
}

}  // namespace

int16_t ReadRecords(Proc* proc, InputBuffer* stream) {
    proc->input = stream;
    proc->inStreamRead = 1;
    proc->readResult = 0;

    // The block at readStartPos is made current again: after a restored
    // position, a name-block continuation or a direct record read, the current
    // block fields describe some other block.
    proc->nextBlockPos = proc->readStartPos;
    if (ReadBlockHeader(proc) == kChainEnded) {
        SendBreak(proc, QAFILTER_BREAK_SECTION, 0);
    } else {
        // Each record moves readStartPos along the chain, and reading ends
        // after the section break whatever the host answers.
        for (;;) {
            const RecordOutcome outcome = ReadRecordAt(proc, stream, proc->readStartPos);
            if (proc->readResult != 0 || outcome.sectionEnded) break;
        }
    }
    proc->inStreamRead = 0;
    return 0;
}

int32_t ReadRecord(Proc* proc, InputBuffer* stream, uint32_t position) {
    return ReadRecordAt(proc, stream, position).answer;
}

}  // namespace qafilter
