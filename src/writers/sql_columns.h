// sql_columns.h -- the columns of a server's table: names it keeps, types from the values
//
// SQL statements and the PostgreSQL writer declare the same table.  Names
// are cut to what the server keeps (63 bytes in PostgreSQL, 64 characters in
// MySQL) and made unique whatever their case.  Under typed values the types
// come from a first reading of the values (each column's profile, from the
// values' data): BIGINT where every number is whole and fits, else
// NUMERIC(p,s) (DECIMAL in MySQL) wide enough for every value, DATE, TIME and
// text.  A column in which a value was kept as text is a text column, with a
// warning: no value becomes NULL or another number.  Display values are text
// columns.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qareader.h"
#include "sqlite_value.h"
#include "writer.h"

namespace qawriter {

enum class Dialect { kPostgresql, kSqlite, kMysql };

// What a column holds on the server, and so how its values are written.
enum class SqlStorage { kText, kBigint, kNumeric, kDate, kTime };

// What a first reading of the records found in one column.
struct ColumnProfile {
    uint64_t kept_as_text = 0;  // typed values that did not read as the field's kind
    bool all_whole = true;      // every decimal without '.' and within 64 bits
    int integer_digits = 0;     // the most significant digits before the point
    int scale = 0;              // the most digits after it
};

// Adds a value and its data to its column's profile.
void NoteProfile(const qareader_value_parts& value, const qareader_data& data,
                 ColumnProfile* profile);

struct SqlColumnPlan {
    std::vector<std::string> names;       // per column, as the server keeps it
    std::vector<std::string> types;       // per column: "BIGINT", "NUMERIC(7,2)", ...
    std::vector<SqlStorage> storage;      // per column (the SQLite dialect: kText)
    std::vector<FormatWarning> warnings;  // columns declared otherwise than their kind
};

// The plan of `columns` from their `profiles` (one each; unused for display
// values and for the SQLite dialect, which takes the SQLite export's types).
// False with `failure` set when there is no column to declare.
bool PlanSqlColumns(const std::vector<Column>& columns, const std::vector<ColumnProfile>& profiles,
                    ValueMode mode, Dialect dialect, SqlColumnPlan* plan, Failure* failure);

// `name` cut to what the dialect's server keeps, between UTF-8 characters
// (in PostgreSQL with NULs and bytes that are not UTF-8 as U+FFFD).
std::string FitSqlName(const std::string& name, Dialect dialect);

// `name` with `suffix` (ASCII) after it, its end cut as far as the server's
// limit needs.
std::string SuffixedSqlName(const std::string& name, const std::string& suffix, Dialect dialect);

// `name` fitted, and made unlike every name in `taken` (compared in lower
// case) with a suffix "_2", "_3", ...; the result is added to `taken`.
std::string UniqueSqlName(const std::string& name, Dialect dialect, std::set<std::string>* taken);

// A table's name and its field table's, as PostgreSQL keeps them.
struct ServerTableNames {
    std::string table;
    std::string fields;
};
ServerTableNames ServerTablesFor(const std::string& table);

// PostgreSQL's text cannot hold a NUL: each becomes U+FFFD, and the values
// so changed are counted per column for a warning.
class NulReplacement {
public:
    void Reset(size_t columns) {
        values_.assign(columns, 0);
        first_.assign(columns, 0);
    }
    // `text` as the server takes it; `record` is the record's number.
    std::string_view Clean(std::string_view text, size_t column, uint64_t record);
    // A warning for each column that had a NUL replaced.
    void AddWarnings(const std::vector<Column>& columns, std::vector<FormatWarning>* lines) const;

private:
    std::vector<uint64_t> values_;  // per column: values that held a NUL
    std::vector<uint64_t> first_;   // per column: the first record that held one
    std::string cleaned_;
};

}  // namespace qawriter
