// sql_writer.cpp -- SQL statements that create a table and insert the records
//
// One transaction: the CREATE TABLE, then INSERT statements of many rows each
// (at most 1,000 rows and about a megabyte, which every server takes), then
// COMMIT, so that a dump that fails to load leaves nothing behind.  Names are
// quoted identifiers and values literals in the dialect's own form; nothing
// of a database can end a literal or an identifier.
//
// Typed values have the server's exact types, declared from what the values
// are (the records are read twice; sql_columns.h).  The SQLite dialect gives
// what `-f sqlite` stores: its declared types and the same values.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "messages.h"
#include "qawriter.h"
#include "sql_columns.h"
#include "writers.h"

namespace qadump {

namespace {

constexpr size_t kRowsPerInsert = 1000;
constexpr size_t kBytesPerInsert = 1 << 20;

class SqlWriter : public RecordWriter {
public:
    SqlWriter(const WriterSettings& settings, OutputStream& out)
        : out_(out), mode_(settings.values), dialect_(settings.dialect),
          table_(settings.table_name), first_record_(settings.first_record) {}

    bool wants_profiles() const override { return dialect_ != Dialect::kSqlite; }
    void set_profiles(std::vector<ColumnProfile>&& profiles) override {
        profiles_ = std::move(profiles);
    }

    bool Begin(const std::vector<Column>& columns) override {
        columns_ = columns;
        inexact_.assign(columns_.size(), 0);
        nul_.Reset(columns_.size());
        if (!PlanSqlColumns(columns_, profiles_, mode_, dialect_, &plan_, &error_)) return false;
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
            create +=
                (i > 0 ? ",\n  " : "\n  ") + Identifier(plan_.names[i]) + " " + plan_.types[i];
        }
        create += "\n)";
        if (dialect_ == Dialect::kMysql) create += " DEFAULT CHARSET=utf8mb4";
        out_.Append(create + ";\n");
        insert_ = "INSERT INTO " + Identifier(TableName()) + " VALUES\n";
        return !out_.failed();
    }

    bool Accept(const RecordValues& record) override {
        ++records_;
        out_.Append(rows_ == 0 ? insert_ : ",\n");
        row_.assign(1, '(');
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) row_ += ',';
            AppendLiteral(record[columns_[i].field], i);
        }
        row_ += ')';
        out_.Append(row_);
        ++rows_;
        batch_bytes_ += row_.size();
        if (rows_ == kRowsPerInsert || batch_bytes_ >= kBytesPerInsert) EndInsert();
        return !out_.failed();
    }

    bool Finish() override {
        EndInsert();
        out_.Append("COMMIT;\n");
        return out_.Flush();
    }

    std::string error() const override { return error_.empty() ? out_.error() : error_; }
    bool broken_pipe() const override { return out_.broken_pipe(); }
    std::vector<std::string> warnings() const override {
        std::vector<std::string> lines = plan_.warnings;
        for (size_t i = 0; i < inexact_.size(); ++i) {
            if (inexact_[i] == 0) continue;
            // Said as the SQLite export says it.
            lines.push_back(LibraryText([&](char* buffer, size_t size) {
                return qawriter_warning_text(QAWRITER_WARNING_INEXACT_NUMBERS,
                                             columns_[i].name.c_str(), inexact_[i], buffer, size);
            }));
        }
        nul_.AddWarnings(columns_, &lines);
        return lines;
    }

private:
    std::string TableName() const { return FitSqlName(table_, dialect_); }

    std::string Identifier(const std::string& name) const {
        return QuotedIdentifier(name, dialect_ == Dialect::kMysql ? '`' : '"');
    }

    void AppendText(std::string_view text, size_t index) {
        if (text.find('\0') != std::string_view::npos) {
            if (dialect_ == Dialect::kPostgresql) {
                text = nul_.Clean(text, index, first_record_ + records_ - 1);
            } else if (dialect_ == Dialect::kSqlite) {
                // SQLite's parser ends a statement at a NUL; a blob cast to
                // text keeps the value the export stores.
                row_ += "CAST(";
                AppendBlob(text);
                row_ += " AS TEXT)";
                return;
            }
        }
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
        if (plan_.storage[index] == SqlStorage::kText ||
            (value.type != QAREADER_TYPE_DECIMAL && value.type != QAREADER_TYPE_DATE &&
             value.type != QAREADER_TYPE_TIME)) {
            AppendText(value.text(mode_), index);
            return;
        }
        if (value.type == QAREADER_TYPE_DECIMAL) {
            row_.append(value.typed);  // the reader's decimals: '-', digits, '.'
            return;
        }
        AppendText(value.typed, index);  // an ISO date or a 24-hour time
    }

    // As the SQLite export stores it.
    void AppendSqliteLiteral(const Value& value, size_t index) {
        const qareader_value_parts parts = {
            value.type,           value.reason,       value.integer ? 1 : 0, value.display.data(),
            value.display.size(), value.typed.data(), value.typed.size()};
        qawriter_sqlite_value cell;
        qawriter_sqlite_value_of(
            &parts, columns_[index].kind, columns_[index].decimals,
            mode_ == ValueMode::kTyped ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY, &cell);
        const std::string_view bytes(cell.bytes, cell.size);
        char number[32];
        switch (cell.storage) {
            case QAWRITER_SQLITE_NULL: row_ += "NULL"; break;
            case QAWRITER_SQLITE_INTEGER: row_ += std::to_string(cell.integer); break;
            case QAWRITER_SQLITE_REAL:
                // 17 significant digits give the same double back.
                std::snprintf(number, sizeof number, "%.17g", cell.real);
                row_ += number;
                if (row_.find_first_of(".eEn", row_.size() - std::char_traits<char>::length(number)) ==
                    std::string::npos) {
                    row_ += ".0";  // a literal of digits alone would be an integer
                }
                break;
            case QAWRITER_SQLITE_TEXT: AppendText(bytes, index); break;
            case QAWRITER_SQLITE_BLOB:
                AppendBlob(bytes);
                if (cell.inexact != 0) ++inexact_[index];
                break;
            default: break;
        }
    }

    void AppendBlob(std::string_view bytes) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        row_ += "X'";
        for (char c : bytes) {
            row_ += kHex[static_cast<unsigned char>(c) >> 4];
            row_ += kHex[static_cast<unsigned char>(c) & 15];
        }
        row_ += '\'';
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
    SqlColumnPlan plan_;
    std::string insert_;
    std::string row_;
    std::string error_;
    size_t rows_ = 0;
    size_t batch_bytes_ = 0;
    std::vector<uint64_t> inexact_;  // per column: numbers kept as exact text in a BLOB
    NulReplacement nul_;             // the PostgreSQL dialect's texts
    uint64_t first_record_;
    uint64_t records_ = 0;  // records accepted
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSqlWriter(const WriterSettings& settings, OutputStream& out) {
    return std::make_unique<SqlWriter>(settings, out);
}

}  // namespace qadump
