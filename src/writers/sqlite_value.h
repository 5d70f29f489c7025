// sqlite_value.h -- what SQLite is given for one value
//
// The SQLite export binds each value, and hosts (the SQLite extension, the
// SQL dump) store it, as the same SQLite value: NULL, a 64-bit integer, a
// double, a text or a BLOB.  A typed number is an integer when it is a whole
// number that fits (in a REAL column only when a double holds it exactly),
// else a double when a double holds its digits exactly, else a BLOB of its
// exact decimal text, which no column type converts.  A text in an INTEGER or
// REAL column that SQLite would read as a number is a BLOB of its bytes, so
// that the column's type cannot turn it into that number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "writer.h"

namespace qawriter {

struct SqliteCell {
    enum class Kind { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = Kind::kNull;
    int64_t integer = 0;
    double real = 0;
    std::string_view bytes;  // of a text or a BLOB: a view of the value's text
    bool inexact = false;    // a number longer than SQLite holds exactly, kept as a BLOB
};

// The declared SQLite type of a column's values: TEXT, INTEGER or REAL.
const char* SqlType(int kind, int decimals, ValueMode mode);

// How the column is declared: INTEGER, REAL or TEXT (SqlType).
struct SqliteColumnType {
    bool integer = false;  // INTEGER
    bool numeric = false;  // INTEGER or REAL
};
SqliteColumnType SqliteColumnTypeOf(int kind, int decimals, ValueMode mode);

SqliteCell SqliteCellOf(const qareader_value_parts& value, const qareader_data& data,
                        ValueMode mode, SqliteColumnType column);

// SQL text for an identifier: in `quote`s (double quotes by default), inner ones doubled.
std::string QuotedIdentifier(const std::string& name, char quote = '"');

// The significant digits a double (and so an SQLite REAL or a spreadsheet
// cell) keeps exactly.
inline constexpr int kExactDoubleDigits = 15;

}  // namespace qawriter
