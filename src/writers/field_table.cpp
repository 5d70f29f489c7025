// field_table.cpp -- the table "<table>_fields" beside an exported table
#include "field_table.h"

#include "sqlite_value.h"

namespace qawriter {

// "decimals" holds a number or "as stored": an SQLite INTEGER column keeps
// either.
const FieldTableColumn kFieldTableColumns[] = {
    {"column", "TEXT", QAWRITER_CELL_TEXT},
    {"name", "TEXT", QAWRITER_CELL_TEXT},
    {"number", "INTEGER", QAWRITER_CELL_INTEGER},
    {"kind", "TEXT", QAWRITER_CELL_TEXT},
    {"decimals", "INTEGER", QAWRITER_CELL_INTEGER_OR_TEXT},
    {"grouping", "INTEGER", QAWRITER_CELL_FLAG},
    {"style", "INTEGER", QAWRITER_CELL_INTEGER},
    {"sql_type", "TEXT", QAWRITER_CELL_TEXT},
    {"example", "TEXT", QAWRITER_CELL_TEXT},
    {"date_format", "INTEGER", QAWRITER_CELL_INTEGER},
    {"date_example", "TEXT", QAWRITER_CELL_TEXT},
    {"time_format", "TEXT", QAWRITER_CELL_TEXT},
    {"currency_symbol", "TEXT", QAWRITER_CELL_TEXT},
    {"currency_placement", "TEXT", QAWRITER_CELL_TEXT},
    {"currency_blank", "INTEGER", QAWRITER_CELL_FLAG},
    {"decimal_mark", "TEXT", QAWRITER_CELL_TEXT},
    {"money_decimals", "INTEGER", QAWRITER_CELL_INTEGER},
};
// The header declares the array without a bound, so the count that sizes the statements and rows
// is checked here, where the initializer is visible.
static_assert(sizeof kFieldTableColumns / sizeof kFieldTableColumns[0] == kFieldTableColumnCount);

// `table` goes into the statement as it is, so the caller quotes it; only the column names are
// quoted here.
std::string FieldTableCreate(const std::string& table) {
    std::string create = "CREATE TABLE " + table + " (";
    for (size_t i = 0; i < kFieldTableColumnCount; ++i) {
        const FieldTableColumn& column = kFieldTableColumns[i];
        create += (i > 0 ? ", " : "") + QuotedIdentifier(column.name) + " " + column.sqlite_type;
    }
    return create + ")";
}

std::string FieldTableInsert(const std::string& table) {
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < kFieldTableColumnCount; ++i) {
        // Parameters count from 1: i = 0 adds "?1", i = 1 adds ", ?2", so cell i of a row belongs
        // to parameter i + 1.
        insert += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
    }
    return insert + ")";
}

// Cells are matched to kFieldTableColumns by position alone. Each branch before the display
// settings therefore adds exactly one cell, a NULL where there is no value; skipping one would
// shift all the later cells.
std::vector<FieldCell> FieldTableRow(const Column& column, const std::string& name,
                                     const std::string& sql_type, const DisplaySettings& display) {
    std::vector<FieldCell> row;
    row.reserve(kFieldTableColumnCount);
    const auto text = [&](const std::string& value) {
        row.push_back({FieldCell::Kind::kText, 0, value});
    };
    const auto integer = [&](int64_t value) {
        row.push_back({FieldCell::Kind::kInteger, value, {}});
    };
    const auto null = [&] { row.push_back({}); };
    const bool numeric = column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY;
    text(name);
    text(column.stored_name);
    // The field index counts from 0 and the table from 1: field 0 is written as 1.
    integer(static_cast<int64_t>(column.field + 1));
    text(qareader_kind_name(column.kind));
    // The as-stored marker is tested before the number is written, so its numeric value never
    // lands in the table as a count of decimals.
    if (!numeric) {
        null();
    } else if (column.decimals == QAREADER_DECIMALS_AS_STORED) {
        text("as stored");
    } else {
        integer(column.decimals);
    }
    // NULL means grouping does not apply to this kind; 0 means a numeric column shown without it.
    if (numeric) {
        integer(column.grouping ? 1 : 0);
    } else {
        null();
    }
    integer(column.style);
    text(sql_type);
    const std::string example = ColumnExample(display, column);
    if (example.empty()) {
        null();
    } else {
        text(example);
    }
    if (display.known) {
        integer(display.date_format);
        text(DateExample(display.date_format));
        text(TimeName(display.time_format));
        text(display.currency_symbol);
        text(CurrencyPlacementName(display));
        integer(display.currency_blank ? 1 : 0);
        text(display.decimal_comma ? "," : ".");
        integer(display.money_decimals);
    }
    // With unknown display settings the row has 9 cells here, and this adds 8 default ones, which
    // are NULL, to reach the 17 columns.
    row.resize(kFieldTableColumnCount);
    return row;
}

}  // namespace qawriter
