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
#include <cstring>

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
[[gnu::always_inline]] inline void ReadGroupLengths(Proc* proc, WindowTakes& takes,
                                                    uint16_t previous) {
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

// The filter's own reader of the walk: each value, and each piece of a text,
// goes to the host through its output routines as soon as it is complete,
// from outText or rawValue, where it was rendered.
class ToHost {
public:
    explicit ToHost(Proc* proc) : proc_(proc) {}

    static constexpr bool kReadsValues = true;
    // The filter sends every record the chain holds, whatever its block holds.
    static constexpr bool kKeepsToBlocks = false;
    static void PassBlock() {}
    static bool MakesAny() { return true; }
    static bool Makes(int /*column*/) { return true; }
    static void Pass(const FieldEntry&) {}

    void BeginRecord() {}
    void BeginValue(const FieldEntry&, uint32_t /*offset*/, int /*column*/) {}
    char* Text() { return proc_->outText; }
    char* Stored() { return proc_->rawValue; }

    void WholeText(int /*count*/) { EmitValue(proc_, proc_->outText); }
    void NoText() { EmitValue(proc_, nullptr); }
    ParsedValue& Parts() { return parts_; }
    template <typename Parts>
    void Typed(int /*count*/, const Parts&) {
        EmitValue(proc_, proc_->outText);
    }
    void Raw(int /*taken*/) { EmitValue(proc_, proc_->rawValue); }

    char* Piece() { return proc_->outText; }
    void EndPiece(int16_t count, bool first, uint32_t more) {
        if (first) {
            EmitText(proc_, proc_->outText, static_cast<uint32_t>(count), more);
        } else {
            EmitTextMore(proc_, proc_->outText, static_cast<uint32_t>(count), more);
        }
    }

    int32_t Break(uint32_t code, uint32_t argument) { return EmitBreak(proc_, code, argument); }

private:
    Proc* proc_;
    ParsedValue parts_;  // the host is handed the text alone
};

// The length of `text` up to its first NUL, at most `count`.
uint16_t TextLength(const char* text, int count) {
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(count));
    return static_cast<uint16_t>(nul == nullptr ? count : static_cast<const char*>(nul) - text);
}

// The length of the stored text of a date up to its first NUL: the day ends
// it, but for a NUL or more than three characters after the month.
uint16_t StoredDateLength(const char* stored, const StoredDate& date) {
    const char* end = date.day.text + date.day.length;
    while (*end != '\0') ++end;
    return static_cast<uint16_t>(end - stored);
}

// The typed reader's side: the values go into a ValueRecord, which is handed
// to the receiver at the record's end, or before a value or a piece that
// would not fit whole behind what it holds.  Every break is answered 1, so
// that reading stops after the record.  Where the next value, text and stored
// bytes go is kept here and written to the record when it is handed over.
class ToRecord {
public:
    ToRecord(Proc* proc, ValueRecord* record, RecordReceiver* receiver, const ValueChoice& choice)
        : proc_(proc), record_(record), receiver_(receiver), choice_(choice) {
        Restart();
    }

    static constexpr bool kReadsValues = true;
    static constexpr bool kKeepsToBlocks = true;
    void PassBlock() { receiver_->PassBlock(); }
    bool MakesAny() const { return !choice_.none; }
    bool Makes(int column) const {
        return choice_.made == nullptr || (column < choice_.count && choice_.made[column] != 0);
    }
    // A value stepped over still moves the next one back when its length is
    // below 0.
    void Pass(const FieldEntry& entry) { movedBack_ |= entry.length < 0; }

    void BeginRecord() {
        valuesBegin_ = uint64_t{proc_->blockPos} + kBlockHeaderSize;
        valuesEnd_ = proc_->blockEnd;
        spanEnd_ = proc_->nextBlockPos;
    }

    void BeginValue(const FieldEntry& entry, uint32_t offset, int column) {
        Take(false);
        RecordValue& value = *value_;
        value.column = static_cast<uint16_t>(column);
        value.offset = offset;
        value.length = entry.length;
        value.field = proc_->fieldIndex;
        value.kind = entry.kind;
        value.text = static_cast<uint32_t>(text_ - record_->texts);
        value.stored = static_cast<uint16_t>(stored_ - record_->stored);
        // Values follow each other unless a length below 0 moves back.
        movedBack_ |= entry.length < 0;
    }
    char* Text() { return text_; }
    char* Stored() { return stored_; }

