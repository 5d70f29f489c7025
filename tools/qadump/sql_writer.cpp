// sql_writer.cpp -- SQL statements that create a table and insert the records
//
// One transaction: the CREATE TABLE, then INSERT statements of many rows each
// (at most 1,000 rows and about a megabyte, which every server takes), then
// COMMIT, so that a dump that fails to load leaves nothing behind.  Names are
// quoted identifiers and values literals in the dialect's own form; nothing
// of a database can end a literal or an identifier.
//
// Typed values have the server's exact types, declared from what the values
// are (the records are read twice): BIGINT for numbers and money that are all
// whole and fit, else NUMERIC(p,s) (DECIMAL in MySQL) wide enough for every
// value, DATE, TIME and text.  A column in which a value did not read as its
// field's kind (kept as text) is a text column, and a warning says so: no
// value becomes NULL or another number.  The SQLite dialect gives what
// `-f sqlite` stores: its declared types and the same values.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "sqlite_value.h"
#include "writers.h"

namespace qadump {

namespace {

constexpr size_t kRowsPerInsert = 1000;
constexpr size_t kBytesPerInsert = 1 << 20;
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
        const bool starts = (static_cast<unsigned char>(name[at]) & 0xC0) != 0x80;
        if (starts) {
            if (counted == limit) return name.substr(0, at);
            ++counted;
        }
        if (!characters && at + 1 > limit) {
            size_t cut = at;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            return name.substr(0, cut);
        }
    }
    return name;
}

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

class SqlWriter : public RecordWriter {
public:
    SqlWriter(const WriterSettings& settings, OutputStream& out)
        : out_(out), mode_(settings.values), dialect_(settings.dialect),
          table_(settings.table_name) {}

    bool wants_profiles() const override { return dialect_ != Dialect::kSqlite; }
    void set_profiles(std::vector<ColumnProfile> profiles) override {
        profiles_ = std::move(profiles);
    }

    bool Begin(const std::vector<Column>& columns) override {
        columns_ = columns;
        if (columns_.empty()) {
            error_ = "the database has no fields, and an SQL table needs a column";
            return false;
        }
        profiles_.resize(columns_.size());
        PlanColumns();
        switch (dialect_) {
            case Dialect::kPostgresql:
                out_.Append("SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
                            "BEGIN;\n");
                break;
            case Dialect::kMysql:
                // Backslash escapes on, and strict: a value the column cannot hold fails.
                out_.Append("SET NAMES utf8mb4;\nSET SESSION sql_mode = 'STRICT_ALL_TABLES';\n"
                            "START TRANSACTION;\n");
                break;
            case Dialect::kSqlite: out_.Append("BEGIN;\n"); break;
        }
        std::string create = "CREATE TABLE " + Identifier(TableName()) + " (";
        for (size_t i = 0; i < columns_.size(); ++i) {
            create += (i > 0 ? ",\n  " : "\n  ") + Identifier(names_[i]) + " " + types_[i];
        }
        create += "\n)";
        if (dialect_ == Dialect::kMysql) create += " DEFAULT CHARSET=utf8mb4";
        out_.Append(create + ";\n");
        insert_ = "INSERT INTO " + Identifier(TableName()) + " VALUES\n";
        return !out_.failed();
    }

    bool Accept(const RecordValues& record) override {
        out_.Append(rows_ == 0 ? insert_ : ",\n");
        size_t before = written_;
        row_.assign(1, '(');
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) row_ += ',';
            AppendLiteral(record[columns_[i].field], i);
        }
        row_ += ')';
        out_.Append(row_);
        written_ += row_.size();
        ++rows_;
        if (rows_ == kRowsPerInsert || written_ - before + batch_bytes_ >= kBytesPerInsert) {
            EndInsert();
        } else {
            batch_bytes_ += written_ - before;
        }
        return !out_.failed();
    }

    bool Finish() override {
        EndInsert();
        out_.Append("COMMIT;\n");
        return out_.Flush();
    }

    std::string error() const override {
        return error_.empty() ? "write error: " + ErrnoText(out_.error()) : error_;
    }
    bool broken_pipe() const override { return out_.error() == EPIPE; }
    std::vector<std::string> warnings() const override { return warnings_; }

