// writer.h -- what every format's writer is, inside the library
//
// A writer is made with its columns and settings, then given the output's
// beginning (Begin), every record (Accept) and its end (Finish).  A record is
// the reader's values as they are, value k for field k, so that nothing is
// copied on the way; each column picks its field's value.  Null values (an
// empty number, money, date or time) are null in JSON and NULL in SQLite and
// an empty field in CSV and TSV; an empty text is "" in JSON and an empty
// string in SQLite.  Under typed values numbers are plain decimals (JSON
// numbers, SQLite numbers), dates and times ISO 8601, and a value kept as
// text is its display text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display_settings.h"
#include "output_stream.h"
#include "qareader.h"
#include "qawriter.h"

namespace qawriter {

enum class ValueMode { kDisplay, kTyped };

// The display of a field of `kind` without the database's settings: a '.'
// as the mark, ',' between groups, no currency symbol and no patterns.
inline qareader_display NoDisplay(int kind, int decimals, bool grouping) {
    qareader_display display{};
    display.kind = kind;
    display.currency_symbol = "";
    display.date_pattern = "";
    display.time_pattern = "";
    if (kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY) {
        display.decimals = decimals;
        display.grouping = grouping ? 1 : 0;
        display.decimal_mark = '.';
        display.group_separator = ',';
    }
    return display;
}

// One column of the output: a field under a unique name.
struct Column {
    std::string name;         // unique, the same in every format
    std::string stored_name;  // as the database holds it
    size_t field = 0;         // index into the record's values
    int kind = QAREADER_KIND_TEXT;
    int decimals = 0;
    bool grouping = false;
    uint32_t style = 0;
    // How its values show: the reader's display of the field, under the
    // column's decimals and grouping (no settings without the database).
    qareader_display display = NoDisplay(QAREADER_KIND_TEXT, 0, false);
    // A text field (sent in pieces), whose values are never numbers.
    bool text() const { return kind == QAREADER_KIND_TEXT; }
};

// One record: the values of its fields as the reader hands them over, and
// their data (qareader_record_data's, `data_size` bytes apart), for the
// writers that write numbers, dates and times as such.
class Record {
public:
    Record(const qareader_value_parts* values, size_t count) : values_(values), count_(count) {}
    Record(const qareader_value_parts* values, const qareader_data* data, size_t data_size,
           size_t count, uint64_t number = 0)
        : values_(values), data_(data), data_size_(data_size), count_(count), number_(number) {}
    // The record's number, as messages name it.
    uint64_t number() const { return number_; }
    // The value of `field`; null past the values given.
    const qareader_value_parts& operator[](size_t field) const {
        return field < count_ ? values_[field] : kNull;
    }
    // Its data; a null value's without data.
    const qareader_data& data(size_t field) const {
        if (field >= count_ || data_ == nullptr) return kNullData;
        return *reinterpret_cast<const qareader_data*>(
            reinterpret_cast<const char*>(data_) + field * data_size_);
    }

private:
    static constexpr qareader_value_parts kNull = {
        QAREADER_TYPE_NULL, 0, 0, nullptr, 0, nullptr, 0};
    static constexpr qareader_data kNullData{};
    const qareader_value_parts* values_;
    const qareader_data* data_ = nullptr;
    size_t data_size_ = sizeof(qareader_data);
    size_t count_;
    uint64_t number_ = 0;
};

inline bool IsNull(const qareader_value_parts& value) { return value.type == QAREADER_TYPE_NULL; }
// A missing text comes as null with length 0: an empty view.
inline std::string_view DisplayOf(const qareader_value_parts& value) {
    return {value.display, value.display_length};
}
inline std::string_view TypedOf(const qareader_value_parts& value) {
    return {value.typed, value.typed_length};
}
// Did not read as its field's kind ("=1+2" in a number field): a text like any
// other.  A value of a kind the reader cannot type is not.
inline bool IsKeptAsText(const qareader_value_parts& value) {
    return value.type == QAREADER_TYPE_KEPT_AS_TEXT && value.reason != QAREADER_REASON_NO_TYPE;
}
// The text a writer shows in `mode`: the display text, or under typed values
// the typed text (the display text of a value kept as text).
inline std::string_view ShownText(const qareader_value_parts& value, ValueMode mode) {
    if (mode == ValueMode::kDisplay || value.type == QAREADER_TYPE_KEPT_AS_TEXT) {
        return DisplayOf(value);
    }
    return TypedOf(value);
}

struct Settings {
    ValueMode values = ValueMode::kDisplay;
    bool header = true;          // CSV and TSV: a first row of column names
    char delimiter = 0;          // CSV and TSV: 0 keeps the format's own (',' or tab)
    bool crlf = false;           // CSV and TSV: lines end with CR LF
    bool formula_guard = false;  // CSV and TSV: a ' before texts a spreadsheet would run
    size_t table_width = 0;      // table: the width to fit, 0 for no limit
    std::string table_name;      // SQLite: the table to create; xlsx: the sheets' name
    std::string title;           // xlsx: the workbook's title
    DisplaySettings display;     // SQLite and xlsx: kept in the field table; xlsx: number formats
    int dialect = QAWRITER_DIALECT_POSTGRESQL;  // SQL: the server the statements are for
    // PostgreSQL: the connection as libpq takes it, the schema (empty: the
    // search_path's first), what to do with a table that exists, the comment
    // of a table it creates.
    std::string conninfo;
    std::string schema_name;
    int if_exists = QAWRITER_IF_EXISTS_FAIL;
    std::string load_mark;
};

// A failure: its status (a qawriter_status), its words and the system's error.
struct Failure {
    int status = QAWRITER_OK;
    std::string message;
    int system_error = 0;
};

// An output that its writer completes with a step of its own: a temporary
// file renamed onto its target (output_file.h).
class FinishedOutput {
public:
    virtual ~FinishedOutput() = default;
    virtual bool Commit(Failure* failure) = 0;
};

// A warning about what a format could not hold as given.
struct FormatWarning {
    int kind = 0;     // a qawriter_warning_kind
    int column = -1;  // the column's index, or -1
    uint64_t count = 0;
    std::string text;
};

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // What comes before the records: a header row, the field list, a table.
    virtual bool Begin() = 0;
    // Returns false to stop (the writer failed).
    virtual bool Accept(const Record& record) = 0;
    // What comes after them; everything is written out when it returns true.
    virtual bool Finish() = 0;
    // What went wrong, once Begin, Accept or Finish has failed.
    virtual Failure failure() const = 0;
    // What the format could not hold as it was given.
    virtual std::vector<FormatWarning> warnings() const { return {}; }
    // The bytes sent to a server so far.
    virtual uint64_t bytes_sent() const { return 0; }
};