    // The host reads a whole text up to its first NUL: so is it kept, with
    // that NUL after it.
    void WholeText(int count) {
        const uint32_t length = TextLength(text_, count);
        textKindBytes_ += length;
        End(TextForm::kWhole, length, 0, false);
    }
    void NoText() { End(TextForm::kNone, 0, 0, false); }
    // The parts are parsed into the value itself.
    ParsedValue& Parts() { return value_->parsed; }
    // A number's decimals, and a time's rest, end where the stored text does.
    void Typed(int count, const StoredNumber& parts) {
        End(TextForm::kWhole, static_cast<uint32_t>(count),
            static_cast<uint16_t>(parts.decimals.text + parts.decimals.length - stored_), true);
    }
    void Typed(int count, const StoredDate& parts) {
        End(TextForm::kWhole, static_cast<uint32_t>(count), StoredDateLength(stored_, parts), true);
    }
    void Typed(int count, const StoredTime& parts) {
        End(TextForm::kWhole, static_cast<uint32_t>(count),
            static_cast<uint16_t>(parts.rest.text + parts.rest.length - stored_), true);
    }
    // The stored bytes are the text, up to their first NUL.
    void Raw(int taken) {
        const uint16_t length = TextLength(stored_, taken);
        std::memcpy(text_, stored_, length);
        text_[length] = '\0';
        End(TextForm::kWhole, length, length, true);
    }

    char* Piece() { return text_; }
    void EndPiece(int16_t count, bool first, uint32_t more) {
        RecordValue& value = *value_;
        if (first) {
            value.form = TextForm::kPieces;
            value.continued = false;
            value.ends = true;
            value.textLength = 0;
            value.storedLength = 0;
        }
        value.textLength += static_cast<uint32_t>(count);
        text_ += count;
        textKindBytes_ += static_cast<uint32_t>(count);
        if (more == 0) {
            ++text_;  // the NUL the last piece ends with
            ++value_;
        } else {
            Take(true);  // room for the next piece
        }
    }

    int32_t Break(uint32_t code, uint32_t argument) {
        if (value_ != record_->values) HandOver();
        if (code == QAFILTER_BREAK_RECORD) {
            // The flag and fieldCount + 1 entries, as ReadValues reads them.
            const uint64_t entries = uint64_t(proc_->fieldCount > 0 ? proc_->fieldCount : 0) + 1;
            receiver_->EndRecord(uint64_t{argument} + kValueTableOffset + 2 * entries);
        } else {
            receiver_->EndSection(uint64_t{proc_->blockPos} + kBlockHeaderSize);
        }
        return 1;
    }

private:
    // Ends the value being filled: its text, with a NUL after it, and any
    // stored bytes, with a NUL after them.
    void End(TextForm form, uint32_t textLength, uint16_t storedLength, bool stored) {
        RecordValue& value = *value_++;
        value.form = form;
        value.continued = false;
        value.ends = true;
        value.textLength = textLength;
        value.storedLength = storedLength;
        if (form != TextForm::kNone) text_ += textLength + 1;
        if (stored) stored_ += storedLength + 1;
    }

    // Takes room for a value, or for the next piece of the text being
    // filled: what outText and rawValue hold.  `sure_` counts the values
    // and pieces that surely fit; when it runs out, it is counted again from
    // what is used, and where nothing fits the record is handed over (a text
    // then goes on in the next part).
    void Take(bool piece) {
        if (sure_ == 0) MakeRoom(piece);
        --sure_;
    }
    void MakeRoom(bool piece) {
        sure_ = Fitting();
        if (sure_ > 0) return;
        if (piece) {
            // The text ends in the next part, which it begins: neither part
            // holds whole values only.
            value_->ends = false;
            const RecordValue begun = *value_;
            ++value_;
            whole_ = false;
            HandOver();
            *value_ = begun;
            value_->continued = true;
            value_->ends = true;
            value_->text = 0;
            value_->textLength = 0;
            value_->stored = 0;
            whole_ = false;
        } else {
            HandOver();
        }
        sure_ = Fitting();
    }
    uint32_t Fitting() const {
        const auto slots = static_cast<uint32_t>(record_->values + kRecordValueRoom - value_);
        const auto texts =
            static_cast<uint32_t>(record_->texts + kRecordTextRoom - text_) / kOutTextSize;
        const auto stored =
            static_cast<uint32_t>(record_->stored + kRecordStoredRoom - stored_) / kRawValueSize;
        const uint32_t fitting = slots < texts ? slots : texts;
        return fitting < stored ? fitting : stored;
    }

