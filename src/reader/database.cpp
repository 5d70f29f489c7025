// database.cpp -- opening, the field list, record assembly, typed values, damage and positions
//
// Damage is judged from where the record walk says the record's parts lie,
// against the file's size; it never changes a value:
//   the file ends in a record   a value's stored bytes [offset, offset +
//                               length), or the record's value offset table,
//                               reach past the end of the file
//   the chain points past the   at the section's end, the header the chain
//   end                         ended at does not lie wholly in the file
//   a value outside its block   a value of one byte or more does not lie in
//                               its block's payload
//   the file changed while it   the source found it shorter than its size at
//   was read                    open, or changed at the end of reading: in the
//                               record being read then (or the one before)
//   a record too long           the record's texts pass QAREADER_RECORD_TEXT_LIMIT
//                               stored bytes together, or twice their block
//   a block too short           a record block ends before the record's value
//                               offset table does: passed over, it is no
//                               record (records are numbered without it)
// A record block owns the bytes from its header up to the next header of the
// chain (ValueRecord::spanEnd); the chain moves forward, so no two blocks own
// the same byte.  Damage changes a text in three ways only: a text shows no
// byte past the end of the file (the filter shows blanks there) nor any its
// block does not own, and the texts of a record stop at the limit.  These
// keep what a damaged file can make a record take, and what a host writes of
// it, to what a sound record can hold, and a file's records together to a
// few times the file's size.
#include "reader/database.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "database/block_chain.h"
#include "database/field_descriptors.h"
#include "database/open_database.h"
#include "database/record_reader.h"
#include "qafilter_host.hpp"
#include "reader/byte_scan.h"
#include "reader/column_names.h"
#include "reader/typed_values.h"