// A writer of a text format (table, CSV, TSV, JSON lines, JSON) into `out`.
std::unique_ptr<RecordWriter> MakeStreamWriter(int format, const Settings& settings,
                                               const std::vector<Column>& columns,
                                               OutputStream& out);
std::unique_ptr<RecordWriter> MakeTableWriter(const Settings& settings,
                                              const std::vector<Column>& columns,
                                              OutputStream& out);

// A writer of an SQLite database at `path` (a new, empty file).
std::unique_ptr<RecordWriter> MakeSqliteWriter(const std::string& path, const Settings& settings,
                                               const std::vector<Column>& columns);

// A writer of a workbook at `path` (a new, empty file): cells typed by kind,
// with number formats that show what the database showed.  Null when the
// library was built without libxlsxwriter (XlsxAvailable() is false).
std::unique_ptr<RecordWriter> MakeXlsxWriter(const std::string& path, const Settings& settings,
                                             const std::vector<Column>& columns);
bool XlsxAvailable();

struct ColumnProfile;

// A writer of SQL statements that create the table and insert the records,
// with column types from `profiles` (the first reading's, kept by the caller
// until the writer ends; empty for none).
std::unique_ptr<RecordWriter> MakeSqlWriter(const Settings& settings,
                                            const std::vector<Column>& columns,
                                            const std::vector<ColumnProfile>& profiles,
                                            OutputStream& out);

// A writer into a PostgreSQL server, of one transaction (postgresql_writer.cpp);
// null when the library was built without libpq (PostgresqlAvailable() is false).
std::unique_ptr<RecordWriter> MakePostgresqlWriter(const Settings& settings,
                                                   const std::vector<Column>& columns,
                                                   const std::vector<ColumnProfile>& profiles);
bool PostgresqlAvailable();

// The failure of a stream writer, from its stream's first failed write.
Failure StreamFailure(const OutputStream& out);

}  // namespace qawriter
