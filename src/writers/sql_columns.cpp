// sql_columns.cpp -- the columns of a server's table: names it keeps, types from the values
#include "sql_columns.h"

#include <algorithm>
#include <cstdint>

#include "qawriter.h"
#include "sqlite_value.h"
#include "utf8.h"
#include "words.h"

namespace qawriter {

namespace {

// The longest identifier PostgreSQL keeps (in bytes) and MySQL takes (in characters).
constexpr size_t kPostgresqlNameBytes = 63;
constexpr size_t kMysqlNameCharacters = 64;
// MySQL's DECIMAL holds at most 65 digits, 30 of them after the point.
constexpr int kMysqlDecimalDigits = 65;
constexpr int kMysqlDecimalScale = 30;
// PostgreSQL's NUMERIC(p,s) takes p up to 1000; wider values stay unconstrained NUMERIC.
constexpr int kPostgresqlNumericDigits = 1000;

// At seven bytes it leaves a PostgreSQL table name 56 of its 63 bytes in the field table's name.
constexpr char kFieldsSuffix[] = "_fields";

bool Numeric(int kind) { return kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY; }

// The start of `name` that keeps at most `limit` bytes (or, counting
// characters, UTF-8 characters), cut between characters.
std::string Cut(const std::string& name, size_t limit, bool characters) {
    // Characters are counted at their first byte. With a limit in bytes the count cannot run ahead
    // of the position, so the byte test below decides.
    size_t counted = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
        if (starts) {
            // Stops at the start of the character after the last one kept, so that one's trailing
            // bytes stay with it.
            if (counted == limit) return name.substr(0, at);
            ++counted;
        }
        // True only once a byte beyond the limit exists; a name of exactly `limit` bytes comes
        // back whole.
        if (!characters && at + 1 > limit) {
            // Steps back over trailing bytes to the start of the character that crosses the limit.
            // With a limit of 63 and a two-byte character at bytes 62 and 63, the cut moves from
            // 63 to 62 and the character is dropped whole.
            size_t cut = at;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            return name.substr(0, cut);
        }
    }
    return name;
}

// `text` with each NUL and each byte that is not UTF-8 as U+FFFD.
std::string WellFormedUtf8(std::string_view text) {
    std::string formed;
    formed.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8(text, at, &code);
        if (length == 0 || code == 0) {
            formed += "\xEF\xBF\xBD";
            // Moving on by a single byte lets decoding pick up again at the next sound character;
            // a broken sequence may so give several U+FFFD.
            at += 1;
        } else {
            formed.append(text.substr(at, length));
            at += length;
        }
    }
    return formed;
}