private:
    std::string TableName() const {
        return dialect_ == Dialect::kPostgresql ? Cut(table_, kPostgresqlNameBytes, false)
               : dialect_ == Dialect::kMysql    ? Cut(table_, kMysqlNameCharacters, true)
                                                : table_;
    }

    std::string Identifier(const std::string& name) const {
        if (dialect_ != Dialect::kMysql) return QuotedIdentifier(name);
        std::string quoted = "`";
        for (char c : name) {
            if (c == '`') quoted += '`';
            quoted += c;
        }
        return quoted + "`";
    }

    // Names within the server's limit, unique whatever their case; each
    // column's type.
    void PlanColumns() {
        std::set<std::string> taken;
        names_.clear();
        types_.clear();
        text_.assign(columns_.size(), false);
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            std::string name = column.name;
            const auto fit = [&](const std::string& text) {
                if (dialect_ == Dialect::kPostgresql) return Cut(text, kPostgresqlNameBytes, false);
                if (dialect_ == Dialect::kMysql) return Cut(text, kMysqlNameCharacters, true);
                return text;
            };
            name = fit(name);
            for (int n = 2; taken.count(Lower(name)) > 0; ++n) {
                const std::string suffix = "_" + std::to_string(n);
                name = fit(column.name);
                name = Cut(name, name.size() > suffix.size() ? name.size() - suffix.size() : 0,
                           false) + suffix;
                name = fit(name);
            }
            taken.insert(Lower(name));
            names_.push_back(name);
            types_.push_back(TypeOf(i));
        }
    }

    std::string TextType() const { return dialect_ == Dialect::kMysql ? "LONGTEXT" : "TEXT"; }

    std::string TypeOf(size_t index) {
        const Column& column = columns_[index];
        if (dialect_ == Dialect::kSqlite) return SqlType(column, mode_);
        if (mode_ == ValueMode::kDisplay) {
            text_[index] = true;
            return TextType();
        }
        const ColumnProfile& profile = profiles_[index];
        const bool typed_kind = Numeric(column.kind) || column.kind == QAREADER_KIND_DATE ||
                                column.kind == QAREADER_KIND_TIME;
        if (!typed_kind) {
            text_[index] = true;
            return TextType();
        }
        if (profile.kept_as_text > 0) {
            text_[index] = true;
            warnings_.push_back("field \"" + column.name + "\": " +
                                CountOf(profile.kept_as_text, "value", "values") +
                                " kept as text, so the column is " + TextType() +
                                " (the others as their typed text)");
            return TextType();
        }
        if (column.kind == QAREADER_KIND_DATE) return "DATE";
        if (column.kind == QAREADER_KIND_TIME) return "TIME";
        if (profile.all_whole) return "BIGINT";
        const int scale = profile.scale;
        const int digits = std::max(1, profile.integer_digits + scale);
        if (dialect_ == Dialect::kMysql) {
            if (digits > kMysqlDecimalDigits || scale > kMysqlDecimalScale) {
                text_[index] = true;
                warnings_.push_back("field \"" + column.name +
                                    "\": its numbers have more digits than MySQL's DECIMAL "
                                    "holds, so the column is LONGTEXT of their exact decimals");
                return TextType();
            }
            return "DECIMAL(" + std::to_string(digits) + "," + std::to_string(scale) + ")";
        }
        if (digits > kPostgresqlNumericDigits) return "NUMERIC";
        return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(scale) + ")";
    }

    void AppendText(std::string_view text) {
        row_ += '\'';
        for (char c : text) {
            if (c == '\'') {
                row_ += "''";
            } else if (dialect_ == Dialect::kMysql && (c == '\\' || c == '\0' || c == '\x1A')) {
                row_ += c == '\\' ? "\\\\" : c == '\0' ? "\\0" : "\\Z";
            } else {
                row_ += c;
            }
        }
        row_ += '\'';
    }

    void AppendLiteral(const Value& value, size_t index) {
        if (value.null()) {
            row_ += "NULL";
            return;
        }
        if (dialect_ == Dialect::kSqlite) {
            AppendSqliteLiteral(value, index);
            return;
        }
        // A text column takes the typed text (a value kept as text: as shown).
        if (text_[index] || (value.type != QAREADER_TYPE_DECIMAL && value.type != QAREADER_TYPE_DATE &&
                             value.type != QAREADER_TYPE_TIME)) {
            AppendText(value.text(mode_));
            return;
        }
        if (value.type == QAREADER_TYPE_DECIMAL) {
            row_.append(value.typed);  // the reader's decimals: '-', digits, '.'
            return;
        }
        AppendText(value.typed);  // an ISO date or a 24-hour time
    }

    // As the SQLite export stores it.
    void AppendSqliteLiteral(const Value& value, size_t index) {
        const SqliteCell cell =
            SqliteCellOf(value, mode_, SqliteColumnTypeOf(columns_[index], mode_));
        char number[32];
        switch (cell.kind) {
            case SqliteCell::Kind::kNull: row_ += "NULL"; break;
            case SqliteCell::Kind::kInteger: row_ += std::to_string(cell.integer); break;
            case SqliteCell::Kind::kReal:
                // 17 significant digits give the same double back.
                std::snprintf(number, sizeof number, "%.17g", cell.real);
                row_ += number;
                if (row_.find_first_of(".eEn", row_.size() - std::char_traits<char>::length(number)) ==
                    std::string::npos) {
                    row_ += ".0";  // a literal of digits alone would be an integer
                }
                break;
            case SqliteCell::Kind::kText: AppendText(cell.bytes); break;
            case SqliteCell::Kind::kBlob: {
                static constexpr char kHex[] = "0123456789ABCDEF";
                row_ += "X'";
                for (char c : cell.bytes) {
                    row_ += kHex[static_cast<unsigned char>(c) >> 4];
                    row_ += kHex[static_cast<unsigned char>(c) & 15];
                }
                row_ += '\'';
                if (cell.inexact) ++inexact_;
                break;
            }
        }
    }

    void EndInsert() {
        if (rows_ == 0) return;
        out_.Append(";\n");
        rows_ = 0;
        batch_bytes_ = 0;
    }

    OutputStream& out_;
    ValueMode mode_;
    Dialect dialect_;
    std::string table_;
    std::vector<Column> columns_;
    std::vector<ColumnProfile> profiles_;
    std::vector<std::string> names_;
    std::vector<std::string> types_;
    std::vector<bool> text_;  // per column: declared as text
    std::vector<std::string> warnings_;
    std::string insert_;
    std::string row_;
    std::string error_;
    size_t rows_ = 0;
    size_t batch_bytes_ = 0;
    size_t written_ = 0;
    uint64_t inexact_ = 0;
};

}  // namespace

ProfileSink::ProfileSink(const std::vector<Column>& columns) : profiles_(columns.size()) {
    for (const Column& column : columns) fields_.push_back(column.field);
}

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
        const size_t first = std::min(whole.find_first_not_of('0'), whole.size());
        const int integer_digits = static_cast<int>(whole.size() - first);
        const int scale = point == std::string_view::npos
                              ? 0
                              : static_cast<int>(digits.size() - point - 1);
        profile.integer_digits = std::max(profile.integer_digits, integer_digits);
        profile.scale = std::max(profile.scale, scale);
        // Within 64 bits: up to 18 digits always, 19 when below 2^63.
        const bool fits = integer_digits < 19 ||
                          (integer_digits == 19 && whole.substr(first) <= "9223372036854775807");
        if (point != std::string_view::npos || !fits) profile.all_whole = false;
    }
    return true;
}

std::unique_ptr<RecordWriter> MakeSqlWriter(const WriterSettings& settings, OutputStream& out) {
    return std::make_unique<SqlWriter>(settings, out);
}

}  // namespace qadump
