// sqlite_writer.cpp -- one table of TEXT columns, filled in one transaction
//
// Names reach SQL only as quoted identifiers and values only as bound
// parameters, so no field name or value can change the statements.  The file
// is a temporary one that is renamed into place when complete, so it is
// written without a journal and without waiting for the disk.
#include <sqlite3.h>

#include <string>

#include "writers.h"

namespace qadump {

std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

class SqliteWriter : public RecordWriter {
public:
    SqliteWriter(const std::string& path, const WriterSettings& settings)
        : path_(path), table_(settings.table_name) {}

    ~SqliteWriter() override {
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        if (database_ != nullptr) sqlite3_close(database_);
    }

    bool Begin(const std::vector<Column>& columns) override {
        columns_ = columns;
        if (columns_.empty()) {
            error_ = "the database has no fields, and an SQLite table needs a column";
            return false;
        }
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
            return Failed("cannot create the SQLite database");
        }
        std::string create = "CREATE TABLE " + QuotedIdentifier(table_) + " (";
        std::string insert = "INSERT INTO " + QuotedIdentifier(table_) + " VALUES (";
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) {
                create += ", ";
                insert += ", ";
            }
            create += QuotedIdentifier(columns_[i].name) + " TEXT";
            insert += "?" + std::to_string(i + 1);
        }
        create += ")";
        insert += ")";
        if (!Execute("PRAGMA journal_mode = OFF") || !Execute("PRAGMA synchronous = OFF") ||
            !Execute(create.c_str()) || !Execute("BEGIN")) {
            return false;
        }
        if (sqlite3_prepare_v2(database_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            return Failed("cannot prepare the insert");
        }
        return true;
    }

    bool Accept(const RecordValues& record) override {
        for (size_t i = 0; i < columns_.size(); ++i) {
            int parameter = static_cast<int>(i + 1);
            size_t field = columns_[i].field;
            int result;
            if (record.is_null(field)) {
                result = sqlite3_bind_null(insert_, parameter);
            } else {
                std::string_view value = record.value(field);
                // The text stays in the record until the step below has copied it.
                result = sqlite3_bind_text64(insert_, parameter, value.empty() ? "" : value.data(),
                                             value.size(), SQLITE_STATIC, SQLITE_UTF8);
            }
            if (result != SQLITE_OK) return Failed("cannot bind a value");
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

private:
    bool Execute(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error_ = std::string("SQLite: ") + (message != nullptr ? message : "failed");
        sqlite3_free(message);
        return false;
    }

    bool Failed(const char* what) {
        error_ = std::string(what) + ": " +
                 (database_ != nullptr ? sqlite3_errmsg(database_) : "out of memory");
        return false;
    }

    std::string path_;
    std::string table_;
    std::vector<Column> columns_;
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
