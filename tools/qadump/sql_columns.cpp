// sql_columns.cpp -- the columns of a server's table: names it keeps, types from the values
#include "sql_columns.h"

#include <algorithm>

#include "column_names.h"
#include "messages.h"
#include "qawriter.h"

namespace qadump {

namespace {

// The longest identifier PostgreSQL keeps (in bytes) and MySQL takes (in characters).
constexpr size_t kPostgresqlNameBytes = 63;
constexpr size_t kMysqlNameCharacters = 64;
// MySQL's DECIMAL holds at most 65 digits, 30 of them after the point.
constexpr int kMysqlDecimalDigits = 65;
constexpr int kMysqlDecimalScale = 30;
// PostgreSQL's NUMERIC(p,s) takes p up to 1000; wider values stay unconstrained NUMERIC.
constexpr int kPostgresqlNumericDigits = 1000;

bool Numeric(int kind) { return kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY; }

// The start of `name` that keeps at most `limit` bytes (or, counting
// characters, UTF-8 characters), cut between characters.
std::string Cut(const std::string& name, size_t limit, bool characters) {
    size_t counted = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so a byte of any other form begins a
        // character.
        const bool starts = (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
        if (starts) {
            // Counting characters, the cut comes only where the next one would begin, so the last
            // character kept has all its bytes.
            if (counted == limit) return name.substr(0, at);
            ++counted;
        }
        if (!characters && at + 1 > limit) {
            // `at` is the first byte past the limit; stepping back to the start of its character
            // drops that character whole. With a limit of 63 and a two-byte character at offsets
            // 62 and 63, the cut moves from 63 to 62.
            size_t cut = at;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            return name.substr(0, cut);
        }
    }
    return name;
}

std::string TextType(Dialect dialect) { return dialect == Dialect::kMysql ? "LONGTEXT" : "TEXT"; }

// The declared type and `*storage` must agree, because the writer picks a bare number or a quoted
// text by the storage. It starts as kText, so each return that declares a text column can leave it
// alone.
std::string TypeOf(const Column& column, const ColumnProfile& profile, ValueMode mode,
                   Dialect dialect, SqlStorage* storage, std::vector<std::string>* warnings) {
    *storage = SqlStorage::kText;
    if (dialect == Dialect::kSqlite) return SqlType(column, mode);
    const bool typed_kind = Numeric(column.kind) || column.kind == QAREADER_KIND_DATE ||
                            column.kind == QAREADER_KIND_TIME;
    if (mode == ValueMode::kDisplay || !typed_kind) return TextType(dialect);
    // One value kept as text decides for the whole column, since a date, time or number column
    // could not take it.
    if (profile.kept_as_text > 0) {
        warnings->push_back("field \"" + column.name +
                            "\": " + CountOf(profile.kept_as_text, "value", "values") +
                            " kept as text, so the column is " + TextType(dialect) +
                            " (the others as their typed text)");
        return TextType(dialect);
    }
    if (column.kind == QAREADER_KIND_DATE) {
        *storage = SqlStorage::kDate;
        return "DATE";
    }
    if (column.kind == QAREADER_KIND_TIME) {
        *storage = SqlStorage::kTime;
        return "TIME";
    }
    if (profile.all_whole) {
        *storage = SqlStorage::kBigint;
        return "BIGINT";
    }
    const int scale = profile.scale;
    // The widest whole part and the longest fraction may come from different values, and the type
    // must hold both: 123.4 and 0.125 give 3 + 3 digits, so DECIMAL(6,3). The floor of 1 avoids a
    // precision of zero.
    const int digits = std::max(1, profile.integer_digits + scale);
    if (dialect == Dialect::kMysql) {
        // Either limit alone is enough: 40 whole digits with a scale of 30 make 70, past the 65.
        // The storage is still kText here, so the numbers are written as quoted text.
        if (digits > kMysqlDecimalDigits || scale > kMysqlDecimalScale) {
            warnings->push_back("field \"" + column.name +
                                "\": its numbers have more digits than MySQL's DECIMAL "
                                "holds, so the column is LONGTEXT of their exact decimals");
            return TextType(dialect);
        }
        *storage = SqlStorage::kNumeric;
        return "DECIMAL(" + std::to_string(digits) + "," + std::to_string(scale) + ")";
    }
    *storage = SqlStorage::kNumeric;
    if (digits > kPostgresqlNumericDigits) return "NUMERIC";
    return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(scale) + ")";
}

}  // namespace

const char* SqlType(const Column& column, ValueMode mode) {
    return qawriter_sqlite_type(
        column.kind, column.decimals,
        mode == ValueMode::kTyped ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY);
}

// A quote character inside the name is doubled, so it cannot end the identifier: a"b becomes
// "a""b".
std::string QuotedIdentifier(const std::string& name, char quote) {
    std::string quoted(1, quote);
    for (char c : name) {
        if (c == quote) quoted += quote;
        quoted += c;
    }
    return quoted + quote;
}

// For PostgreSQL the text is made well-formed before it is cut, so that the limit applies to the
// bytes really written.
std::string FitSqlName(const std::string& name, Dialect dialect) {
    if (dialect == Dialect::kPostgresql)
        return Cut(WellFormedUtf8(name), kPostgresqlNameBytes, false);
    if (dialect == Dialect::kMysql) return Cut(name, kMysqlNameCharacters, true);
    return name;
}

// The name gives way to the suffix, never the reverse: "_2" leaves 61 of PostgreSQL's 63 bytes.
// The suffix must be ASCII and shorter than the limit, as its byte size is subtracted from an
// unsigned count, for MySQL a count of characters.
std::string SuffixedSqlName(const std::string& name, const std::string& suffix, Dialect dialect) {
    if (dialect == Dialect::kPostgresql) {
        return Cut(WellFormedUtf8(name), kPostgresqlNameBytes - suffix.size(), false) + suffix;
    }
    if (dialect == Dialect::kMysql)
        return Cut(name, kMysqlNameCharacters - suffix.size(), true) + suffix;
    return name + suffix;
}

// Names that differ only past the limit become equal once cut, so uniqueness is tested on the
// fitted name, in folded form. Each try starts again from `name`, which gives name_2, then name_3,
// and not name_2_3.
std::string UniqueSqlName(const std::string& name, Dialect dialect, std::set<std::string>* taken) {
    std::string unique = FitSqlName(name, dialect);
    for (int n = 2; taken->count(FoldedName(unique)) > 0; ++n) {
        std::string suffix = "_";
        suffix += std::to_string(n);
        unique = SuffixedSqlName(name, suffix, dialect);
    }
    taken->insert(FoldedName(unique));
    return unique;
}

// Fills names, types and storage in step, one entry per column in column order, so one index
// serves all three. Without columns it fails before touching `*plan`.
bool PlanSqlColumns(const std::vector<Column>& columns, const std::vector<ColumnProfile>& profiles,
                    ValueMode mode, Dialect dialect, SqlColumnPlan* plan, std::string* error) {
    if (columns.empty()) {
        *error = "the database has no fields, and an SQL table needs a column";
        return false;
    }
    *plan = SqlColumnPlan();
    std::set<std::string> taken;
    for (size_t i = 0; i < columns.size(); ++i) {
        plan->names.push_back(UniqueSqlName(columns[i].name, dialect, &taken));
        SqlStorage storage = SqlStorage::kText;
        // The SQLite dialect asks for no profiles, so the list may be shorter than the columns;
        // TypeOf returns for that dialect before it reads one.
        const ColumnProfile profile = i < profiles.size() ? profiles[i] : ColumnProfile{};
        plan->types.push_back(
            TypeOf(columns[i], profile, mode, dialect, &storage, &plan->warnings));
        plan->storage.push_back(storage);
    }
    return true;
}

ProfileSink::ProfileSink(const std::vector<Column>& columns) : profiles_(columns.size()) {
    for (const Column& column : columns) fields_.push_back(column.field);
}

// Widens each column's profile by one record. Only decimals are measured; other values count only
// if they were kept as text. The plan holds for the data only after every record to be written has
// passed through here.
bool ProfileSink::Accept(const RecordValues& record) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Value& value = record[fields_[i]];
        ColumnProfile& profile = profiles_[i];
        if (value.kept_as_text()) ++profile.kept_as_text;
        if (value.type != QAREADER_TYPE_DECIMAL) continue;
        std::string_view digits = value.typed;
        if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
        const size_t point = digits.find('.');
        const std::string_view whole = digits.substr(0, point);
        // Leading zeros take no precision. For "0.05" nothing but zeros is found, the minimum
        // turns npos into the length, and the value counts 0 whole digits with a scale of 2.
        const size_t first = std::min(whole.find_first_not_of('0'), whole.size());
        const int integer_digits = static_cast<int>(whole.size() - first);
        const int scale =
            point == std::string_view::npos ? 0 : static_cast<int>(digits.size() - point - 1);
        profile.integer_digits = std::max(profile.integer_digits, integer_digits);
        profile.scale = std::max(profile.scale, scale);
        // Within 64 bits: up to 18 digits always, 19 when below 2^63.
        const bool fits = integer_digits < 19 ||
                          (integer_digits == 19 && whole.substr(first) <= "9223372036854775807");
        // A point rules out BIGINT even in "2.0". The sign is already removed, so negative numbers
        // are held to the same limit as positive ones; at 19 digits each, comparing the texts
        // compares the numbers.
        if (point != std::string_view::npos || !fits) profile.all_whole = false;
    }
    return true;
}

// The result views either `text` itself or the reused buffer `cleaned_`, so it must be consumed
// before the next call that replaces something.
std::string_view NulReplacement::Clean(std::string_view text, size_t column, uint64_t record) {
    if (text.find('\0') == std::string_view::npos) return text;
    // Counts values, not NUL characters; the old count is 0 just once per column, which is when
    // the record number is kept.
    if (values_[column]++ == 0) first_[column] = record;
    cleaned_.clear();
    for (char c : text) {
        if (c == '\0') {
            cleaned_ += "\xEF\xBF\xBD";
        } else {
            cleaned_ += c;
        }
    }
    return cleaned_;
}

void NulReplacement::AddWarnings(const std::vector<Column>& columns,
                                 std::vector<std::string>* lines) const {
    for (size_t i = 0; i < columns.size() && i < values_.size(); ++i) {
        if (values_[i] == 0) continue;
        lines->push_back("field \"" + columns[i].name +
                         "\": " + CountOf(values_[i], "value holds", "values hold") +
                         " NUL characters, which PostgreSQL's text cannot hold; each was "
                         "written as U+FFFD, the first in record " +
                         Grouped(first_[i]));
    }
}

}  // namespace qadump
