// record.h -- one record's values as qadump hands them to a writer
//
// A record holds one value per field, in field order, as the reader hands it
// over (qareader_value_parts: its type, display text and typed text), and for
// the writers that take them, the values' data.  The texts are views of what
// the reader holds for the record just read, so filling a record copies and
// allocates nothing once its value table has grown to the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qareader.h"

namespace qadump {

// What a writer writes for each value.
enum class ValueMode { kDisplay, kTyped };

class RecordValues {
public:
    size_t size() const { return parts_.size(); }
    // Starts a record of `fields` values, all null; `with_data`: and their
    // data, for the writers that write numbers, dates and times as such.
    void Reset(size_t fields, bool with_data = false) {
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

}  // namespace qadump