namespace qareader {

namespace {

using qafilter::FieldEntry;
using qafilter::RecordValue;
using qafilter::TextForm;
using qafilter::ValueRecord;

constexpr size_t kFileInfoSize = 64;  // room beyond the 21 bytes the filter writes
constexpr size_t kFormatNameOffset = 8;
constexpr size_t kFormatNameCapacity = 13;

constexpr size_t kNoLimit = SIZE_MAX;

constexpr char kNotADatabase[] =
    "not a Q&A Database: a required part of the database was not found";

unsigned Bit(int kind) { return 1u << kind; }

int KindOf(uint16_t stored) {
    switch (stored) {
        case qafilter::KindText: return QAREADER_KIND_TEXT;
        case qafilter::KindSpare:
        case qafilter::KindWholeText: return QAREADER_KIND_WHOLE_TEXT;
        case qafilter::KindNumber: return QAREADER_KIND_NUMBER;
        case qafilter::KindMoney: return QAREADER_KIND_MONEY;
        case qafilter::KindDate: return QAREADER_KIND_DATE;
        case qafilter::KindTime: return QAREADER_KIND_TIME;
        default: return QAREADER_KIND_RAW;
    }
}

void CopyMessage(qareader_error* error, const std::string& message) {
    const size_t length =
        message.size() < sizeof error->message - 1 ? message.size() : sizeof error->message - 1;
    std::memcpy(error->message, message.data(), length);
    error->message[length] = '\0';
}

}  // namespace

Database::~Database() {
    if (stream_ != nullptr) {
        HostFile* file = nullptr;
        routines_.local_down(stream_, &file);
    }
    if (proc_ != nullptr) routines_.free_proc(proc_);
}

int Database::Fail(int status, const std::string& message, int system_error) {
    error_.status = status;
    error_.system_error = system_error;
    CopyMessage(&error_, message);
    return status;
}

// A failed read of the file surfaces as QAREADER_ERROR_IO: what the filter
// made of the missing bytes is not the database.
bool Database::CheckRead() {
    if (!source_->read_failed()) return true;
    Fail(QAREADER_ERROR_IO, "read error: " + source_->read_error(), source_->read_errno());
    return false;
}

// What the filter made of a file that changed while it was opened is no
// description of the database.
bool Database::CheckUnchangedAtOpen() {
    if (!source_->TakeChange()) return true;
    Fail(QAREADER_ERROR_IO, std::string(qareader_damage_text(QAREADER_DAMAGE_FILE_CHANGED)) +
                                ": " + source_->ChangeText());
    return false;
}

int Database::Open(std::unique_ptr<Source> source, const qareader_options& options) {
    source_ = std::move(source);
    file_size_ = source_->size();
    strict_ = options.strict != 0;
    display_only_ = options.display_only != 0;
    std::string reason;
    if (!decoder_.Open(options.encoding != nullptr ? options.encoding : "CP437", &reason)) {
        return Fail(QAREADER_ERROR_ENCODING, reason);
    }
    if (options.filter_path != nullptr) {
        outside_ = std::make_unique<OutsideFilter>();
        if (!outside_->Load(options.filter_path, &reason)) {
            return Fail(QAREADER_ERROR_FILTER, reason);
        }
        routines_ = outside_->routines();
        outside_values_ = std::make_unique<OutsideValues>(this);
    } else {
        routines_ = OwnFilterRoutines();
        inside_ = true;
        record_ = std::make_unique<ValueRecord>();
    }
    can_save_ = routines_.stream_tell != nullptr && routines_.stream_seek != nullptr &&
                routines_.get_data != nullptr && routines_.set_data != nullptr;

    proc_ = routines_.alloc_proc();
    if (proc_ == nullptr) return Fail(QAREADER_ERROR_NO_MEMORY, "out of memory");
    routines_.local_up(source_->host_file(), &stream_, proc_);
    if (stream_ == nullptr) return Fail(QAREADER_ERROR_NO_MEMORY, "out of memory");
    // After binding, which resets every slot.
    qafilter_host::InstallOutputRoutines(this, proc_, routines_.set_so_rtn, routines_.set_user);

    char file_info[kFileInfoSize] = {};
    const int16_t status = routines_.stream_open(stream_, 0, 0, file_info, proc_);
    format_name_.assign(file_info + kFormatNameOffset,
                        strnlen(file_info + kFormatNameOffset, kFormatNameCapacity));
    if (!CheckRead() || !CheckUnchangedAtOpen()) return error_.status;
    if (status == qafilter::kOpenFailed) return Fail(QAREADER_ERROR_NOT_A_DATABASE, kNotADatabase);
    if (status != 0) {
        return Fail(QAREADER_ERROR_FILTER, "the filter could not open the database (status " +
                                               std::to_string(status) + ")");
    }
    routines_.stream_section(stream_, proc_);
    if (!CheckRead() || !CheckUnchangedAtOpen()) return error_.status;
    if (out_of_memory_) return Fail(QAREADER_ERROR_NO_MEMORY, "out of memory");

    std::vector<std::string> stored;
    stored.reserve(fields_.size());
    for (const Field& field : fields_) stored.push_back(field.name);
    std::vector<std::string> names = UniqueColumnNames(stored);
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i].column_name = std::move(names[i]);
    values_.assign(fields_.size(), Value{});
    value_count_ = values_.size();
    made_end_ = value_count_;
    made_.assign(fields_.size(), 0);
    kept_in_record_.assign(fields_.size(), 0);
    TakeSettings();

    SaveState();
    first_position_ = position_;
    error_ = qareader_error{};
    return QAREADER_OK;
}

void Database::TakeSettings() {
    for (int& setting : settings_) setting = -1;
    if (!inside_) return;
    const qafilter::DatabaseSettings settings = qafilter::SettingsOf(proc_);
    settings_[QAREADER_SETTING_LAYOUT] =
        settings.newLayout ? QAREADER_LAYOUT_NEWER : QAREADER_LAYOUT_OLDER;
    settings_[QAREADER_SETTING_VERSION] = settings.layoutVersion;
    settings_[QAREADER_SETTING_DATE_FORMAT] = settings.dateFormat;
    settings_[QAREADER_SETTING_TIME_FORMAT] = settings.timeFormat;
    settings_[QAREADER_SETTING_CURRENCY_CHAR] = settings.currencyChar;
    settings_[QAREADER_SETTING_CURRENCY_PLACEMENT] = settings.currencyPlacement;
    settings_[QAREADER_SETTING_CURRENCY_BLANK] = settings.currencySpace;
    settings_[QAREADER_SETTING_DECIMAL_CONVENTION] = settings.decimalConvention;
    settings_[QAREADER_SETTING_MONEY_DECIMALS] = settings.moneyDecimals;
    if (settings.currencyChar != 0) {
        // The symbol is not text of the database: its conversion is not counted.
        const uint64_t replaced = decoder_.replaced();
        const char symbol = static_cast<char>(settings.currencyChar);
        ByteBuffer converted;
        decoder_.Append(&symbol, 1, converted);
        currency_symbol_.assign(converted.data(), converted.size());
        decoder_.set_replaced(replaced);
    }
}

