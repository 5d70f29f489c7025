// field_table.cpp -- the table "<table>_fields" beside an exported table
#include "field_table.h"

#include "writers.h"

namespace qadump {

// "decimals" holds a number or "as stored": an SQLite INTEGER column keeps
// either, a PostgreSQL column is text.
const FieldTableColumn kFieldTableColumns[] = {
    {"column", "TEXT", "text"},
    {"name", "TEXT", "text"},
    {"number", "INTEGER", "integer"},
    {"kind", "TEXT", "text"},
    {"decimals", "INTEGER", "text"},
    {"grouping", "INTEGER", "boolean"},
    {"style", "INTEGER", "integer"},
    {"sql_type", "TEXT", "text"},
    {"example", "TEXT", "text"},
    {"date_format", "INTEGER", "integer"},
    {"date_example", "TEXT", "text"},
    {"time_format", "TEXT", "text"},
    {"currency_symbol", "TEXT", "text"},
    {"currency_placement", "TEXT", "text"},
    {"currency_blank", "INTEGER", "boolean"},
    {"decimal_mark", "TEXT", "text"},
    {"money_decimals", "INTEGER", "integer"},
};
// Taken from the array itself, so the statements and the row's length follow when a column is
// added; FieldTableRow must then add its cell at the same position.
const size_t kFieldTableColumnCount = sizeof kFieldTableColumns / sizeof kFieldTableColumns[0];

// `table` is inserted as it stands, so the caller quotes it. The column names are quoted here,
// which "column" needs, being a reserved word in PostgreSQL.
std::string FieldTableCreate(const std::string& table, bool postgresql) {
    std::string create = "CREATE TABLE " + table + " (";
    for (size_t i = 0; i < kFieldTableColumnCount; ++i) {
        const FieldTableColumn& column = kFieldTableColumns[i];
        create += (i > 0 ? ", " : "") + QuotedIdentifier(column.name) + " " +
                  (postgresql ? column.postgresql_type : column.sqlite_type);
    }
    return create + ")";
}

// No column names are listed, so each parameter meets its column by position alone.
std::string FieldTableInsert(const std::string& table, bool postgresql) {
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < kFieldTableColumnCount; ++i) {
        // Parameters count from 1, so the 17 columns end at ?17 or $17.
        insert += (i > 0 ? ", " : "") + std::string(postgresql ? "$" : "?") + std::to_string(i + 1);
    }
    return insert + ")";
}

// Cells are pushed in the order of kFieldTableColumns, and nothing checks that order. The first
// nine describe the column and are pushed for every row, as a value or as NULL; the other eight
// hold the display settings, repeated in each row.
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
    // Decimals and grouping mean something only for numbers and money; other kinds get NULL in
    // both.
    const bool numeric = column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY;
    text(name);
    text(column.stored_name);
    // Field numbers start at 0 inside the program and at 1 in the table.
    integer(static_cast<int64_t>(column.field + 1));
    text(qareader_kind_name(column.kind));
    if (!numeric) {
        null();
    } else if (column.decimals == QAREADER_DECIMALS_AS_STORED) {
        text("as stored");
    } else {
        integer(column.decimals);
    }
    if (numeric) {
        integer(column.grouping ? 1 : 0);
    } else {
        null();
    }
    integer(column.style);
    text(sql_type);
    const std::string example = ColumnExample(display, column);
    // No example is stored as NULL, so that it cannot be mistaken for an empty value.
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
    // When the display settings are not known, the row stops at nine cells; this adds eight
    // default cells, which are NULL, so that all 17 parameters have a value.
    row.resize(kFieldTableColumnCount);
    return row;
}

}  // namespace qadump
