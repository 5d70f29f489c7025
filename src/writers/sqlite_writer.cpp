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
// should.  Each value is bound as sqlite_value.h says: a number longer than a
// double holds exactly is a BLOB of its exact decimal text, counted for a
// warning; a text that SQLite would turn into a number in a numeric column
// ("1e5" into 100000.0, "12.50 " into 12.5) is a BLOB of its bytes.
//
// The second table, "<table>_fields", keeps what the database showed: each
// column's stored name, number, kind, decimals, grouping, style and an
// example value, and the database's display settings.
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "field_table.h"
#include "sqlite_value.h"
#include "warnings.h"
#include "words.h"
#include "writer.h"

namespace qawriter {

namespace {

class SqliteWriter : public RecordWriter {
public:
    SqliteWriter(const std::string& path, const Settings& settings,
                 const std::vector<Column>& columns)
        : path_(path),
          table_(settings.table_name),
          mode_(settings.values),
          display_(settings.display),
          columns_(columns) {}

    ~SqliteWriter() override {
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        if (database_ != nullptr) sqlite3_close(database_);
    }

    bool Begin() override {
        inexact_.assign(columns_.size(), 0);
        column_types_.clear();
        for (const Column& column : columns_) {
            column_types_.push_back(SqliteColumnTypeOf(column.kind, column.decimals, mode_));
        }
        if (columns_.empty()) {
            failure_.status = QAWRITER_ERROR_NO_COLUMNS;
            failure_.message = "the database has no fields, and an SQLite table needs a column";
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
            failure_.message =
                "cannot create the SQLite database: " +
                (open_error != 0 ? ErrnoText(open_error) : std::string("opened read-only"));
            failure_.system_error = open_error;
            return false;
        }
        // Only a damaged or crafted file describes that many fields (one block
        // of descriptors holds 1,091 at most): said in words, before SQLite
        // refuses the table.
        const int most_columns = sqlite3_limit(database_, SQLITE_LIMIT_COLUMN, -1);
        if (columns_.size() > static_cast<size_t>(most_columns)) {
            failure_.status = QAWRITER_ERROR_TOO_MANY_COLUMNS;
            failure_.message = CountOf(columns_.size(), "column", "columns") +
                               " are more than an SQLite table holds (" +
                               CountOf(static_cast<uint64_t>(most_columns), "column", "columns") +
                               ")";
            return false;
        }
        std::string create = "CREATE TABLE " + QuotedIdentifier(table_) + " (";
        std::string insert = "INSERT INTO " + QuotedIdentifier(table_) + " VALUES (";
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                create += ", ";
                insert += ", ";
            }
            create += QuotedIdentifier(columns_[i].name) + " " +
                      SqlType(columns_[i].kind, columns_[i].decimals, mode_);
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

    bool Accept(const Record& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            const qareader_value_parts& value = record[columns_[i].field];
            const qareader_data& data = record.data(columns_[i].field);
            if (const int bound = Bind(static_cast<int>(i + 1), value, data, i);
                bound != SQLITE_OK) {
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
            failure_.message = "cannot close the SQLite database";
            return false;
        }
        return true;
    }

    Failure failure() const override { return failure_; }

    std::vector<FormatWarning> warnings() const override {
        std::vector<FormatWarning> found;
        for (size_t i = 0; i < inexact_.size(); ++i) {
            if (inexact_[i] == 0) continue;
            found.push_back(
                {QAWRITER_WARNING_INEXACT_NUMBERS, static_cast<int>(i), inexact_[i],
                 ValuesWarning(QAWRITER_WARNING_INEXACT_NUMBERS, columns_[i].name, inexact_[i])});
        }
        return found;
    }

private:
    // Texts stay in the record (or in the writer) until the step has copied them.
    int BindText(int parameter, std::string_view text) {
        return sqlite3_bind_text64(insert_, parameter, text.empty() ? "" : text.data(), text.size(),
                                   SQLITE_STATIC, SQLITE_UTF8);
    }