int Database::setting(int which) const {
    if (which < QAREADER_SETTING_LAYOUT || which > QAREADER_SETTING_MONEY_DECIMALS) return -1;
    return settings_[which];
}

uint64_t Database::damage_count(int kind) const {
    if (kind < 1 || kind > QAREADER_DAMAGE_KINDS) return 0;
    return damage_count_[kind];
}

uint64_t Database::damage_first_record(int kind) const {
    if (kind < 1 || kind > QAREADER_DAMAGE_KINDS) return 0;
    return damage_first_[kind];
}

// ---- Positions ----------------------------------------------------------

// Keeps the filter's saved position, which describes the record read next.
void Database::SaveState() {
    position_ = qareader_position{};
    position_.record_index = records_before_;
    if (!can_save_) return;
    routines_.stream_tell(stream_, proc_);
    routines_.get_data(position_.filter_state, proc_);
}

int Database::Tell(qareader_position* position) const {
    if (!can_save_) return QAREADER_ERROR_FILTER;
    *position = position_;
    return QAREADER_OK;
}

int Database::Seek(const qareader_position& position) {
    if (!can_save_) {
        Fail(QAREADER_ERROR_FILTER, "the filter cannot restore a reading position");
        return QAREADER_ERROR_FILTER;
    }
    routines_.set_data(position.filter_state, proc_);
    routines_.stream_seek(stream_, proc_);
    position_ = position;
    records_before_ = position.record_index;
    record_number_ = position.record_index;
    ended_ = false;
    failure_ = QAREADER_OK;
    error_ = qareader_error{};
    source_->ClearReadError();
    ClearRecord();
    for (Value& value : values_) value = Value{};
    return QAREADER_OK;
}

// ---- Records ------------------------------------------------------------

// Every value a read does not reach is set to null after it.
void Database::ClearRecord() {
    display_.clear();
    typed_.clear();
    stored_.clear();
    pending_bytes_.clear();
    if (kept_any_) std::memset(kept_in_record_.data(), 0, kept_in_record_.size());
    kept_any_ = false;
    next_value_ = 0;
    text_kept_ = false;
    text_pending_ = false;
    text_counted_ = false;
    record_done_ = false;
    section_ended_ = false;
    record_damage_ = 0;
    chain_damage_ = false;
    change_damage_ = false;
    record_text_room_ = QAREADER_RECORD_TEXT_LIMIT;
    record_room_set_ = false;
    blocks_passed_ = 0;
}

int Database::Next() {
    if (failure_ != QAREADER_OK) return failure_;
    if (ended_) return QAREADER_END;
    ClearRecord();
    fresh_ = records_before_ >= tallied_;
    if (inside_) {
        qafilter::ReadRecordWhole(proc_, stream_, record_.get(), this, choice_);
    } else {
        routines_.stream_read(stream_, proc_);
        try {
            outside_values_->Flush();
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
        }
    }
    FinishText();
    // The columns not made are null already.
    for (size_t column = next_value_; column < made_end_; ++column) values_[column] = Value{};
    if (!CheckRead()) return failure_ = error_.status;
    if (out_of_memory_) return failure_ = Fail(QAREADER_ERROR_NO_MEMORY, "out of memory");
    // A read that gave no record has reached the end, whatever the filter said.
    if (section_ended_ || !record_done_) {
        ended_ = true;
        source_->CheckUnchanged();
    }
    change_damage_ = source_->TakeChange();
    if (record_done_) {
        ++records_before_;
        record_number_ = records_before_;
    }
    SaveState();
    CommitRecord();

    const unsigned damage = record_damage_ |
                            (blocks_passed_ != 0 ? Bit(QAREADER_DAMAGE_BLOCK_TOO_SHORT) : 0) |
                            (chain_damage_ ? Bit(QAREADER_DAMAGE_CHAIN_PAST_END) : 0) |
                            (change_damage_ ? Bit(QAREADER_DAMAGE_FILE_CHANGED) : 0);
    if (strict_ && damage != 0) return FailDamaged(damage);
    return record_done_ ? QAREADER_OK : QAREADER_END;
}

