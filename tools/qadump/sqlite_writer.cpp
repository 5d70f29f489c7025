// sqlite_writer.cpp -- one table of the records and one of their fields, in one transaction
//
// Names reach SQL only as quoted identifiers and values only as bound
// parameters, so no field name or value can change the statements.  The file
// is a temporary one that is renamed into place when complete, so it is
// written without a journal and without waiting for the disk.
//
// Display values go into TEXT columns.  Typed values go into columns declared
// from the field kinds: INTEGER for numbers without decimals, REAL for other
// numbers and for money (so that every amount is a real and divides as one),
// TEXT for the rest, dates and times as ISO 8601 texts that sort as they
// should.  A number is bound as a 64-bit integer when it is a whole number
// that fits, and as a double when its decimal text has at most 15 significant
// digits, which a double keeps exactly.  A longer one would be rounded by the
// column's type even if bound as text, so it is bound as a BLOB of its exact
// decimal text, which no column type converts, and counted for a warning.
// A text in an INTEGER or REAL column (a value kept as text) that SQLite
// reads as a number goes in as a BLOB of its bytes too: the column's type
// would turn it into that number ("1e5" into 100000.0, "12.50 " into 12.5).
//
// The second table, "<table>_fields", keeps what the database showed: each
// column's stored name, number, kind, decimals, grouping, style and an
// example value, and the database's display settings.
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "messages.h"
#include "writers.h"

namespace qadump {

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

const char* SqlType(const Column& column, ValueMode mode) {
    if (mode == ValueMode::kDisplay) return "TEXT";
    if (column.kind == QAREADER_KIND_NUMBER) return column.decimals == 0 ? "INTEGER" : "REAL";
    return column.kind == QAREADER_KIND_MONEY ? "REAL" : "TEXT";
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

const char* kFieldColumns[] = {
    "column",          "name",
    "number",          "kind",
    "decimals",        "grouping",
    "style",           "sql_type",
    "example",         "date_format",
    "date_example",    "time_format",
    "currency_symbol", "currency_placement",
    "currency_blank",  "decimal_mark",
    "money_decimals",
};
const char* kFieldColumnTypes[] = {
    "TEXT",    "TEXT", "INTEGER", "TEXT", "INTEGER", "INTEGER", "INTEGER", "TEXT",    "TEXT",
    "INTEGER", "TEXT", "TEXT",    "TEXT", "TEXT",    "INTEGER", "TEXT",    "INTEGER",
};
constexpr size_t kFieldColumnCount = sizeof kFieldColumns / sizeof kFieldColumns[0];
static_assert(sizeof kFieldColumnTypes / sizeof kFieldColumnTypes[0] == kFieldColumnCount);

class SqliteWriter : public RecordWriter {
public:
    SqliteWriter(const std::string& path, const WriterSettings& settings)
        : path_(path),
          table_(settings.table_name),
          mode_(settings.values),
          display_(settings.display) {}

    ~SqliteWriter() override {
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        if (database_ != nullptr) sqlite3_close(database_);
    }

    bool Begin(const std::vector<Column>& columns) override {
        columns_ = columns;
        inexact_.assign(columns_.size(), 0);
        integer_column_.clear();
        numeric_column_.clear();
        for (const Column& column : columns_) {
            const std::string_view type = SqlType(column, mode_);
            integer_column_.push_back(type == "INTEGER");
            numeric_column_.push_back(type != "TEXT");
        }
        if (columns_.empty()) {
            error_ = "the database has no fields, and an SQLite table needs a column";
            return false;
        }
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
            return Failed("cannot create the SQLite database");
        }
        // SQLite takes a file it cannot open for writing read-only, and says only
        // later that it cannot write it; errno still holds why (as SQLite's own
        // last-error call reads it).
        const int open_error = errno;
        if (sqlite3_db_readonly(database_, "main") == 1) {
            error_ = "cannot create the SQLite database: " +
                     (open_error != 0 ? ErrnoText(open_error) : std::string("opened read-only"));
            return false;
        }
        // Only a damaged or crafted file describes that many fields (one block
        // of descriptors holds 1,091 at most): said in words, before SQLite
        // refuses the table.
        const int most_columns = sqlite3_limit(database_, SQLITE_LIMIT_COLUMN, -1);
        if (columns_.size() > static_cast<size_t>(most_columns)) {
            error_ = CountOf(columns_.size(), "column", "columns") +
                     " are more than an SQLite table holds (" +
                     CountOf(static_cast<uint64_t>(most_columns), "column", "columns") +
                     "); choose fewer with --columns, or write another format";
            return false;
        }
        std::string create = "CREATE TABLE " + QuotedIdentifier(table_) + " (";
        std::string insert = "INSERT INTO " + QuotedIdentifier(table_) + " VALUES (";
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                create += ", ";
                insert += ", ";
            }
            create += QuotedIdentifier(columns_[i].name) + " " + SqlType(columns_[i], mode_);
            insert += '?';
            insert += std::to_string(i + 1);
        }
        create += ")";
        insert += ")";
        if (!Execute("PRAGMA journal_mode = OFF") || !Execute("PRAGMA synchronous = OFF") ||
            !Execute(create.c_str()) || !Execute("BEGIN") || !WriteFields()) {
            return false;
        }
        if (sqlite3_prepare_v2(database_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            return Failed("cannot prepare the insert");
        }
        return true;
    }

