// sql_writer.cpp -- SQL statements that create a table and insert the records
//
// One transaction: the CREATE TABLE, then INSERT statements of many rows each
// (at most 1,000 rows and about a megabyte, which every server takes), then
// COMMIT, so that a dump that fails to load leaves nothing behind.  Names are
// quoted identifiers and values literals in the dialect's own form; nothing
// of a database can end a literal or an identifier.
//
// Typed values have the server's exact types, declared from what the values
// are (the first reading's profiles, sql_columns.h), so the statements begin
// with the first record or the end.  The SQLite dialect gives what the
// SQLite writer stores: its declared types and the same values.
#include <cstdio>
#include <string>
#include <vector>

#include "qawriter.h"
#include "sql_columns.h"
#include "sqlite_value.h"
#include "warnings.h"
#include "writer.h"

namespace qawriter {

namespace {

constexpr size_t kRowsPerInsert = 1000;
constexpr size_t kBytesPerInsert = 1 << 20;

Dialect DialectOf(int dialect) {
    switch (dialect) {
        case QAWRITER_DIALECT_SQLITE: return Dialect::kSqlite;
        case QAWRITER_DIALECT_MYSQL: return Dialect::kMysql;
        default: return Dialect::kPostgresql;
    }
}

class SqlWriter : public RecordWriter {
public:
    SqlWriter(const Settings& settings, const std::vector<Column>& columns,
              const std::vector<ColumnProfile>& profiles, OutputStream& out)
        : out_(out),
          mode_(settings.values),
          dialect_(DialectOf(settings.dialect)),
          table_(settings.table_name),
          columns_(columns),
          profiles_(profiles) {}

    // Under a plan the statements wait for the first reading, which may
    // follow the opening.
    bool Begin() override { return NeedsPlan() ? true : Declare(); }

    bool Accept(const Record& record) override {
        if (!Declare()) return false;
        out_.Append(rows_ == 0 ? insert_ : ",\n");
        row_.assign(1, '(');
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) row_ += ',';
            AppendLiteral(record[columns_[i].field], record.data(columns_[i].field), i,
                          record.number());
        }
        row_ += ')';
        out_.Append(row_);
        ++rows_;
        batch_bytes_ += row_.size();
        if (rows_ == kRowsPerInsert || batch_bytes_ >= kBytesPerInsert) EndInsert();
        return !out_.failed();
    }

    bool Finish() override {
        if (!Declare()) return false;
        EndInsert();
        out_.Append("COMMIT;\n");
        return out_.Flush();
    }

    Failure failure() const override {
        return failure_.status != QAWRITER_OK ? failure_ : StreamFailure(out_);
    }

    std::vector<FormatWarning> warnings() const override {
        std::vector<FormatWarning> lines = plan_.warnings;
        for (size_t i = 0; i < inexact_.size(); ++i) {
            if (inexact_[i] == 0) continue;
            // Said as the SQLite writer says it.
            lines.push_back(
                {QAWRITER_WARNING_INEXACT_NUMBERS, static_cast<int>(i), inexact_[i],
                 ValuesWarning(QAWRITER_WARNING_INEXACT_NUMBERS, columns_[i].name, inexact_[i])});
        }
        nul_.AddWarnings(columns_, &lines);
        return lines;
    }

private:
    // The statements before the records, once.
    bool Declare() {
        if (declared_) return true;
        declared_ = true;
        inexact_.assign(columns_.size(), 0);
        nul_.Reset(columns_.size());
        if (!PlanSqlColumns(columns_, profiles_, mode_, dialect_, &plan_, &failure_)) return false;
        switch (dialect_) {
            case Dialect::kPostgresql:
                out_.Append(
                    "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
                    "BEGIN;\n");
                break;
            case Dialect::kMysql:
                // Backslash escapes on, and strict: a value the column cannot hold fails.
                out_.Append(
                    "SET NAMES utf8mb4;\nSET SESSION sql_mode = 'STRICT_ALL_TABLES';\n"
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

    bool NeedsPlan() const { return mode_ == ValueMode::kTyped && dialect_ != Dialect::kSqlite; }

    std::string TableName() const { return FitSqlName(table_, dialect_); }

    std::string Identifier(const std::string& name) const {
        return QuotedIdentifier(name, dialect_ == Dialect::kMysql ? '`' : '"');
    }

    void AppendText(std::string_view text, size_t index, uint64_t record) {
        if (text.find('\0') != std::string_view::npos) {
            if (dialect_ == Dialect::kPostgresql) {
                text = nul_.Clean(text, index, record);
            } else if (dialect_ == Dialect::kSqlite) {
                // SQLite's parser ends a statement at a NUL; a blob cast to
                // text keeps the value the SQLite writer stores.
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

    void AppendLiteral(const qareader_value_parts& value, const qareader_data& data, size_t index,
                       uint64_t record) {
        if (IsNull(value)) {
            row_ += "NULL";
            return;
        }
        if (dialect_ == Dialect::kSqlite) {
            AppendSqliteLiteral(value, data, index, record);
            return;
        }
        // A text column takes the typed text (a value kept as text: as shown).
        if (plan_.storage[index] == SqlStorage::kText ||
            (value.type != QAREADER_TYPE_DECIMAL && value.type != QAREADER_TYPE_DATE &&
             value.type != QAREADER_TYPE_TIME)) {
            AppendText(ShownText(value, mode_), index, record);
            return;
        }
        if (value.type == QAREADER_TYPE_DECIMAL) {
            row_.append(TypedOf(value));  // the reader's decimals: '-', digits, '.'
            return;
        }
        AppendText(TypedOf(value), index, record);  // an ISO date or a 24-hour time
    }

    // As the SQLite writer stores it.
    void AppendSqliteLiteral(const qareader_value_parts& value, const qareader_data& data,
                             size_t index, uint64_t record) {
        const Column& column = columns_[index];
        const SqliteCell cell = SqliteCellOf(
            value, data, mode_, SqliteColumnTypeOf(column.kind, column.decimals, mode_));
        char number[32];
        switch (cell.kind) {
            case SqliteCell::Kind::kNull: row_ += "NULL"; break;
            case SqliteCell::Kind::kInteger: row_ += std::to_string(cell.integer); break;
            case SqliteCell::Kind::kReal:
                // 17 significant digits give the same double back.
                std::snprintf(number, sizeof number, "%.17g", cell.real);
                row_ += number;
                if (row_.find_first_of(".eEn", row_.size() - std::char_traits<char>::length(
                                                                 number)) == std::string::npos) {
                    row_ += ".0";  // a literal of digits alone would be an integer
                }
                break;
            case SqliteCell::Kind::kText: AppendText(cell.bytes, index, record); break;
            case SqliteCell::Kind::kBlob:
                AppendBlob(cell.bytes);
                if (cell.inexact) ++inexact_[index];
                break;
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
    const std::vector<ColumnProfile>& profiles_;
    bool declared_ = false;
    SqlColumnPlan plan_;
    Failure failure_;
    std::string insert_;
    std::string row_;
    size_t rows_ = 0;
    size_t batch_bytes_ = 0;
    std::vector<uint64_t> inexact_;  // per column: numbers kept as exact text in a BLOB
    NulReplacement nul_;             // the PostgreSQL dialect's texts
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSqlWriter(const Settings& settings,
                                            const std::vector<Column>& columns,
                                            const std::vector<ColumnProfile>& profiles,
                                            OutputStream& out) {
    return std::make_unique<SqlWriter>(settings, columns, profiles, out);
}

}  // namespace qawriter