int Database::FailDamaged(unsigned damage) {
    // A change of the file first: the other damage may be only its trace.
    int kind = change_damage_ ? QAREADER_DAMAGE_FILE_CHANGED : 1;
    while ((damage & Bit(kind)) == 0) ++kind;
    // The record just read, or for the chain's end the one read before it.
    const std::string message =
        std::string(damage_message(kind)) + " (record " + std::to_string(records_before_) + ")";
    return failure_ = Fail(QAREADER_ERROR_DAMAGED, message);
}

// Counts what the record just read holds, once per record of the file
// however often it is read again after a seek.
void Database::CommitRecord() {
    if (chain_damage_ && !chain_counted_) {
        // Counted for the record read before the chain's end.
        chain_counted_ = true;
        damage_count_[QAREADER_DAMAGE_CHAIN_PAST_END] = 1;
        damage_first_[QAREADER_DAMAGE_CHAIN_PAST_END] = records_before_;
    }
    CountChange();
    // Blocks passed over are counted with the record after them, or once
    // after the last record, as the chain's end is.
    if (blocks_passed_ != 0 && (record_done_ ? fresh_ : !tail_counted_)) {
        if (!record_done_) tail_counted_ = true;
        if (damage_count_[QAREADER_DAMAGE_BLOCK_TOO_SHORT] == 0) {
            damage_first_[QAREADER_DAMAGE_BLOCK_TOO_SHORT] =
                record_done_ ? record_number_ : records_before_;
        }
        damage_count_[QAREADER_DAMAGE_BLOCK_TOO_SHORT] += blocks_passed_;
    }
    if (!record_done_ || !fresh_) return;
    tallied_ = record_number_;
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS && record_damage_ != 0; ++kind) {
        if ((record_damage_ & Bit(kind)) == 0) continue;
        if (damage_count_[kind]++ == 0) damage_first_[kind] = record_number_;
    }
    if (!kept_any_) return;
    for (size_t column = 0; column < fields_.size(); ++column) {
        fields_[column].kept_as_text += kept_in_record_[column];
    }
}

void Database::CountChange() {
    if (!change_damage_ || change_counted_) return;
    // Counted once, for the record being read when it was found.
    change_counted_ = true;
    damage_count_[QAREADER_DAMAGE_FILE_CHANGED] = 1;
    damage_first_[QAREADER_DAMAGE_FILE_CHANGED] = records_before_;
    try {
        change_message_ = std::string(qareader_damage_text(QAREADER_DAMAGE_FILE_CHANGED)) + ": " +
                          source_->ChangeText();
    } catch (const std::bad_alloc&) {  // the kind's text alone then
    }
}

// ---- Reading less -----------------------------------------------------------

void Database::ClearValues() {
    for (Value& value : values_) value = Value{};
}

int Database::ChooseFields(const unsigned char* made, int count) {
    if (count < 0) return QAREADER_ERROR_ARGUMENT;
    ClearRecord();
    ClearValues();
    // An outside filter sends every value anyway: every one is made.
    if (!inside_ || made == nullptr) {
        choice_ = qafilter::ValueChoice{};
        made_end_ = value_count_;
        return QAREADER_OK;
    }
    std::fill(made_.begin(), made_.end(), uint8_t{0});
    made_end_ = 0;
    const size_t given =
        static_cast<size_t>(count) < value_count_ ? static_cast<size_t>(count) : value_count_;
    for (size_t column = 0; column < given; ++column) {
        if (made[column] == 0) continue;
        made_[column] = 1;
        made_end_ = column + 1;
    }
    choice_.made = made_.data();
    choice_.count = static_cast<int>(made_end_);
    choice_.none = made_end_ == 0;
    return QAREADER_OK;
}

