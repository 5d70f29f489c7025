// database.h -- one database: the filter driven a record at a time, its values gathered and typed
//
// A Database is a host of the filter.  It binds its source to a document
// record, installs its own output routines (the adapter of qafilter_host.hpp)
// and drives the stream entry points: open and section, whose field list
// comes through the output routines, then one record per read.
//
// With the reader's own filter, which is built into the reader, each read is
// the filter's record walk handing the record over whole (ReadRecordWhole):
// per value its field and kind, where its stored bytes lie, the parts the
// renderer parsed and the display text, in a ValueRecord of fixed room (in
// parts when a damaged record claims more).  The record's display texts are
// converted to UTF-8 in one pass, and from the rest come the typed values and
// the damage checks.  An outside filter sends its values through the output
// routines, which OutsideValues gathers into the same records: display
// texts only.  Value k of a record belongs to column k.
//
// Nothing is allocated per value: the values of a record live in buffers
// that are reused from record to record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value_record.h"
#include "qafilter.h"
#include "qareader.h"
#include "reader/byte_buffer.h"
#include "reader/code_pages.h"
#include "reader/filter_routines.h"
#include "reader/outside_filter.h"
#include "reader/source.h"

namespace qareader {

struct Field {
    std::string name;         // UTF-8, as stored
    std::string column_name;  // unique
    int kind = QAREADER_KIND_TEXT;
    int style = 0;
    int decimals = 0;
    int grouping = 0;
    uint64_t kept_as_text = 0;
};

// One value of the record just read.  Texts are offsets into the record's
// buffers, each text followed by a NUL there.
struct Value {
    int type = QAREADER_TYPE_NULL;
    int reason = QAREADER_REASON_NONE;
    bool integer = false;
    bool typed_is_display = false;  // a text: its typed text is its display text
    bool has_stored = false;
    size_t display_begin = 0;
    size_t display_length = 0;
    size_t typed_begin = 0;
    size_t typed_length = 0;
    size_t stored_begin = 0;
    size_t stored_length = 0;
};

class Database final : public qafilter::RecordReceiver, public qafilter::RecordPasser {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&&) = delete;
    Database& operator=(Database&&) = delete;

    // Opens the database in `source` with `options` (already checked).
    // Returns a status; on failure error() holds the details.  Throws
    // std::bad_alloc.
    int Open(std::unique_ptr<Source> source, const qareader_options& options);
    const qareader_error& error() const { return error_; }
    // The message of the last failure ("" when none).
    const char* message() const { return error_.message; }

    int setting(int which) const;
    const std::string& currency_symbol() const { return currency_symbol_; }
    const std::string& format_name() const { return format_name_; }
    const std::string& encoding() const { return decoder_.name(); }
    uint64_t file_size() const { return source_->size(); }
    uint64_t replaced_bytes() const { return decoder_.replaced(); }

    int field_count() const { return static_cast<int>(fields_.size()); }
    // Null for an index out of range.
    const Field* field(int index) const {
        if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return nullptr;
        return &fields_[static_cast<size_t>(index)];
    }
    // The values of the record just read, one per field.
    size_t value_count() const { return value_count_; }
    const Value* values() const { return values_.data(); }
    const Value* value(int index) const {
        // One unsigned test: a negative index is out of range too.
        if (static_cast<size_t>(static_cast<unsigned>(index)) >= value_count_) return nullptr;
        return &values_[static_cast<size_t>(index)];
    }
    const char* display_text(const Value& value) const {
        return display_.data() + value.display_begin;
    }
    const char* typed_text(const Value& value) const {
        return value.typed_is_display ? display_text(value) : typed_.data() + value.typed_begin;
    }
    const char* stored_bytes(const Value& value) const {
        return stored_.data() + value.stored_begin;
    }

    // Reads the next record: QAREADER_OK, QAREADER_END, or a failure that
    // stays until the next Seek.
    int Next();
    uint64_t record_index() const { return record_number_; }

    // Which columns' values Next makes (null: all); the others are null.
    // The record just read is left without values.
    int ChooseFields(const unsigned char* made, int count);
    // Moves past up to `count` records without making a value; `skipped`
    // receives how many.  QAREADER_OK when all were passed, QAREADER_END
    // when the records ran out first, or a failure as Next gives it.
    int Skip(uint64_t count, uint64_t* skipped);

    int Tell(qareader_position* position) const;
    int Seek(const qareader_position& position);
    int Rewind() { return Seek(first_position_); }

    uint64_t damage_count(int kind) const;
    uint64_t damage_first_record(int kind) const;
    // The damage's text, with what this file showed of it where there is more
    // to say than the kind's text.
    const char* damage_message(int kind) const {
        if (kind == QAREADER_DAMAGE_FILE_CHANGED && !change_message_.empty()) {
            return change_message_.c_str();
        }
        return qareader_damage_text(kind);
    }

    // The output routines, called by the filter through the adapter's
    // trampolines: the field list, and an outside filter's values and breaks
    // (handed to OutsideValues).  None throws: a failure to keep what arrives
    // is noted and reported when the filter returns.
    int32_t OnBreak(uint32_t code, uint32_t argument);
    void OnValue(const char* text);
    void OnText(const char* text, uint32_t length, uint32_t more);
    void OnTextMore(const char* text, uint32_t length, uint32_t more);
    void OnBeginFieldList();
    void OnFieldInfo(const FieldInfoRecord* info);
    void OnEndFieldList() {}
    void OnDeclareSection(uint32_t, uint32_t, uint32_t) {}

