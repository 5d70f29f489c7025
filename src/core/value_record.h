// value_record.h -- a record's values as the record walk finds them, and who takes them
//
// The record walk (src/database/record_reader.cpp) describes each value it
// renders: its field and kind, where its stored bytes lie, the parts of a
// stored number, date or time, and its display text exactly as the filter
// sends it.  Two readers take those values:
//   - the filter's stream entry points, to which the walk hands each value,
//     and each piece of a long text, as soon as it is complete; they send it
//     through the host's output routines (the text in outText or rawValue);
//   - a RecordReceiver (the typed reader), to which the walk hands a
//     ValueRecord: the whole record at its end, or a part of it whenever the
//     record's fixed room fills, so that a record whose values claim more
//     than a block holds takes no more memory than its room.
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/stored_values.h"

namespace qafilter {

// How a value's display text was sent.
enum class TextForm : uint8_t {
    kNone,    // with no text (EmitValue(null)): an empty number, money, date or time
    kWhole,   // one NUL-terminated text (EmitValue); its length is up to its first NUL
    kPieces,  // pieces of a text (EmitText, EmitTextMore), joined; it may hold NULs
};

// One value, or the part of a long text that one ValueRecord holds.
struct RecordValue {
    uint32_t offset;  // file offset of the stored bytes
    int16_t length;   // the length the value offset table gives (below 1: empty)
    int16_t field;    // the field index
    uint16_t kind;    // the field's FieldKind
    TextForm form;
    bool continued;  // the text goes on from the value of the part before
    bool ends;       // the text ends in this part: a NUL follows it
    uint16_t column;  // the value's place among the record's values (field 2k is value k
                      // under the skip rule), counting the values not made
    uint32_t text;   // its display bytes: texts[text, text + textLength)
    uint32_t textLength;
    // The stored bytes as read (number, money, date, time and other kinds)
    // up to their first NUL, with a NUL after them: stored[stored, +
    // storedLength).  0 for a text kind.
    uint16_t stored;
    uint16_t storedLength;
    ParsedValue parsed;  // a number, money, date or time with a text: its parts, in `stored`
};

inline constexpr int kRecordValueRoom = 256;
inline constexpr uint32_t kRecordTextRoom = 16384;
inline constexpr uint32_t kRecordStoredRoom = 8192;

// Values of one record in the order the walk sends them, with their texts
// and what the checks of damage need.  A value begins only where outText and
// rawValue would fit whole behind what the record holds, and a piece of a
// text only where outText would, so the renderers write into it as they write
// into those buffers.
struct ValueRecord {
    // The record's block: a value of one byte or more lies in its payload,
    // [valuesBegin, valuesEnd).
    uint64_t valuesBegin;
    uint64_t valuesEnd;
    // Where the next block of the chain begins: the block owns the bytes from
    // its header up to there, and no other block owns any of them.
    uint64_t spanEnd;
    // Where this part's values lie, taken roughly (an empty value by its
    // offset): true when they follow each other from within the block's
    // payload to within it, none ending past furthestEnd.  Otherwise the
    // values themselves say which lies outside (a length below 0 moves the
    // next value back, and furthestEnd says nothing then).
    bool inBlock;
    uint64_t furthestEnd;
    // No text goes on from the part before or into the next.
    bool whole;
    // The display bytes of the values of text kinds, together.
    uint32_t textKindBytes;
    int count;
    uint32_t textsUsed;
    uint32_t storedUsed;
    RecordValue values[kRecordValueRoom];
    char texts[kRecordTextRoom];
    char stored[kRecordStoredRoom];
};

static_assert(kRecordTextRoom >= 2u * kOutTextSize && kRecordStoredRoom >= 2u * kRawValueSize);

// Which of a record's values the walk makes (value k by its place, as
// RecordValue::column counts it): all of them when `made` is null, else value
// k when k < count and made[k] is not 0.  A value not made is not read,
// rendered or parsed: the walk only steps over its bytes.
struct ValueChoice {
    const uint8_t* made = nullptr;
    int count = 0;
    bool none = false;  // no value at all: the walk does not read the value offset table
};

// A reader of whole records.
class RecordReceiver {
public:
    // The next values of the record being read: the whole record, or the part
    // the record's room held.  A text whose last value is not `ends` goes on
    // in the next part.
    virtual void TakeValues(const ValueRecord& part) = 0;
    // The record ends; its value offset table ends at file offset `tableEnd`
    // (0: not known).
    virtual void EndRecord(uint64_t tableEnd) = 0;
    // A record block too short for the record's value offset table was
    // passed over: it holds no record, and reading went on after it.
    virtual void PassBlock() = 0;
    // The chain of blocks ends; the header it ended at ends at `headerEnd`
    // (0: not known).
    virtual void EndSection(uint64_t headerEnd) = 0;

protected:
    ~RecordReceiver() = default;
};

// A reader that passes over records without any of their values.
class RecordPasser {
public:
    // A record was passed over; its value offset table ends at `tableEnd`.
    // True to pass over the next one too.
    virtual bool PassRecord(uint64_t tableEnd) = 0;
    // The chain of blocks ends, as for RecordReceiver::EndSection.
    virtual void EndSection(uint64_t headerEnd) = 0;

protected:
    ~RecordPasser() = default;
};

}  // namespace qafilter