int Database::Skip(uint64_t count, uint64_t* skipped) {
    *skipped = 0;
    if (failure_ != QAREADER_OK) return failure_;
    if (ended_) return QAREADER_END;
    if (!inside_) {
        // An outside filter reads each record it passes over.
        int status = QAREADER_OK;
        while (*skipped < count && (status = Next()) == QAREADER_OK) ++*skipped;
        ClearValues();
        return status;
    }
    ClearRecord();
    ClearValues();
    if (count == 0) return QAREADER_OK;
    const uint64_t start = records_before_;
    pass_left_ = count;
    qafilter::PassRecords(proc_, stream_, this);
    *skipped = records_before_ - start;
    record_number_ = records_before_;
    if (!CheckRead()) return failure_ = error_.status;
    if (section_ended_) {
        ended_ = true;
        source_->CheckUnchanged();
    }
    if (source_->TakeChange()) change_damage_ = true;
    SaveState();
    // The chain's end and a changed file are counted; a record passed over
    // is not looked at.
    CommitRecord();
    const unsigned damage = (chain_damage_ ? Bit(QAREADER_DAMAGE_CHAIN_PAST_END) : 0) |
                            (change_damage_ ? Bit(QAREADER_DAMAGE_FILE_CHANGED) : 0);
    if (strict_ && damage != 0) return FailDamaged(damage);
    return *skipped == count ? QAREADER_OK : QAREADER_END;
}

bool Database::PassRecord(uint64_t /*table_end*/) {
    records_before_++;
    if (source_->read_failed()) return false;
    if (source_->TakeChange()) {
        change_damage_ = true;
        CountChange();
        if (strict_) return false;
    }
    return --pass_left_ > 0;
}

// ---- Records handed over ---------------------------------------------------

void Database::EndRecord(uint64_t table_end) {
    FinishText();
    record_done_ = true;
    if (table_end > source_->size()) record_damage_ |= Bit(QAREADER_DAMAGE_FILE_ENDS_IN_RECORD);
}

void Database::PassBlock() { ++blocks_passed_; }

void Database::EndSection(uint64_t header_end) {
    FinishText();
    section_ended_ = true;
    if (header_end > source_->size()) chain_damage_ = true;
}

void Database::TakeValues(const ValueRecord& part) {
    if (!record_room_set_) {
        // A sound record's texts hold at most its block's bytes, and one
        // more for a pair of blanks that ends a text: fewer than twice them.
        record_room_set_ = true;
        if (inside_) {
            const uint64_t block = part.spanEnd - (part.valuesBegin - qafilter::kBlockHeaderSize);
            if (2 * block < record_text_room_) record_text_room_ = static_cast<size_t>(2 * block);
        }
    }
    try {
        if (TakeAtOnce(part)) return;
        for (int i = 0; i < part.count; ++i) TakeValue(part, part.values[i]);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    }
}

// The value routines below run for every value: their steps are inlined.
QAREADER_ALWAYS_INLINE void Database::CheckValueBounds(const ValueRecord& part,
                                                       const RecordValue& value) {
    if (value.length <= 0) return;
    const uint64_t begin = value.offset;
    const uint64_t end = begin + static_cast<uint64_t>(value.length);
    if (end > file_size_) {
        record_damage_ |= Bit(QAREADER_DAMAGE_FILE_ENDS_IN_RECORD);
        // A text's characters are its stored bytes one for one (a pair of
        // blanks is two bytes): it keeps those the file holds.
        value_room_ = begin < file_size_ ? static_cast<size_t>(file_size_ - begin) : 0;
    }
    if (begin < part.valuesBegin || end > part.valuesEnd || end > part.spanEnd) {
        record_damage_ |= Bit(QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK);
        // A text keeps only the bytes its block owns: bytes past the next
        // header are another block's, and may be shown by many records.
        const uint64_t span_begin = part.valuesBegin - qafilter::kBlockHeaderSize;
        if (begin < span_begin || begin >= part.spanEnd) {
            value_room_ = 0;
        } else if (end > part.spanEnd && part.spanEnd - begin < value_room_) {
            value_room_ = static_cast<size_t>(part.spanEnd - begin);
        }
    }
}

namespace {

bool IsTextKind(int kind) { return kind == QAREADER_KIND_TEXT || kind == QAREADER_KIND_WHOLE_TEXT; }

bool IsTextFieldKind(uint16_t kind) {
    static_assert(qafilter::KindSpare == qafilter::KindText + 1 &&
                  qafilter::KindWholeText == qafilter::KindText + 2);
    return static_cast<uint16_t>(kind - qafilter::KindText) < 3;
}

}  // namespace