    // The record being read, as the filter's record walk or OutsideValues
    // hands it over.  None throws.
    void TakeValues(const qafilter::ValueRecord& part) override;
    void EndRecord(uint64_t table_end) override;
    void PassBlock() override;
    void EndSection(uint64_t header_end) override;  // of both
    bool PassRecord(uint64_t table_end) override;

private:
    int Fail(int status, const std::string& message, int system_error = 0);
    bool CheckRead();
    bool CheckUnchangedAtOpen();
    void TakeSettings();
    void SaveState();
    void ClearRecord();

    bool TakeAtOnce(const qafilter::ValueRecord& part);
    void TakeValue(const qafilter::ValueRecord& part, const qafilter::RecordValue& value);
    void StartValue(const qafilter::ValueRecord& part, const qafilter::RecordValue& value);
    void CheckValueBounds(const qafilter::ValueRecord& part, const qafilter::RecordValue& value);
    void TypeText(Value* value, size_t column, const qafilter::RecordValue& from);
    void TypeValue(Value* value, size_t column, const qafilter::RecordValue& from,
                   const char* stored, size_t stored_at);
    bool SettleValueOfOtherKind(Value* value, size_t column, uint16_t value_kind);
    size_t KeepOfText(size_t count);
    // Ends the text being gathered, if any.
    void FinishText() {
        if (text_pending_) EndText(nullptr, nullptr);
    }
    void EndText(const qafilter::ValueRecord* part, const qafilter::RecordValue* value);
    void CommitRecord();
    void CountChange();
    int FailDamaged(unsigned damage);
    void ClearValues();

    std::unique_ptr<Source> source_;
    std::unique_ptr<OutsideFilter> outside_;
    FilterRoutines routines_;
    Proc* proc_ = nullptr;
    InputBuffer* stream_ = nullptr;
    Decoder decoder_;

    qareader_error error_{};
    std::string format_name_;
    std::string currency_symbol_;
    int settings_[QAREADER_SETTING_MONEY_DECIMALS + 1] = {};
    std::vector<Field> fields_;

    // The record being read or just read.
    std::unique_ptr<qafilter::ValueRecord> record_;  // the walk's, for the own filter
    std::unique_ptr<OutsideValues> outside_values_;  // for an outside filter
    std::vector<Decoder::Growth> growths_;           // of one part's texts
    std::vector<Value> values_;
    size_t value_count_ = 0;  // values_.size(), one per field
    // The values Next makes: choice_ over made_, and the columns from
    // made_end_ on are never made.
    qafilter::ValueChoice choice_;
    std::vector<uint8_t> made_;
    size_t made_end_ = 0;
    uint64_t pass_left_ = 0;  // records Skip still passes over
    uint64_t file_size_ = 0;
    ByteBuffer display_;
    ByteBuffer typed_;
    ByteBuffer stored_;
    ByteBuffer pending_bytes_;  // a text's bytes so far, for a code page of several bytes
    std::vector<uint8_t> kept_in_record_;  // per column: its value was kept as text
    size_t next_value_ = 0;
    size_t text_value_ = 0;       // the column of the text being gathered, if kept
    unsigned record_damage_ = 0;  // bit k: damage of kind k met in this record
    // Stored bytes that the text being gathered may still keep: those the file
    // holds, and those the record's texts have left.
    size_t value_room_ = 0;
    size_t record_text_room_ = QAREADER_RECORD_TEXT_LIMIT;
    bool record_room_set_ = false;  // record_text_room_ takes the record's block into account
    uint64_t blocks_passed_ = 0;    // record blocks passed over before this record

    // Reading.
    int failure_ = QAREADER_OK;
    uint64_t records_before_ = 0;  // records before the one Next reads
    uint64_t record_number_ = 0;   // records read, the one just read included
    uint64_t tallied_ = 0;         // records whose damage and kept values are counted
    uint64_t damage_count_[QAREADER_DAMAGE_KINDS + 1] = {};
    uint64_t damage_first_[QAREADER_DAMAGE_KINDS + 1] = {};
    std::string change_message_;  // the change of the file found first, in words
    qareader_position position_{};        // before the record Next reads
    qareader_position first_position_{};  // before the first record

    bool inside_ = false;  // the reader's own filter: its document record can be read
    bool strict_ = false;
    bool display_only_ = false;  // typed values are not computed
    bool can_save_ = false;  // the filter can save and restore its position
    bool kept_any_ = false;
    bool text_kept_ = false;
    bool text_pending_ = false;
    bool text_counted_ = false;       // the text being gathered counts against the record's room
    bool text_typed_at_end_ = false;  // the value of that text is typed when it ends
    bool record_done_ = false;
    bool section_ended_ = false;
    bool chain_damage_ = false;
    bool change_damage_ = false;  // the file was found changed while this record was read
    bool out_of_memory_ = false;
    bool fresh_ = false;  // the record being read was not read before: count what it holds
    bool ended_ = false;
    bool chain_counted_ = false;
    bool tail_counted_ = false;  // the blocks passed over after the last record
    bool change_counted_ = false;
};

}  // namespace qareader
