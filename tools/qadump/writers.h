// writers.h -- qadump's own writers: SQL statements (-f sql) and a PostgreSQL server (-f
// postgresql)
//
// Every other format is the writer library's (qawriter.h).  These two
// declare their columns from a first reading of the values (sql_columns.h),
// so the job reads the records twice for them.  A writer receives the
// columns once and then every record; the counts of values kept as text, and
// the output file of -f sql, are the library's as for any format (a writer of
// the host's format, QAWRITER_FORMAT_HOST).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "format.h"
#include "output_stream.h"
#include "qawriter.h"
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
    std::string table_name;                  // the table to create
    qawriter_display display{};              // PostgreSQL: kept in the field table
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
    // What comes before the records: the statements that create the tables.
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
    // The records' profiles, read before Begin.
    virtual void set_profiles(std::vector<ColumnProfile>&& profiles) = 0;
    // Whether the columns' types come from the profiles (under typed values).
    virtual bool wants_profiles() const { return true; }
};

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

// The declared SQLite type of a column's values: TEXT, INTEGER or REAL.
const char* SqlType(const Column& column, ValueMode mode);

// SQL text for an identifier: in `quote`s (double quotes by default), inner ones doubled.
std::string QuotedIdentifier(const std::string& name, char quote = '"');

}  // namespace qadump