// A record that shows only every second field sends field 2k as its value k,
// which goes into column k as the filter sends it: such a value is typed by
// its column's kind, never by another's.  A text column takes it as text; any
// other column keeps it as text.  True when the value was settled so.
bool Database::SettleValueOfOtherKind(Value* value, size_t column, uint16_t value_kind) {
    const int column_kind = fields_[column].kind;
    const int kind = KindOf(value_kind);
    if (kind == column_kind || (IsTextKind(kind) && IsTextKind(column_kind))) return false;
    if (IsTextKind(column_kind)) {
        value->type = QAREADER_TYPE_TEXT;
        value->typed_is_display = true;
        return true;
    }
    value->type = QAREADER_TYPE_KEPT_AS_TEXT;
    value->typed_is_display = false;
    value->reason = QAREADER_REASON_OTHER_FIELD;
    if (!display_only_) {
        kept_in_record_[column] = 1;
        kept_any_ = true;
    }
    return true;
}

// The type of a text of pieces, or of any value of an outside filter, which
// is known before its text: an outside filter's whole texts are text in a
// text column, kept as text in any other.
void Database::TypeText(Value* value, size_t column, const RecordValue& from) {
    if (inside_ && static_cast<size_t>(from.field) != column &&
        SettleValueOfOtherKind(value, column, from.kind)) {
        return;
    }
    if (inside_ || from.form == TextForm::kPieces || fields_[column].kind == QAREADER_KIND_TEXT) {
        value->type = QAREADER_TYPE_TEXT;
        value->typed_is_display = true;
    } else {
        value->type = QAREADER_TYPE_KEPT_AS_TEXT;
        value->reason = QAREADER_REASON_NO_TYPE;
    }
}

// Types a value of the own filter, from what the walk handed over with it:
// its kind, its stored bytes at `stored` (already in stored_ at `stored_at`,
// or kNoLimit to copy them there) and the parts it parsed.  Sets every part
// of the value but its display text.
QAREADER_ALWAYS_INLINE void Database::TypeValue(Value* value, size_t column,
                                                const RecordValue& from, const char* stored,
                                                size_t stored_at) {
    value->reason = QAREADER_REASON_NONE;
    value->integer = false;
    value->has_stored = false;
    value->typed_begin = 0;
    value->typed_length = 0;
    value->stored_begin = 0;
    value->stored_length = 0;
    // Most records send field k as value k: nothing more to look at.
    if (static_cast<size_t>(from.field) != column &&
        SettleValueOfOtherKind(value, column, from.kind)) {
        return;
    }
    const uint16_t kind = from.kind;
    value->type = QAREADER_TYPE_TEXT;
    value->typed_is_display = true;
    if (IsTextFieldKind(kind)) return;
    // Any other kind than these is the stored bytes as they are.
    const bool typed_kind = kind >= qafilter::KindNumber && kind <= qafilter::KindTime;
    if (typed_kind) {
        value->typed_is_display = false;
        if (display_only_) {
            value->type = QAREADER_TYPE_KEPT_AS_TEXT;
            value->reason = QAREADER_REASON_NO_TYPE;
        }
    }
    // The stored bytes as the filter read them; a stored NUL ends them.
    value->has_stored = true;
    value->stored_length = from.storedLength;
    if (stored_at == kNoLimit) {
        value->stored_begin = stored_.size();
        stored_.AppendText(stored, value->stored_length);
    } else {
        value->stored_begin = stored_at;
    }
    if (!typed_kind || display_only_) return;

    // What the value holds, from the parts the renderer parsed, written
    // straight into the typed texts.
    TypedValue typed;
    char* const text = typed_.Reserve(sizeof typed.text);
    if (kind == qafilter::KindDate) {
        TypeDate(from.parsed.date, from.length, &typed, text);
    } else if (kind == qafilter::KindTime) {
        TypeTime(from.parsed.time, from.length, &typed, text);
    } else {
        TypeNumber(from.parsed.number, from.length, &typed, text);
    }
    value->type = typed.type;
    value->reason = typed.reason;
    value->integer = typed.integer;
    if (typed.type == QAREADER_TYPE_KEPT_AS_TEXT) {
        kept_in_record_[column] = 1;
        kept_any_ = true;
        return;
    }
    value->typed_begin = typed_.size();
    value->typed_length = static_cast<size_t>(typed.length);
    typed_.Commit(value->typed_length + 1);
}