    void HandOver() {
        ValueRecord& record = *record_;
        record.valuesBegin = valuesBegin_;
        record.valuesEnd = valuesEnd_;
        record.spanEnd = spanEnd_;
        // Where the values lie, taken roughly (an empty value by its offset):
        // from the first to the end of the last, when none moved back.
        record.inBlock = true;
        record.furthestEnd = 0;
        if (value_ != record.values) {
            const RecordValue& last = value_[-1];
            const uint64_t begin = record.values[0].offset;
            const uint64_t end = uint64_t{last.offset} + static_cast<uint64_t>(last.length);
            record.inBlock = !movedBack_ && begin >= valuesBegin_ && end <= valuesEnd_;
            record.furthestEnd = movedBack_ ? UINT64_MAX : end;
        }
        record.whole = whole_;
        record.textKindBytes = textKindBytes_;
        record.count = static_cast<int>(value_ - record.values);
        record.textsUsed = static_cast<uint32_t>(text_ - record.texts);
        record.storedUsed = static_cast<uint32_t>(stored_ - record.stored);
        receiver_->TakeValues(record);
        Restart();
    }
    void Restart() {
        value_ = record_->values;
        text_ = record_->texts;
        stored_ = record_->stored;
        textKindBytes_ = 0;
        movedBack_ = false;
        whole_ = true;
        sure_ = 0;
    }

    Proc* proc_;
    ValueRecord* record_;
    RecordReceiver* receiver_;
    ValueChoice choice_;
    RecordValue* value_;  // the value being filled, or the next one
    char* text_;          // where its text goes
    char* stored_;        // where its stored bytes go
    uint32_t textKindBytes_;
    uint32_t sure_;
    uint64_t valuesBegin_ = 0;
    uint64_t valuesEnd_ = 0;
    uint64_t spanEnd_ = 0;
    bool movedBack_;  // a value's length was below 0
    bool whole_;
};

// The reader that passes over records: nothing of a record is read but the
// block headers of the chain.
class ToPass {
public:
    ToPass(Proc* proc, RecordPasser* passer) : proc_(proc), passer_(passer) {}

    static constexpr bool kReadsValues = false;
    // Passes over exactly the records ToRecord gives.
    static constexpr bool kKeepsToBlocks = true;
    static void PassBlock() {}

    int32_t Break(uint32_t code, uint32_t argument) {
        if (code == QAFILTER_BREAK_RECORD) {
            // Where ToRecord says the value offset table ends.
            const uint64_t entries = uint64_t(proc_->fieldCount > 0 ? proc_->fieldCount : 0) + 1;
            return passer_->PassRecord(uint64_t{argument} + kValueTableOffset + 2 * entries) ? 0
                                                                                             : 1;
        }
        passer_->EndSection(uint64_t{proc_->blockPos} + kBlockHeaderSize);
        return 1;
    }

private:
    Proc* proc_;
    RecordPasser* passer_;
};

// Renders the value of `entry`, the input standing at its first byte, and
// hands it to `record` as value `column` of the record.
template <typename Record>
void WalkValue(Proc* proc, const FieldEntry& entry, uint32_t offset, int column, Record& record) {
    record.BeginValue(entry, offset, column);
    // Text first, without the jump table: most values are text.
    if (entry.kind == KindText) {
        RenderTextPieces(proc, entry.length, record);
        return;
    }
    switch (entry.kind) {
        case KindText:
        case KindSpare:
        case KindWholeText: record.WholeText(WholeText(proc, record.Text())); return;
        case KindNumber:
        case KindMoney:
        case KindDate:
        case KindTime: break;
        default: record.Raw(ReadRawValue(record.Stored(), proc)); return;
    }
    char* const stored = record.Stored();
    if (ReadRawValue(stored, proc) == 0) {
        record.NoText();
        return;
    }
    char* const text = record.Text();
    ParsedValue& parts = record.Parts();
    if (entry.kind == KindDate) {
        record.Typed(DateText(proc, stored, text, &parts.date), parts.date);
    } else if (entry.kind == KindTime) {
        record.Typed(TimeText(proc, stored, text, &parts.time), parts.time);
    } else if (entry.kind == KindNumber) {
        record.Typed(NumberText(proc, entry, stored, text, &parts.number), parts.number);
    } else {
        record.Typed(MoneyText(proc, entry, stored, text, &parts.number), parts.number);
    }
}

// Walks every value of the record whose block is current, the input standing
// at its offset 11.
template <typename Record>
void ReadValues(Proc* proc, Record& record) {
    InputBuffer* input = proc->input;
    RestoreFirstGroup(proc);
    proc->fieldIndex = 0;
    record.BeginRecord();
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
    for (int j = 0, column = 0; j < proc->fieldCount; j += step, ++column) {
        // The group is loaded as soon as j lies beyond it, so the index stays
        // inside the table.
        if (j - proc->fieldBase >= kFieldTableSize) LoadRecordGroup(proc, j);
        const FieldEntry& entry = proc->fieldTable[j - proc->fieldBase];
        const uint32_t offset = valuePos;
        valuePos += static_cast<uint32_t>(int32_t{entry.length});
        if (!record.Makes(column)) {
            record.Pass(entry);
            continue;
        }
        SeekFromStart(input, offset);
        proc->fieldIndex = static_cast<int16_t>(j);
        WalkValue(proc, entry, offset, column, record);
    }
}

