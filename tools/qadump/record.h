// record.h -- one record's values as qadump hands them to a writer
//
// A record holds one value per field, in field order.  Each value carries its
// type (a qareader_type), the display text the database shows and, when typed
// values are asked for, the typed text: an exact decimal, an ISO date, a
// 24-hour time or the text.  The texts are views of what the reader holds for
// the record just read (or of strings the caller keeps), so filling a record
// copies and allocates nothing once its value table has grown to the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qareader.h"

namespace qadump {

// What a writer writes for each value.
enum class ValueMode { kDisplay, kTyped };

struct Value {
    int type = QAREADER_TYPE_NULL;      // a qareader_type
    std::string_view display;           // empty for a null value
    std::string_view typed;             // typed values only: the typed text, else empty
    bool integer = false;               // a decimal without '.'
    int reason = QAREADER_REASON_NONE;  // why a value was kept as text

    bool null() const { return type == QAREADER_TYPE_NULL; }
    // Did not read as its field's kind ("=1+2" in a number field): a text
    // like any other.  A value of a kind the reader cannot type is not.
    bool kept_as_text() const {
        return type == QAREADER_TYPE_KEPT_AS_TEXT && reason != QAREADER_REASON_NO_TYPE;
    }
    // The text a writer shows in `mode`: the display text, or under typed
    // values the typed text (the display text of a value kept as text).
    std::string_view text(ValueMode mode) const {
        if (mode == ValueMode::kDisplay || type == QAREADER_TYPE_KEPT_AS_TEXT) return display;
        return typed;
    }
};

class RecordValues {
public:
    size_t size() const { return values_.size(); }
    const Value& operator[](size_t field) const { return values_[field]; }
    Value& at(size_t field) { return values_[field]; }

    // Starts a record of `fields` values, all null; `with_data`: and their
    // data, for the writers that write numbers, dates and times as such.
    void Reset(size_t fields, bool with_data = false) {
        values_.assign(fields, Value{});
        parts_.assign(fields, qareader_value_parts{});
        data_.assign(with_data ? fields : 0, qareader_data{});
        held_ = 0;
    }
    // Room for every value of a record as the reader hands them over, and the
    // values it handed over (a field past them has no value).
    qareader_value_parts* parts() { return parts_.data(); }
    const qareader_value_parts* parts() const { return parts_.data(); }
    // Room for the values' data, or null for a record read without it.
    qareader_data* data() { return data_.empty() ? nullptr : data_.data(); }
    const qareader_data* data() const { return data_.empty() ? nullptr : data_.data(); }
    size_t held() const { return held_; }
    void set_held(size_t held) { held_ = held; }

private:
    std::vector<Value> values_;
    std::vector<qareader_value_parts> parts_;
    std::vector<qareader_data> data_;
    size_t held_ = 0;
};

// One field as the reader describes it.
struct FieldDescription {
    std::string name;         // as stored, in UTF-8
    std::string column_name;  // unique, the same in every format
    int kind = QAREADER_KIND_TEXT;
    uint32_t style = 0;
    int decimals = 0;  // QAREADER_DECIMALS_AS_STORED for as many as stored
    bool grouping = false;
};

// One column of the output: a field under a unique name.
struct Column {
    std::string name;         // unique, the same in every format
    std::string stored_name;  // as the database holds it
    size_t field = 0;         // index into the record's values
    bool text = false;        // a text field (sent in pieces)
    uint32_t style = 0;
    int kind = QAREADER_KIND_TEXT;
    int decimals = 0;
    bool grouping = false;
};

// Receives records as they are read.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Returns false to stop reading (the writer failed).
    virtual bool Accept(const RecordValues& record) = 0;
};

}  // namespace qadump