// The bytes of a text of `count` that the value keeps, taken off what it
// and its record may still keep.
QAREADER_ALWAYS_INLINE size_t Database::KeepOfText(size_t count) {
    if (count <= value_room_ && count <= record_text_room_) {
        value_room_ -= count;
        record_text_room_ -= count;
        return count;
    }
    size_t kept = count < value_room_ ? count : value_room_;
    if (kept > record_text_room_) {
        kept = record_text_room_;
        record_damage_ |= Bit(QAREADER_DAMAGE_RECORD_TOO_LONG);
    }
    value_room_ -= kept;
    record_text_room_ -= kept;
    return kept;
}

// A sound part of a record goes at once: every value whole in it, in a
// column, within its block and the file, and its texts within what the
// record may keep.
// Its texts, each with its NUL, are converted in one pass, and each value
// finds its text where its bytes went.  False, having taken nothing, for any
// other part.
bool Database::TakeAtOnce(const ValueRecord& part) {
    if (!inside_ || !part.whole || !part.inBlock || !decoder_.converts_words() || text_pending_) {
        return false;
    }
    const auto count = static_cast<size_t>(part.count);
    // Columns rise through a record: the last one says whether all have one.
    if (count > 0 && part.values[count - 1].column >= value_count_) return false;
    if (part.furthestEnd > file_size_ || part.furthestEnd > part.spanEnd ||
        part.textKindBytes > record_text_room_) {
        return false;
    }
    if (growths_.size() < part.textsUsed) growths_.resize(qafilter::kRecordTextRoom);
    record_text_room_ -= part.textKindBytes;

    const size_t base = display_.size();
    size_t growth_count = 0;
    char* const start = display_.Reserve(size_t{part.textsUsed} * 4 + 16);
    char* const end =
        decoder_.ConvertNoting(part.texts, part.textsUsed, start, growths_.data(), &growth_count);
    const auto converted = static_cast<size_t>(end - start);
    display_.Commit(converted);
    const size_t stored_base = stored_.size();
    if (part.storedUsed > 0) stored_.Append(part.stored, part.storedUsed);

    // Each text ends where the next one begins, less its NUL, and the last
    // where the converted texts end.  A text begins as far on as the bytes
    // before it have grown.
    const Decoder::Growth* growth = growths_.data();
    const Decoder::Growth* const growth_end = growth + growth_count;
    uint32_t grown = 0;
    Value before_first;
    Value* last = &before_first;
    Value* const values = values_.data();
    for (size_t i = 0; i < count; ++i) {
        const RecordValue& from = part.values[i];
        const size_t column = from.column;
        Value& value = values[column];
        if (from.form == TextForm::kNone) {  // no text: null
            value = Value{};
            continue;
        }
        while (growth != growth_end && growth->at < from.text) grown = (growth++)->grown;
        const size_t begin = base + from.text + grown;
        last->display_length = begin - 1 - last->display_begin;
        last = &value;
        value.display_begin = begin;
        if (IsTextFieldKind(from.kind) && static_cast<size_t>(from.field) == column) {
            // Most values: a text is its own typed text (the typed and stored
            // parts of the value are then not looked at).
            value.type = QAREADER_TYPE_TEXT;
            value.reason = QAREADER_REASON_NONE;
            value.integer = false;
            value.typed_is_display = true;
            value.has_stored = false;
            continue;
        }
        TypeValue(&value, column, from, part.stored + from.stored, stored_base + from.stored);
    }
    last->display_length = base + converted - 1 - last->display_begin;
    if (count > 0) next_value_ = size_t{part.values[count - 1].column} + 1;
    return true;
}

// A value begins: its column, its damage, and where its text goes.  A text
// of pieces, and any value of an outside filter, is typed now; a whole text
// of the own filter when it ends, which is in the same part.
QAREADER_ALWAYS_INLINE void Database::StartValue(const ValueRecord& part,
                                                 const RecordValue& value) {
    FinishText();
    // An outside filter's values follow each other.
    const size_t column = inside_ ? size_t{value.column} : next_value_;
    next_value_ = column + 1;
    value_room_ = kNoLimit;
    if (inside_) CheckValueBounds(part, value);
    text_pending_ = true;
    if (column >= value_count_) {  // values beyond the fields
        text_kept_ = false;
        return;
    }
    Value& kept = values_[column];
    kept = Value{};
    text_kept_ = value.form != TextForm::kNone;
    if (!text_kept_) return;  // no text: null
    text_value_ = column;
    // A text kind's texts count against what the record may keep; an outside
    // filter's whole texts do not, since nothing says their kind.
    text_counted_ = value.form == TextForm::kPieces || (inside_ && IsTextFieldKind(value.kind));
    text_typed_at_end_ = inside_ && value.form == TextForm::kWhole;
    if (!text_typed_at_end_) TypeText(&kept, column, value);
    kept.display_begin = display_.size();
}

