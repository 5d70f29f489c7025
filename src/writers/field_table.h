// field_table.h -- the table "<table>_fields" beside an exported table
//
// It keeps what the database showed: one row per column with its name in the
// table, its stored name, number, kind, decimals, grouping, style, SQL type
// and an example value, and the database's display settings.  The SQLite
// export writes it; a host that exports to a server writes the same rows
// (qawriter_field_table_row) with its own column types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display_settings.h"
#include "writer.h"

namespace qawriter {

struct FieldTableColumn {
    const char* name;
    const char* sqlite_type;
    int cell_type;  // a qawriter_cell_type
};

// The columns, in order.
extern const FieldTableColumn kFieldTableColumns[];
inline constexpr size_t kFieldTableColumnCount = QAWRITER_FIELD_TABLE_WIDTH;

// The SQLite statements of the field table `table` (quoted): its CREATE
// TABLE, and an INSERT of one row with parameters ?1, ?2, ...
std::string FieldTableCreate(const std::string& table);
std::string FieldTableInsert(const std::string& table);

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

}  // namespace qawriter
