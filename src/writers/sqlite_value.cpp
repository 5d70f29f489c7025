// sqlite_value.cpp -- what SQLite is given for one value
#include "sqlite_value.h"

namespace qawriter {

std::string QuotedIdentifier(const std::string& name, char quote) {
    std::string quoted(1, quote);
    for (char c : name) {
        if (c == quote) quoted += quote;
        quoted += c;
    }
    return quoted + quote;
}

const char* SqlType(int kind, int decimals, ValueMode mode) {
    if (mode == ValueMode::kDisplay) return "TEXT";
    if (kind == QAREADER_KIND_NUMBER) return decimals == 0 ? "INTEGER" : "REAL";
    return kind == QAREADER_KIND_MONEY ? "REAL" : "TEXT";
}

SqliteColumnType SqliteColumnTypeOf(int kind, int decimals, ValueMode mode) {
    const std::string_view type = SqlType(kind, decimals, mode);
    return {type == "INTEGER", type != "TEXT"};
}

namespace {

// Whether SQLite takes `text` for a number where a column's type asks for
// one: blanks, a sign, digits with at most one point (at least one digit),
// an exponent, blanks.
bool ReadsAsNumber(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t at = 0;
    const size_t end = text.size();
    while (at < end && blank(text[at])) ++at;
    if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    for (; at < end && digit(text[at]); ++at) ++digits;
    if (at < end && text[at] == '.') {
        for (++at; at < end && digit(text[at]); ++at) ++digits;
    }
    if (digits == 0) return false;
    if (at < end && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < end && (text[at] == '+' || text[at] == '-')) ++at;
        size_t exponent = 0;
        for (; at < end && digit(text[at]); ++at) ++exponent;
        if (exponent == 0) return false;
    }
    while (at < end && blank(text[at])) ++at;
    return at == end;
}

}  // namespace

SqliteCell SqliteCellOf(const qareader_value_parts& value, const qareader_data& data,
                        ValueMode mode, SqliteColumnType column) {
    SqliteCell cell;
    if (IsNull(value)) return cell;
    if (mode == ValueMode::kDisplay || value.type != QAREADER_TYPE_DECIMAL) {
        cell.bytes = ShownText(value, mode);
        cell.kind = column.numeric && ReadsAsNumber(cell.bytes) ? SqliteCell::Kind::kBlob
                                                                : SqliteCell::Kind::kText;
        return cell;
    }
    const bool exact_as_double = data.precision <= kExactDoubleDigits;
    // A REAL column turns an integer into a double, so there it must be exact as one.
    if ((data.flags & QAREADER_DATA_INT64) != 0 && (column.integer || exact_as_double)) {
        cell.kind = SqliteCell::Kind::kInteger;
        cell.integer = data.int64;
        return cell;
    }
    if (exact_as_double) {
        cell.kind = SqliteCell::Kind::kReal;
        cell.real = data.number;
        return cell;
    }
    cell.kind = SqliteCell::Kind::kBlob;
    cell.bytes = TypedOf(value);
    cell.inexact = true;
    return cell;
}

}  // namespace qawriter