void Database::TakeValue(const ValueRecord& part, const RecordValue& value) {
    if (!value.continued || !text_pending_) StartValue(part, value);
    if (text_kept_) {
        const char* text = part.texts + value.text;
        const size_t count = text_counted_ ? KeepOfText(value.textLength) : value.textLength;
        if (decoder_.single_byte()) {
            decoder_.Append(text, count, display_);
        } else {
            pending_bytes_.Append(text, count);  // a character may span two parts
        }
    }
    if (value.ends) EndText(&part, &value);
}

// Ends the text being gathered, with the value's last part when it came.
void Database::EndText(const ValueRecord* part, const RecordValue* from) {
    text_pending_ = false;
    if (!text_kept_) return;
    text_kept_ = false;
    if (!decoder_.single_byte()) {
        decoder_.Append(pending_bytes_.data(), pending_bytes_.size(), display_);
        pending_bytes_.clear();
    }
    Value& value = values_[text_value_];
    value.display_length = display_.size() - value.display_begin;
    display_.Append('\0');
    if (!text_typed_at_end_) return;
    if (from == nullptr) {  // never without its part: the walk ends every value
        value.type = QAREADER_TYPE_TEXT;
        value.typed_is_display = true;
        return;
    }
    TypeValue(&value, text_value_, *from, part->stored + from->stored, kNoLimit);
}

// ---- Output routines ----------------------------------------------------

int32_t Database::OnBreak(uint32_t code, uint32_t argument) {
    if (!outside_values_) return 0;
    try {
        return outside_values_->OnBreak(code, argument);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
        return 1;
    }
}

void Database::OnValue(const char* text) {
    if (!outside_values_) return;
    try {
        outside_values_->OnValue(text);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    }
}

void Database::OnText(const char* text, uint32_t length, uint32_t more) {
    if (!outside_values_) return;
    try {
        outside_values_->OnText(text, length, more);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    }
}

void Database::OnTextMore(const char* text, uint32_t length, uint32_t more) {
    if (!outside_values_) return;
    try {
        outside_values_->OnTextMore(text, length, more);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    }
}

void Database::OnBeginFieldList() { fields_.clear(); }

void Database::OnFieldInfo(const FieldInfoRecord* info) {
    if (info == nullptr) return;
    try {
        Field field;
        ByteBuffer name;
        decoder_.Append(info->name, strnlen(info->name, sizeof info->name), name);
        field.name.assign(name.data() == nullptr ? "" : name.data(), name.size());
        field.style = static_cast<int>(info->style);
        if (!inside_) {
            field.kind =
                info->valueClass == QAFILTER_FIELD_TEXT ? QAREADER_KIND_TEXT : QAREADER_KIND_OTHER;
        } else {
            // The section has loaded this field's group of descriptors.
            FieldEntry entry{};
            if (qafilter::LoadedField(proc_, static_cast<int>(fields_.size()), &entry)) {
                field.kind = KindOf(entry.kind);
                field.style = entry.style;
                if (field.kind == QAREADER_KIND_NUMBER) {
                    field.decimals = entry.decimals == qafilter::kFreeDecimals
                                         ? QAREADER_DECIMALS_AS_STORED
                                         : entry.decimals;
                } else if (field.kind == QAREADER_KIND_MONEY) {
                    field.decimals = qafilter::SettingsOf(proc_).moneyDecimals;
                }
                if (field.kind == QAREADER_KIND_NUMBER || field.kind == QAREADER_KIND_MONEY) {
                    field.grouping = entry.grouping != 0 ? 1 : 0;
                }
            }
        }
        fields_.push_back(std::move(field));
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
    }
}

}  // namespace qareader