// As servers compare names: ASCII capitals made small.
std::string FoldedName(const std::string& name) {
    // Serves only as the key for comparison; the names in the plan keep their own case.
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string TextType(Dialect dialect) { return dialect == Dialect::kMysql ? "LONGTEXT" : "TEXT"; }

// The order of the tests matters: storage starts as text, so each return of a text type leaves it
// right, and a number's type is worked out only after text, dates and times are ruled out.
std::string TypeOf(const Column& column, size_t index, const ColumnProfile& profile, ValueMode mode,
                   Dialect dialect, SqlStorage* storage, std::vector<FormatWarning>* warnings) {
    *storage = SqlStorage::kText;
    if (dialect == Dialect::kSqlite) return SqlType(column.kind, column.decimals, mode);
    const bool typed_kind = Numeric(column.kind) || column.kind == QAREADER_KIND_DATE ||
                            column.kind == QAREADER_KIND_TIME;
    if (mode == ValueMode::kDisplay || !typed_kind) return TextType(dialect);
    const int at = static_cast<int>(index);
    // Comes before the typed cases because a single value kept as text could not be stored in a
    // DATE, TIME or number column.
    if (profile.kept_as_text > 0) {
        warnings->push_back({QAWRITER_WARNING_TEXT_COLUMN, at, profile.kept_as_text,
                             "field \"" + column.name +
                                 "\": " + CountOf(profile.kept_as_text, "value", "values") +
                                 " kept as text, so the column is " + TextType(dialect) +
                                 " (the others as their typed text)"});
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
    // Also the case for a numeric column with no decimals at all, since a profile starts with
    // `all_whole` true.
    if (profile.all_whole) {
        *storage = SqlStorage::kBigint;
        return "BIGINT";
    }
    const int scale = profile.scale;
    // The two maxima may come from different values: 12345 and 0.125 give 5 + 3 = 8 digits, hence
    // NUMERIC(8,3). The floor of 1 is there because PostgreSQL refuses a precision of 0.
    const int digits = std::max(1, profile.integer_digits + scale);
    if (dialect == Dialect::kMysql) {
        // Either limit is enough: 40 whole digits with a scale of 26 need 66 digits, and a scale
        // of 31 fails by itself. Storage is still text here.
        if (digits > kMysqlDecimalDigits || scale > kMysqlDecimalScale) {
            warnings->push_back({QAWRITER_WARNING_WIDE_NUMBERS, at, 0,
                                 "field \"" + column.name +
                                     "\": its numbers have more digits than MySQL's DECIMAL "
                                     "holds, so the column is LONGTEXT of their exact decimals"});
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

// Works by maxima, a count and a flag that is only ever cleared, so the order of the records does
// not matter.
void NoteProfile(const qareader_value_parts& value, const qareader_data& data,
                 ColumnProfile* profile) {
    if (IsKeptAsText(value)) ++profile->kept_as_text;
    if (data.type != QAREADER_TYPE_DECIMAL) return;
    // The reader gives "0" for a whole part of none; it counts no digit.
    const bool zero = data.integer_length == 1 && data.integer_digits[0] == '0';
    // 0.5 thus counts no whole digit and a scale of 1, which makes NUMERIC(1,1) if nothing wider
    // follows.
    const int integer_digits = zero ? 0 : static_cast<int>(data.integer_length);
    profile->integer_digits = std::max(profile->integer_digits, integer_digits);
    profile->scale = std::max(profile->scale, static_cast<int>(data.scale));
    // BIGINT's values are symmetric: -2^63, which int64 holds, makes a NUMERIC
    // column as every value past 2^63 - 1 does.
    if ((data.flags & QAREADER_DATA_INT64) == 0 || data.int64 == INT64_MIN) {
        // One such value settles it for the whole column; nothing sets the flag back.
        profile->all_whole = false;
    }
}

// The repair must precede the cut because U+FFFD takes three bytes: 62 ASCII bytes and one bad
// byte grow from 63 to 65, and are then cut to 62. SQLite names pass unchanged.
std::string FitSqlName(const std::string& name, Dialect dialect) {
    if (dialect == Dialect::kPostgresql)
        return Cut(WellFormedUtf8(name), kPostgresqlNameBytes, false);
    if (dialect == Dialect::kMysql) return Cut(name, kMysqlNameCharacters, true);
    return name;
}

// The suffix must be no longer than the limit, as the subtraction is unsigned. Being ASCII, it has
// the same size in bytes and in characters: "_2" leaves 61 bytes in PostgreSQL and 62 characters
// in MySQL.
std::string SuffixedSqlName(const std::string& name, const std::string& suffix, Dialect dialect) {
    if (dialect == Dialect::kPostgresql) {
        return Cut(WellFormedUtf8(name), kPostgresqlNameBytes - suffix.size(), false) + suffix;
    }
    if (dialect == Dialect::kMysql)
        return Cut(name, kMysqlNameCharacters - suffix.size(), true) + suffix;
    return name + suffix;
}

std::string UniqueSqlName(const std::string& name, Dialect dialect, std::set<std::string>* taken) {
    std::string unique = FitSqlName(name, dialect);
    // Each try starts again from `name`, so suffixes do not pile up: Name, NAME, name become Name,
    // NAME_2, name_3.
    for (int n = 2; taken->count(FoldedName(unique)) > 0; ++n) {
        std::string suffix = "_";
        suffix += std::to_string(n);
        unique = SuffixedSqlName(name, suffix, dialect);
    }
    taken->insert(FoldedName(unique));
    return unique;
}

// The table is named first and so keeps its fitted name. If that is 63 bytes long and already ends
// in "_fields", the field table's name comes out equal and gets "_2" in place of its last two
// bytes.
ServerTableNames ServerTablesFor(const std::string& table) {
    std::set<std::string> taken;
    ServerTableNames names;
    names.table = UniqueSqlName(table, Dialect::kPostgresql, &taken);
    // Cut, the field table's name could come out as the table's own.
    names.fields = UniqueSqlName(SuffixedSqlName(names.table, kFieldsSuffix, Dialect::kPostgresql),
                                 Dialect::kPostgresql, &taken);
    return names;
}

bool PlanSqlColumns(const std::vector<Column>& columns, const std::vector<ColumnProfile>& profiles,
                    ValueMode mode, Dialect dialect, SqlColumnPlan* plan, Failure* failure) {
    // Returns before the plan is reset, so on failure the caller's plan is untouched.
    if (columns.empty()) {
        *failure = Failure{QAWRITER_ERROR_NO_COLUMNS,
                           "the database has no fields, and an SQL table needs a column", 0};
        return false;
    }
    *plan = SqlColumnPlan();
    std::set<std::string> taken;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Taken in column order, so the first of several equal names stays as it is and the later
        // ones get suffixes.
        plan->names.push_back(UniqueSqlName(columns[i].name, dialect, &taken));
        SqlStorage storage = SqlStorage::kText;
        const ColumnProfile profile = i < profiles.size() ? profiles[i] : ColumnProfile{};
        plan->types.push_back(
            TypeOf(columns[i], i, profile, mode, dialect, &storage, &plan->warnings));
        plan->storage.push_back(storage);
    }
    return true;
}

// The result views either `text` itself or `cleaned_`, and in the second case holds only until the
// next value with a NUL is cleaned. `Reset` must first have made room for `column`, as the index
// is not checked.
std::string_view NulReplacement::Clean(std::string_view text, size_t column, uint64_t record) {
    if (text.find('\0') == std::string_view::npos) return text;
    // Counts the value once however many NULs it holds, and notes the record only when the count
    // was still 0.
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
                                 std::vector<FormatWarning>* lines) const {
    for (size_t i = 0; i < columns.size() && i < values_.size(); ++i) {
        if (values_[i] == 0) continue;
        lines->push_back({QAWRITER_WARNING_NUL_REPLACED, static_cast<int>(i), values_[i],
                          "field \"" + columns[i].name +
                              "\": " + CountOf(values_[i], "value holds", "values hold") +
                              " NUL characters, which PostgreSQL's text cannot hold; each was "
                              "written as U+FFFD, the first in record " +
                              Grouped(first_[i])});
    }
}

}  // namespace qawriter
