// field_table.h -- the table "<table>_fields" beside an exported table
//
// It keeps what the database showed: one row per column with its name in the
// table, its stored name, number, kind, decimals, grouping, style, SQL type
// and an example value, and the database's display settings.  The SQLite
// and PostgreSQL exports write the same rows, each with its own column types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display_settings.h"
#include "record.h"

namespace qadump {

struct FieldTableColumn {
    const char* name;
    const char* sqlite_type;
    const char* postgresql_type;
};

// The columns, in order.
extern const FieldTableColumn kFieldTableColumns[];
extern const size_t kFieldTableColumnCount;

// The statements of the field table `table` (quoted): its CREATE TABLE with
// SQLite's or PostgreSQL's types, and an INSERT of one row with parameters
// ?1, ?2, ... or $1, $2, ...
std::string FieldTableCreate(const std::string& table, bool postgresql);
std::string FieldTableInsert(const std::string& table, bool postgresql);

// One cell: NULL, an integer (a flag is 0 or 1) or a text.
struct FieldCell {
    enum class Kind { kNull, kInteger, kText };
    Kind kind = Kind::kNull;
    int64_t integer = 0;
    std::string text;
};

// The row of `column`, named `name` in the table and declared `sql_type`.
std::vector<FieldCell> FieldTableRow(const Column& column, const std::string& name,
                                     const std::string& sql_type, const DisplaySettings& display);

}  // namespace qadump