    bool Accept(const RecordValues& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Value& value = record[columns_[i].field];
            if (const int bound = Bind(static_cast<int>(i + 1), value, i); bound != SQLITE_OK) {
                return Failed("cannot bind a value", bound);
            }
        }
        int stepped = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (stepped != SQLITE_DONE) return Failed("cannot insert a record");
        return true;
    }

    bool Finish() override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (!Execute("COMMIT")) return false;
        int closed = sqlite3_close(database_);
        database_ = nullptr;
        if (closed != SQLITE_OK) {
            error_ = "cannot close the SQLite database";
            return false;
        }
        return true;
    }

    std::string error() const override { return error_; }

    std::vector<std::string> warnings() const override {
        std::vector<std::string> lines;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (inexact_[i] == 0) continue;
            lines.push_back("field \"" + columns_[i].name +
                            "\": " + CountOf(inexact_[i], "number is", "numbers are") +
                            " longer than an SQLite number holds exactly; stored as exact "
                            "decimal text, in a BLOB");
        }
        return lines;
    }

private:
    // Texts stay in the record (or in the writer) until the step has copied them.
    int BindText(int parameter, std::string_view text) {
        return sqlite3_bind_text64(insert_, parameter, text.empty() ? "" : text.data(), text.size(),
                                   SQLITE_STATIC, SQLITE_UTF8);
    }

    int Bind(int parameter, const Value& value, size_t column) {
        if (value.null()) return sqlite3_bind_null(insert_, parameter);
        if (mode_ == ValueMode::kDisplay || value.type != QAREADER_TYPE_DECIMAL) {
            const std::string_view text = value.text(mode_);
            if (numeric_column_[column] && ReadsAsNumber(text)) {
                return sqlite3_bind_blob64(insert_, parameter, text.data(), text.size(),
                                           SQLITE_STATIC);
            }
            return BindText(parameter, text);
        }
        const std::string_view decimal = value.typed;
        const char* end = decimal.data() + decimal.size();
        // A REAL column turns an integer into a double, so there it must be exact as one.
        if (value.integer &&
            (integer_column_[column] || SignificantDigits(decimal) <= kExactDoubleDigits)) {
            int64_t whole = 0;
            const auto [at, problem] = std::from_chars(decimal.data(), end, whole);
            if (problem == std::errc() && at == end) {
                return sqlite3_bind_int64(insert_, parameter, whole);
            }
        }
        if (SignificantDigits(decimal) <= kExactDoubleDigits) {
            double number = 0;
            const auto [at, problem] = std::from_chars(decimal.data(), end, number);
            if (problem == std::errc() && at == end) {
                return sqlite3_bind_double(insert_, parameter, number);
            }
        }
        ++inexact_[column];
        return sqlite3_bind_blob64(insert_, parameter, decimal.data(), decimal.size(),
                                   SQLITE_STATIC);
    }

    // The field table: one row per column, with the database's settings.
    bool WriteFields() {
        const std::string table = QuotedIdentifier(table_ + "_fields");
        std::string create = "CREATE TABLE " + table + " (";
        std::string insert = "INSERT INTO " + table + " VALUES (";
        for (size_t i = 0; i < kFieldColumnCount; ++i) {
            create += (i > 0 ? ", " : "") + QuotedIdentifier(kFieldColumns[i]) + " " +
                      kFieldColumnTypes[i];
            insert += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
        }
        create += ")";
        insert += ")";
        if (!Execute(create.c_str())) return false;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return Failed("cannot prepare the field table");
        }
        for (const Column& column : columns_) {
            FieldRow row(statement);
            const bool numeric =
                column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY;
            row.Text(column.name);
            row.Text(column.stored_name);
            row.Integer(static_cast<int64_t>(column.field + 1));
            row.Text(qareader_kind_name(column.kind));
            if (!numeric) {
                row.Null();
            } else if (column.decimals == QAREADER_DECIMALS_AS_STORED) {
                row.Text("as stored");
            } else {
                row.Integer(column.decimals);
            }
            if (numeric) {
                row.Integer(column.grouping ? 1 : 0);
            } else {
                row.Null();
            }
            row.Integer(column.style);
            row.Text(SqlType(column, mode_));
            const std::string example = ColumnExample(display_, column);
            if (example.empty()) {
                row.Null();
            } else {
                row.Text(example);
            }
            if (display_.known) {
                row.Integer(display_.date_format);
                row.Text(DateExample(display_.date_format));
                row.Text(TimeName(display_.time_format));
                row.Text(display_.currency_symbol);
                row.Text(CurrencyPlacementName(display_));
                row.Integer(display_.currency_blank ? 1 : 0);
                row.Text(display_.decimal_comma ? "," : ".");
                row.Integer(display_.money_decimals);
            }
            const int stepped = row.result() == SQLITE_OK ? sqlite3_step(statement) : row.result();
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            if (stepped != SQLITE_DONE) {
                sqlite3_finalize(statement);
                return Failed("cannot fill the field table", stepped);
            }
        }
        sqlite3_finalize(statement);
        return true;
    }

    // Binds the parameters of one row in order; texts are copied.
    class FieldRow {
    public:
        explicit FieldRow(sqlite3_stmt* statement) : statement_(statement) {}
        void Text(const std::string& text) {
            Check(sqlite3_bind_text64(statement_, ++next_, text.c_str(), text.size(),
                                      SQLITE_TRANSIENT, SQLITE_UTF8));
        }
        void Integer(int64_t value) { Check(sqlite3_bind_int64(statement_, ++next_, value)); }
        void Null() { Check(sqlite3_bind_null(statement_, ++next_)); }
        int result() const { return result_; }  // the first binding's failure, or SQLITE_OK

    private:
        void Check(int result) {
            if (result_ == SQLITE_OK) result_ = result;
        }
        sqlite3_stmt* statement_;
        int next_ = 0;
        int result_ = SQLITE_OK;
    };

    bool Execute(const char* sql) {
        char* message = nullptr;
        const int result = sqlite3_exec(database_, sql, nullptr, nullptr, &message);
        if (result == SQLITE_OK) return true;
        const int error_number = errno;
        error_ = std::string("SQLite: ") + (message != nullptr ? message : sqlite3_errstr(result)) +
                 SystemError(error_number);
        sqlite3_free(message);
        return false;
    }

    // `result`: the failed call's own code, for calls (a binding) that leave
    // the connection's error unset.
    bool Failed(const char* what, int result = SQLITE_OK) {
        const int error_number = errno;
        if (database_ == nullptr) {
            error_ = std::string(what) + ": out of memory";
        } else if (result != SQLITE_OK && sqlite3_errcode(database_) == SQLITE_OK) {
            error_ = std::string(what) + ": " + sqlite3_errstr(result);
        } else {
            error_ =
                std::string(what) + ": " + sqlite3_errmsg(database_) + SystemError(error_number);
        }
        return false;
    }

    // The system's words for the call behind an I/O error.  SQLite calls a read
    // that failed with EIO, ENXIO or ERANGE a malformed database and keeps no
    // system error for it; in a file that only this writer has written, that is
    // what a malformed database means, and errno still holds the call's error.
    std::string SystemError(int error_number) const {
        int system = sqlite3_system_errno(database_);
        if (system == 0 && sqlite3_errcode(database_) == SQLITE_CORRUPT &&
            (error_number == EIO || error_number == ENXIO || error_number == ERANGE)) {
            system = error_number;
        }
        return system != 0 ? " (" + ErrnoText(system) + ")" : "";
    }

    std::string path_;
    std::string table_;
    ValueMode mode_;
    DisplaySettings display_;
    std::vector<Column> columns_;
    std::vector<uint64_t> inexact_;     // per column: numbers bound as their exact text
    std::vector<bool> integer_column_;  // per column: declared INTEGER
    std::vector<bool> numeric_column_;  // per column: declared INTEGER or REAL
    sqlite3* database_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::string error_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSqliteWriter(const std::string& path,
                                               const WriterSettings& settings) {
    return std::make_unique<SqliteWriter>(path, settings);
}

}  // namespace qadump
