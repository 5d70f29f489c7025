// sqlite_value.cpp -- what SQLite is given for one value
#include "sqlite_value.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <version>

namespace qawriter {

int SignificantDigits(std::string_view decimal) {
    int digits = 0;
    bool leading = true;
    for (char c : decimal) {
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits;
}

std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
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

SqliteCell SqliteCellOf(const qareader_value_parts& value, ValueMode mode,
                        SqliteColumnType column) {
    SqliteCell cell;
    if (IsNull(value)) return cell;
    if (mode == ValueMode::kDisplay || value.type != QAREADER_TYPE_DECIMAL) {
        cell.bytes = ShownText(value, mode);
        cell.kind = column.numeric && ReadsAsNumber(cell.bytes) ? SqliteCell::Kind::kBlob
                                                                : SqliteCell::Kind::kText;
        return cell;
    }
    const std::string_view decimal = TypedOf(value);
    const char* end = decimal.data() + decimal.size();
    // A REAL column turns an integer into a double, so there it must be exact as one.
    if (value.integer == 1 &&
        (column.integer || SignificantDigits(decimal) <= kExactDoubleDigits)) {
        const auto [at, problem] = std::from_chars(decimal.data(), end, cell.integer);
        if (problem == std::errc() && at == end) {
            cell.kind = SqliteCell::Kind::kInteger;
            return cell;
        }
    }
    if (SignificantDigits(decimal) <= kExactDoubleDigits) {
#if defined(__cpp_lib_to_chars)
        const auto [at, problem] = std::from_chars(decimal.data(), end, cell.real);
        const bool read = problem == std::errc() && at == end;
#else
        // No from_chars of a double (emscripten's libc++): strtod reads a
        // plain decimal alike, and the WebAssembly build has only the C locale.
        const std::string text(decimal);
        char* stop = nullptr;
        cell.real = std::strtod(text.c_str(), &stop);
        const bool read = stop == text.c_str() + text.size();
#endif
        if (read) {
            cell.kind = SqliteCell::Kind::kReal;
            return cell;
        }
    }
    cell.kind = SqliteCell::Kind::kBlob;
    cell.bytes = decimal;
    cell.inexact = true;
    return cell;
}

}  // namespace qawriter
