// writers.h -- the output formats: table, CSV, TSV, JSON lines, JSON, SQLite, xlsx
//
// A writer receives the columns once and then every record.  Null values (an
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
#include <vector>

#include "display_settings.h"
#include "format.h"
#include "output_stream.h"
#include "record.h"

namespace qadump {

// What a first reading of the records found in one column, for a writer
// that declares its columns from their values (SQL's exact types).
struct ColumnProfile {
    uint64_t kept_as_text = 0;  // typed values that did not read as the field's kind
    bool all_whole = true;      // every decimal without '.' and within 64 bits
    int integer_digits = 0;     // the most digits before the point
    int scale = 0;              // the most digits after it
};

struct WriterSettings {
    ValueMode values = ValueMode::kDisplay;
    bool header = true;          // CSV and TSV: a first row of column names
    char delimiter = 0;          // CSV and TSV: 0 keeps the format's own (',' or tab)
    bool crlf = false;           // CSV and TSV: lines end with CR LF
    bool formula_guard = false;  // CSV and TSV: a ' before texts a spreadsheet would run
    size_t table_width = 0;      // table: the width to fit, 0 for no limit
    std::string table_name;      // SQLite: the table to create; xlsx: the sheet's name
    std::string source_name;     // xlsx: the database's file name, the workbook's title
    DisplaySettings display;     // SQLite and xlsx: kept in the field table; xlsx: number formats
    Dialect dialect = Dialect::kPostgresql;  // SQL: the server the statements are for
    // PostgreSQL: the connection as -o gives it, the schema (empty: the
    // search_path's first), what to do with a table that exists, the comment
    // of a table it creates, and the number of the first record written.
    std::string connection;
    std::string schema_name;
    IfExists if_exists = IfExists::kFail;
    std::string load_mark;
    uint64_t first_record = 1;
};

class RecordWriter : public RecordSink {
public:
    // What comes before the records: a header row, the field list, a table.
    virtual bool Begin(const std::vector<Column>& columns) = 0;
    // What comes after them; everything is written out when it returns true.
    virtual bool Finish() = 0;
    // What went wrong, once Begin, Accept or Finish has failed.
    virtual std::string error() const = 0;
    // The reader of standard output went away.
    virtual bool broken_pipe() const { return false; }
    // What the user should know about values the format could not hold as
    // they are, one line each without the subject.
    virtual std::vector<std::string> warnings() const { return {}; }
    // A writer that declares its columns from their values reads the records
    // twice: first their profiles, given before Begin.
    virtual bool wants_profiles() const { return false; }
    virtual void set_profiles(std::vector<ColumnProfile>&& /*profiles*/) {}
};

// A writer of a text format into `out`.
std::unique_ptr<RecordWriter> MakeStreamWriter(Format format, const WriterSettings& settings,
                                               OutputStream& out);

// A writer into a PostgreSQL server: one transaction that creates the table
// and its field table and copies the records in.
std::unique_ptr<RecordWriter> MakePostgresqlWriter(const WriterSettings& settings);

// A writer of SQL statements that create the table and insert the records.
std::unique_ptr<RecordWriter> MakeSqlWriter(const WriterSettings& settings, OutputStream& out);

// Every column's profile: fed the records, under typed values.
class ProfileSink : public RecordSink {
public:
    explicit ProfileSink(const std::vector<Column>& columns);
    bool Accept(const RecordValues& record) override;
    std::vector<ColumnProfile> take() { return std::move(profiles_); }

private:
    std::vector<size_t> fields_;
    std::vector<ColumnProfile> profiles_;
};

// A writer of an SQLite database at `path` (a new, empty file).
std::unique_ptr<RecordWriter> MakeSqliteWriter(const std::string& path,
                                               const WriterSettings& settings);

// A writer of a workbook at `path` (a new, empty file): cells typed by kind,
// with number formats that show what the database showed.  Null when qadump
// was built without libxlsxwriter (XlsxAvailable() is false).
std::unique_ptr<RecordWriter> MakeXlsxWriter(const std::string& path,
                                             const WriterSettings& settings);
bool XlsxAvailable();

// The declared SQLite type of a column's values: TEXT, INTEGER or REAL.
const char* SqlType(const Column& column, ValueMode mode);

// The warning for `count` numbers of `column` longer than an SQLite number
// holds exactly, kept as their exact decimal text in a BLOB.
std::string InexactNumbersWarning(const Column& column, uint64_t count);

// SQL text for an identifier: in double quotes, inner quotes doubled.
std::string QuotedIdentifier(const std::string& name);

// The significant digits a double (and so an SQLite REAL or a spreadsheet
// cell) keeps exactly.
inline constexpr int kExactDoubleDigits = 15;

// The digits of a decimal text from its first non-zero one ("-0.0012" has 2).
int SignificantDigits(std::string_view decimal);

// `text` (UTF-8) as a JSON string, in quotes: written into `out`, or returned.
void WriteJsonString(OutputStream& out, std::string_view text);
std::string JsonText(std::string_view text);

// The number of terminal columns that `text` (UTF-8) takes in a table.
size_t DisplayWidth(std::string_view text);

}  // namespace qadump