    int Bind(int parameter, const qareader_value_parts& value, const qareader_data& data,
             size_t column) {
        const SqliteCell cell = SqliteCellOf(value, data, mode_, column_types_[column]);
        switch (cell.kind) {
            case SqliteCell::Kind::kNull: return sqlite3_bind_null(insert_, parameter);
            case SqliteCell::Kind::kInteger:
                return sqlite3_bind_int64(insert_, parameter, cell.integer);
            case SqliteCell::Kind::kReal: return sqlite3_bind_double(insert_, parameter, cell.real);
            case SqliteCell::Kind::kText: return BindText(parameter, cell.bytes);
            case SqliteCell::Kind::kBlob: break;
        }
        if (cell.inexact) ++inexact_[column];
        return sqlite3_bind_blob64(insert_, parameter, cell.bytes.data(), cell.bytes.size(),
                                   SQLITE_STATIC);
    }

    // The field table: one row per column, with the database's settings.
    bool WriteFields() {
        const std::string table = QuotedIdentifier(table_ + "_fields");
        const std::string insert = FieldTableInsert(table);
        if (!Execute(FieldTableCreate(table).c_str())) return false;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return Failed("cannot prepare the field table");
        }
        for (const Column& column : columns_) {
            const std::vector<FieldCell> row = FieldTableRow(
                column, column.name, SqlType(column.kind, column.decimals, mode_), display_);
            int result = SQLITE_OK;
            for (size_t i = 0; result == SQLITE_OK && i < row.size(); ++i) {
                const int parameter = static_cast<int>(i + 1);
                const FieldCell& cell = row[i];
                const int bound =
                    cell.kind == FieldCell::Kind::kText
                        ? sqlite3_bind_text64(statement, parameter, cell.text.c_str(),
                                              cell.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                    : cell.kind == FieldCell::Kind::kInteger
                        ? sqlite3_bind_int64(statement, parameter, cell.integer)
                        : sqlite3_bind_null(statement, parameter);
                result = bound;
            }
            if (result == SQLITE_OK) result = sqlite3_step(statement);
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            if (result != SQLITE_DONE) {
                sqlite3_finalize(statement);
                return Failed("cannot fill the field table", result);
            }
        }
        sqlite3_finalize(statement);
        return true;
    }

    bool Execute(const char* sql) {
        char* message = nullptr;
        const int result = sqlite3_exec(database_, sql, nullptr, nullptr, &message);
        if (result == SQLITE_OK) return true;
        const int error_number = errno;
        failure_.message = std::string("SQLite: ") +
                           (message != nullptr ? message : sqlite3_errstr(result)) +
                           SystemError(error_number);
        sqlite3_free(message);
        return false;
    }

    // `result`: the failed call's own code, for calls (a binding) that leave
    // the connection's error unset.
    bool Failed(const char* what, int result = SQLITE_OK) {
        const int error_number = errno;
        if (database_ == nullptr) {
            failure_.message = std::string(what) + ": out of memory";
        } else if (result != SQLITE_OK && sqlite3_errcode(database_) == SQLITE_OK) {
            failure_.message = std::string(what) + ": " + sqlite3_errstr(result);
        } else {
            failure_.message =
                std::string(what) + ": " + sqlite3_errmsg(database_) + SystemError(error_number);
        }
        return false;
    }

    // The system's words for the call behind an I/O error.  SQLite calls a read
    // that failed with EIO, ENXIO or ERANGE a malformed database and keeps no
    // system error for it; in a file that only this writer has written, that is
    // what a malformed database means, and errno still holds the call's error.
    std::string SystemError(int error_number) {
        int system = sqlite3_system_errno(database_);
        if (system == 0 && sqlite3_errcode(database_) == SQLITE_CORRUPT &&
            (error_number == EIO || error_number == ENXIO || error_number == ERANGE)) {
            system = error_number;
        }
        if (system != 0) failure_.system_error = system;
        return system != 0 ? " (" + ErrnoText(system) + ")" : "";
    }

    std::string path_;
    std::string table_;
    ValueMode mode_;
    DisplaySettings display_;
    std::vector<Column> columns_;
    std::vector<uint64_t> inexact_;  // per column: numbers bound as their exact text
    std::vector<SqliteColumnType> column_types_;
    sqlite3* database_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    Failure failure_{QAWRITER_ERROR_WRITE, "", 0};
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSqliteWriter(const std::string& path, const Settings& settings,
                                               const std::vector<Column>& columns) {
    return std::make_unique<SqliteWriter>(path, settings, columns);
}

}  // namespace qawriter