struct RecordOutcome {
    int32_t answer;     // the host's answer to the last break
    bool sectionEnded;  // the section break followed the record break
};

// The value offset table of the current record block fits between its header
// and the next one in the chain.
bool TableFitsBlock(const Proc* proc) {
    const uint64_t entries = uint64_t(proc->fieldCount > 0 ? proc->fieldCount : 0) + 1;
    return kValueTableOffset + 2 * entries <= uint64_t{proc->nextBlockPos} - proc->blockPos;
}

// Moves on to the next record block of the chain, which becomes the one read
// next; false at the chain's end.  Every header read moves nextBlockPos
// forward, so this walk ends.
bool NextRecordBlock(Proc* proc) {
    uint16_t result = kChainRead;
    do {
        result = ReadBlockHeader(proc);
    } while (result == kChainRead && MinorType(proc) != kMinorRecord);
    proc->readStartPos = proc->blockPos;
    return result != kChainEnded;
}

template <typename Record>
int32_t SendBreak(Proc* proc, Record& record, uint32_t code, uint32_t argument) {
    const int32_t answer = record.Break(code, argument);
    proc->readResult = static_cast<uint16_t>(answer);
    return answer;
}

// Reads the record at `position`.  Inside FylStreamRead the block is current
// already and reading moves on to the next record block before the record
// break; a direct call reads the block's header itself and moves nothing on.
template <typename Record>
RecordOutcome ReadRecordAt(Proc* proc, InputBuffer* stream, uint32_t position, Record& record) {
    proc->input = stream;
    if (proc->inStreamRead == 0) {
        proc->nextBlockPos = position;
        ReadBlockHeader(proc);
    }
    if constexpr (Record::kKeepsToBlocks) {
        // A block too short for its record's value offset table holds no
        // record: its values would lie in the blocks after it.  It is passed
        // over without a break, and reading goes on with the next block.
        if (proc->inStreamRead != 0 && !TableFitsBlock(proc)) {
            record.PassBlock();
            if (!NextRecordBlock(proc)) {
                return {SendBreak(proc, record, QAFILTER_BREAK_SECTION, 0), true};
            }
            proc->recordNumber = static_cast<uint16_t>(proc->recordNumber + 1);
            proc->readResult = 0;
            return {0, false};
        }
    }
    if constexpr (Record::kReadsValues) {
        if (record.MakesAny()) ReadValues(proc, record);
    }

    if (proc->inStreamRead == 0) {
        return {SendBreak(proc, record, QAFILTER_BREAK_RECORD, position), false};
    }

    if (!NextRecordBlock(proc)) {
        SendBreak(proc, record, QAFILTER_BREAK_RECORD, position);
        return {SendBreak(proc, record, QAFILTER_BREAK_SECTION, 0), true};
    }
    proc->recordNumber = static_cast<uint16_t>(proc->recordNumber + 1);
    return {SendBreak(proc, record, QAFILTER_BREAK_RECORD, position), false};
}

template <typename Record>
void ReadRecordsTo(Proc* proc, InputBuffer* stream, Record& record) {
    proc->input = stream;
    proc->inStreamRead = 1;
    proc->readResult = 0;

    // The block at readStartPos is made current again: after a restored
    // position, a name-block continuation or a direct record read, the current
    // block fields describe some other block.
    proc->nextBlockPos = proc->readStartPos;
    if (ReadBlockHeader(proc) == kChainEnded) {
        SendBreak(proc, record, QAFILTER_BREAK_SECTION, 0);
    } else {
        // Each record moves readStartPos along the chain, and reading ends
        // after the section break whatever the host answers.
        for (;;) {
            const RecordOutcome outcome = ReadRecordAt(proc, stream, proc->readStartPos, record);
            if (proc->readResult != 0 || outcome.sectionEnded) break;
        }
    }
    proc->inStreamRead = 0;
}

}  // namespace

int16_t ReadRecords(Proc* proc, InputBuffer* stream) {
    ToHost host(proc);
    ReadRecordsTo(proc, stream, host);
    return 0;
}

int32_t ReadRecord(Proc* proc, InputBuffer* stream, uint32_t position) {
    ToHost host(proc);
    return ReadRecordAt(proc, stream, position, host).answer;
}

void ReadRecordWhole(Proc* proc, InputBuffer* stream, ValueRecord* record, RecordReceiver* receiver,
                     const ValueChoice& choice) {
    ToRecord values(proc, record, receiver, choice);
    ReadRecordsTo(proc, stream, values);
}

void PassRecords(Proc* proc, InputBuffer* stream, RecordPasser* passer) {
    ToPass pass(proc, passer);
    ReadRecordsTo(proc, stream, pass);
}

}  // namespace qafilter
