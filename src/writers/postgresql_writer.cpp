// postgresql_writer.cpp -- the records copied into a PostgreSQL server, in one transaction
//
// One connection and one transaction per database: the table and its field
// table are created (or, as if_exists says, dropped first or appended to) and
// the records sent with COPY FROM STDIN, then committed, so that a failure
// anywhere, the server's or the host's, a lost connection or a kill, leaves
// nothing behind.  An advisory lock on the table's name keeps two loads into
// one table, from this process or another, one after the other.
//
// The records go in COPY's binary form, each value exact and taken from its
// data: int8, numeric's base-10000 digits with the value's own scale, days
// from 2000-01-01, microseconds from midnight, and texts as their bytes.  The
// server then parses nothing, which takes a fifth less time than the text
// form (docs/performance.md).
//
// A server that refuses a row says so only when the COPY ends, so the rows go
// in several COPYs of a few megabytes each, and one ends early when the server
// has sent anything (an error, or its connection's end): a refusal stops the
// load within one of them rather than after every record.
//
// The table is the one the SQL statements declare (sql_columns.h).  A table
// it creates is copied into with FREEZE (its rows need no later vacuum to be
// seen as committed) and carries the load mark as its comment.  Appending
// needs the table's columns to be the same names and to hold the values as
// they are: a number column wide enough, never one that would round them.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "field_table.h"
#include "postgresql.h"
#include "qawriter.h"
#include "sql_columns.h"
#include "words.h"
#include "writer.h"

#ifdef QAWRITER_HAVE_POSTGRESQL
#include <libpq-fe.h>
#include <poll.h>
#endif

namespace qawriter {

#ifdef QAWRITER_HAVE_POSTGRESQL

namespace {

// Data goes to the server in pieces small enough that the socket's buffer
// keeps the server busy while the next one is made.
constexpr size_t kCopyChunk = size_t{32} * 1024;
// The longest value the server takes (1 GB less its header).
constexpr size_t kLongestValue = (size_t{1} << 30) - 5;
// Two 32-bit keys name an advisory lock: qadump's own, then the table's hash.
constexpr int kLockClass = 0x71616475;  // "qadu"
// Base-10000 digits of a typed decimal: its text holds at most 102 characters.
constexpr size_t kMostGroups = 32;
// The bytes of the first COPY, and each further COPY twice its forerunner's:
// a refusal is heard at a COPY's end at the latest, so that what is sent after
// it is never more than what went before, and only a few COPYs wait on the
// server's end (each of them stops the stream while the server catches up).
constexpr uint64_t kFirstCopyBytes = uint64_t{8} << 20;
// 2000-01-01, from which the binary form counts days, as days from 1970-01-01.
constexpr int64_t kDaysTo2000 = 10957;

// The type OIDs of PostgreSQL's catalog that an appended table may have.
constexpr int kOidBigint = 20;
constexpr int kOidText = 25;
constexpr int kOidVarchar = 1043;
constexpr int kOidDate = 1082;
constexpr int kOidTime = 1083;
constexpr int kOidNumeric = 1700;

std::string StorageName(SqlStorage storage) {
    switch (storage) {
        case SqlStorage::kText: return "text";
        case SqlStorage::kBigint: return "bigint";
        case SqlStorage::kNumeric: return "numeric";
        case SqlStorage::kDate: return "date";
        case SqlStorage::kTime: return "time";
    }
    return "";
}

// --- Binary COPY -----------------------------------------------------------

// Big-endian integers of `bytes` bytes.
void PutInteger(std::string& out, uint64_t value, int bytes) {
    char buffer[8];
    for (int i = bytes - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    out.append(buffer, static_cast<size_t>(bytes));
}

void PutInt16(std::string& out, int value) { PutInteger(out, static_cast<uint64_t>(value), 2); }
void PutInt32(std::string& out, int64_t value) { PutInteger(out, static_cast<uint64_t>(value), 4); }
void PutInt64(std::string& out, int64_t value) { PutInteger(out, static_cast<uint64_t>(value), 8); }

// A whole number within 64 bits as int8.
void PutBigint(std::string& out, int64_t value) {
    PutInt32(out, 8);
    PutInt64(out, value);
}

// A decimal as numeric's base-10000 digits: weight, sign and display scale,
// exact (the server rounds nothing that fits the column's scale).  False for
// more digits than a typed decimal has.
bool PutNumeric(std::string& out, const qareader_data& data) {
    const std::string_view whole(data.integer_digits, data.integer_length);
    const std::string_view fraction(data.fraction_digits, static_cast<size_t>(data.scale));
    // The digits in groups of four from the point: the whole part padded on
    // the left, the fraction on the right.
    const size_t whole_groups = (whole.size() + 3) / 4;
    const size_t all_groups = whole_groups + (fraction.size() + 3) / 4;
    int groups[kMostGroups];
    if (all_groups > kMostGroups) return false;
    const size_t lead = whole_groups * 4 - whole.size();
    const auto digit = [&](size_t at) {  // in the padded digits
        if (at < lead) return 0;
        at -= lead;
        if (at < whole.size()) return whole[at] - '0';
        at -= whole.size();
        return at < fraction.size() ? fraction[at] - '0' : 0;
    };
    for (size_t group = 0; group < all_groups; ++group) {
        groups[group] = digit(4 * group) * 1000 + digit(4 * group + 1) * 100 +
                        digit(4 * group + 2) * 10 + digit(4 * group + 3);
    }
    int weight = static_cast<int>(whole_groups) - 1;
    size_t first = 0;
    while (first < all_groups && groups[first] == 0) {
        ++first;
        --weight;
    }
    size_t end = all_groups;
    while (end > first && groups[end - 1] == 0) --end;
    const size_t count = end - first;
    if (count == 0) weight = 0;
    const bool negative = (data.flags & QAREADER_DATA_NEGATIVE) != 0;
    PutInt32(out, static_cast<int64_t>(8 + 2 * count));
    PutInt16(out, static_cast<int>(count));
    PutInt16(out, weight);
    PutInt16(out, negative && count > 0 ? 0x4000 : 0x0000);
    PutInt16(out, static_cast<int>(fraction.size()));
    for (size_t i = first; i < end; ++i) PutInt16(out, groups[i]);
    return true;
}

// A date as days from 2000-01-01.
void PutDate(std::string& out, const qareader_data& data) {
    PutInt32(out, 4);
    PutInt32(out, int64_t{data.days} - kDaysTo2000);
}

// A time as microseconds from midnight.
void PutTime(std::string& out, const qareader_data& data) {
    PutInt32(out, 8);
    PutInt64(out, int64_t{data.minutes} * 60 * 1000000);
}

// --- The field table -------------------------------------------------------

// The field table's columns as PostgreSQL declares them: "decimals" holds a
// number or "as stored", so it is text.
const char* PostgresqlCellType(int cell_type) {
    switch (cell_type) {
        case QAWRITER_CELL_INTEGER: return "integer";
        case QAWRITER_CELL_FLAG: return "boolean";
        default: return "text";
    }
}

std::string FieldTableCreate(const std::string& table) {
    std::string create = "CREATE TABLE " + table + " (";
    for (int i = 0; i < QAWRITER_FIELD_TABLE_WIDTH; ++i) {
        int cell_type = 0;
        const char* name = qawriter_field_table_heading(i, &cell_type);
        create +=
            (i > 0 ? ", " : "") + QuotedIdentifier(name) + " " + PostgresqlCellType(cell_type);
    }
    return create + ")";
}

std::string FieldTableInsert(const std::string& table) {
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (int i = 0; i < QAWRITER_FIELD_TABLE_WIDTH; ++i) {
        insert += (i > 0 ? ", $" : "$") + std::to_string(i + 1);
    }
    return insert + ")";
}

// The field table's row of `column`, named `name` and declared `sql_type`, as
// text parameters (unset for NULL).
std::vector<std::optional<std::string>> FieldTableCells(const Column& column,
                                                        const std::string& name,
                                                        const std::string& sql_type,
                                                        const DisplaySettings& display) {
    std::vector<std::optional<std::string>> row;
    for (const FieldCell& cell : FieldTableRow(column, name, sql_type, display)) {
        switch (cell.kind) {
            case FieldCell::Kind::kNull: row.emplace_back(); break;
            case FieldCell::Kind::kText: row.emplace_back(cell.text); break;
            default: row.emplace_back(std::to_string(cell.integer)); break;
        }
    }
    return row;
}

// --- The context of a COPY error ------------------------------------------

// The line ("line 5") and column ("column Total") a COPY error names.
bool CopyContext(const char* context, uint64_t* line, std::string* rest) {
    if (context == nullptr) return false;
    const std::string text = context;
    const size_t at = text.find(", line ");
    if (text.compare(0, 5, "COPY ") != 0 || at == std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    *line = std::strtoull(text.c_str() + at + 7, &end, 10);
    if (errno != 0 || end == text.c_str() + at + 7) return false;
    *rest = end;
    return true;
}

class PostgresqlWriter : public RecordWriter {
public:
    PostgresqlWriter(const Settings& settings, const std::vector<Column>& columns,
                     const std::vector<ColumnProfile>& profiles)
        : settings_(settings), mode_(settings.values), columns_(columns), profiles_(profiles) {}

    bool Begin() override {
        Failure planned;
        if (!PlanSqlColumns(columns_, profiles_, mode_, Dialect::kPostgresql, &plan_, &planned)) {
            failure_ = planned;
            return false;
        }
        storage_ = plan_.storage;
        nul_.Reset(columns_.size());
        names_ = ServerTablesFor(settings_.table_name);
        if (!connection_.Open(settings_.conninfo, settings_.schema_name, &error_)) return false;
        table_ = QualifiedName(connection_.schema(), names_.table);
        fields_ = QualifiedName(connection_.schema(), names_.fields);
        return Run("BEGIN") &&
               Run("SELECT pg_catalog.pg_advisory_xact_lock($1, pg_catalog.hashtext($2))",
                   {std::to_string(kLockClass), table_}) &&
               PrepareTables() && StartRecords();
    }

    bool Accept(const Record& record) override {
        if (!copying_ && !StartCopy()) return false;
        ++records_;
        if (rows_ == 0) copy_first_record_ = record.number();
        ++rows_;
        record_ = record.number();
        PutInt16(buffer_, static_cast<int>(columns_.size()));
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!PutValue(record[columns_[i].field], record.data(columns_[i].field), i)) {
                return false;
            }
        }
        if (buffer_.size() < kCopyChunk) return true;
        if (!Send()) return false;
        // Ends this COPY, so as to hear the server, when it is long or the
        // server has said something.
        return (copy_bytes_ < copy_limit_ && !ServerSpoke()) || EndCopy();
    }

    bool Finish() override {
        if (copying_ && !EndCopy()) return false;
        if (created_ && !settings_.load_mark.empty() &&
            !Run("COMMENT ON TABLE " + table_ + " IS " +
                 connection_.Literal(settings_.load_mark))) {
            return false;
        }
        return Run("COMMIT");
    }

    Failure failure() const override {
        if (failure_.status != QAWRITER_OK) return failure_;
        return Failure{QAWRITER_ERROR_SERVER, error_, 0};
    }

    std::vector<FormatWarning> warnings() const override {
        std::vector<FormatWarning> lines = plan_.warnings;
        nul_.AddWarnings(columns_, &lines);
        return lines;
    }

    uint64_t bytes_sent() const override { return bytes_sent_; }

private:
    bool Run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {},
             std::vector<std::vector<std::optional<std::string>>>* rows = nullptr) {
        return connection_.Run(sql, parameters, &error_, rows);
    }

    // Makes the tables as --if-exists says, within the transaction.
    bool PrepareTables() {
        std::vector<std::vector<std::optional<std::string>>> rows;
        if (!Run("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                 "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname IN ($2, $3)",
                 {connection_.schema(), names_.table, names_.fields}, &rows)) {
            return false;
        }
        bool table_exists = false;
        bool fields_exist = false;
        for (const auto& row : rows) {
            table_exists = table_exists || row[0] == names_.table;
            fields_exist = fields_exist || row[0] == names_.fields;
        }
        switch (settings_.if_exists) {
            case QAWRITER_IF_EXISTS_FAIL:
                if (table_exists || fields_exist) {
                    error_ = (table_exists ? "the table" : "its field table " + fields_) +
                             " exists already (--if-exists replace or append)";
                    return false;
                }
                break;
            case QAWRITER_IF_EXISTS_REPLACE:
                if (!Run("DROP TABLE IF EXISTS " + table_ + ", " + fields_)) return false;
                break;
            default:
                if (table_exists && !AdoptColumns()) return false;
                break;
        }
        created_ = settings_.if_exists != QAWRITER_IF_EXISTS_APPEND || !table_exists;
        if (created_) {
            std::string create = "CREATE TABLE " + table_ + " (";
            for (size_t i = 0; i < columns_.size(); ++i) {
                create +=
                    (i > 0 ? ", " : "") + QuotedIdentifier(plan_.names[i]) + " " + plan_.types[i];
            }
            if (!Run(create + ")")) return false;
        }
        return settings_.if_exists == QAWRITER_IF_EXISTS_APPEND && fields_exist ? true
                                                                                : WriteFields();
    }

    // Appending: the table's columns must be ours, by name and in order, and
    // hold our values as they are.  Their types decide how values are sent.
    bool AdoptColumns() {
        std::vector<std::vector<std::optional<std::string>>> rows;
        if (!Run("SELECT a.attname, a.atttypid::pg_catalog.int8, a.atttypmod, "
                 "pg_catalog.format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
                 "WHERE a.attrelid = $1::pg_catalog.regclass AND a.attnum > 0 AND NOT "
                 "a.attisdropped ORDER BY a.attnum",
                 {table_}, &rows)) {
            return false;
        }
        std::string why;
        if (rows.size() != columns_.size()) {
            why = CountOf(rows.size(), "column", "columns") + " where the database has " +
                  Grouped(columns_.size());
        }
        for (size_t i = 0; why.empty() && i < rows.size(); ++i) why = AdoptColumn(i, rows[i]);
        if (why.empty()) return true;
        error_ = "the table exists with " + why +
                 ", so the records cannot be appended (--if-exists replace, or another --table)";
        return false;
    }

    // Why column `i` of the table (its name, type, type modifier and the
    // type's name) cannot hold the database's column `i`; empty when it can,
    // with how its values are sent.
    std::string AdoptColumn(size_t i, const std::vector<std::optional<std::string>>& row) {
        const std::string name = row[0].value_or("");
        const std::string column = "column " + QuotedIdentifier(name);
        if (name != plan_.names[i]) {
            return column + " where the database's field " + std::to_string(i + 1) + " is " +
                   QuotedIdentifier(plan_.names[i]);
        }
        const int oid = std::atoi(row[1].value_or("0").c_str());
        const int typmod = std::atoi(row[2].value_or("-1").c_str());
        const std::string typed = column + " of type " + row[3].value_or("?");
        const SqlStorage ours = plan_.storage[i];
        std::string cannot =
            typed + ", which cannot hold this database's " + StorageName(ours) + " values";
        switch (oid) {
            case kOidText:
            case kOidVarchar: storage_[i] = SqlStorage::kText; return "";
            case kOidBigint: return ours == SqlStorage::kBigint ? "" : cannot;
            case kOidDate: return ours == SqlStorage::kDate ? "" : cannot;
            case kOidTime: return ours == SqlStorage::kTime ? "" : cannot;
            case kOidNumeric: break;
            default: return typed + ", which qadump does not write";
        }
        if (ours != SqlStorage::kBigint && ours != SqlStorage::kNumeric) return cannot;
        // NUMERIC(p,s) keeps its type modifier as ((p << 16) | s) + 4.
        const ColumnProfile profile = i < profiles_.size() ? profiles_[i] : ColumnProfile{};
        if (typmod >= 4) {
            const int precision = ((typmod - 4) >> 16) & 0xFFFF;
            const int scale = (typmod - 4) & 0xFFFF;
            if (profile.scale > scale || profile.integer_digits > precision - scale) {
                return typed + ", which would round or refuse this database's values (" +
                       CountOf(static_cast<uint64_t>(profile.integer_digits), "digit", "digits") +
                       " before the point, " + std::to_string(profile.scale) + " after it)";
            }
        }
        storage_[i] = SqlStorage::kNumeric;
        return "";
    }

    bool WriteFields() {
        if (!Run(FieldTableCreate(fields_))) return false;
        const std::string insert = FieldTableInsert(fields_);
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!Run(insert, FieldTableCells(columns_[i], plan_.names[i], plan_.types[i],
                                             settings_.display))) {
                return false;
            }
        }
        return true;
    }

    // The first COPY starts within Begin, so that a table that takes none
    // fails there; the others with their first record.
    bool StartRecords() { return StartCopy(); }

    bool StartCopy() {
        std::string options = "FORMAT binary";
        if (created_) options += ", FREEZE";
        PGresult* result =
            PQexec(connection_.get(), ("COPY " + table_ + " FROM STDIN (" + options + ")").c_str());
        const bool started = PQresultStatus(result) == PGRES_COPY_IN;
        if (!started) error_ = "PostgreSQL: " + connection_.ErrorText(result);
        PQclear(result);
        if (!started) return false;
        buffer_.assign("PGCOPY\n\377\r\n\0", 11);
        PutInt32(buffer_, 0);  // flags
        PutInt32(buffer_, 0);  // no header extension
        copying_ = true;
        rows_ = 0;
        copy_bytes_ = 0;
        return true;
    }

    // Whether the server has sent anything since: during a COPY it sends
    // nothing but notices unless it has failed or gone.
    bool ServerSpoke() const {
        pollfd polled{PQsocket(connection_.get()), POLLIN, 0};
        return polled.fd < 0 || poll(&polled, 1, 0) != 0;
    }

    bool PutValue(const qareader_value_parts& value, const qareader_data& data, size_t column) {
        if (IsNull(value)) {
            PutInt32(buffer_, -1);
            return true;
        }
        const SqlStorage storage = storage_[column];
        if (storage == SqlStorage::kText) {
            const std::string_view text = nul_.Clean(ShownText(value, mode_), column, record_);
            if (text.size() > kLongestValue) {
                return Fail(column, "a value of " + Grouped(text.size()) +
                                        " bytes, more than PostgreSQL holds in one value");
            }
            PutInt32(buffer_, static_cast<int64_t>(text.size()));
            buffer_.append(text);
            return true;
        }
        // The first reading found every value of this column typed.
        const int expected = storage == SqlStorage::kDate   ? QAREADER_TYPE_DATE
                             : storage == SqlStorage::kTime ? QAREADER_TYPE_TIME
                                                            : QAREADER_TYPE_DECIMAL;
        bool put = value.type == expected && data.type == expected;
        if (put) {
            switch (storage) {
                case SqlStorage::kBigint:
                    put = (data.flags & QAREADER_DATA_INT64) != 0;
                    if (put) PutBigint(buffer_, data.int64);
                    break;
                case SqlStorage::kNumeric: put = PutNumeric(buffer_, data); break;
                case SqlStorage::kDate: PutDate(buffer_, data); break;
                case SqlStorage::kTime: PutTime(buffer_, data); break;
                case SqlStorage::kText: break;
            }
        }
        return put || Fail(column,
                           "a value that its first reading did not find (the database "
                           "changed while it was read)");
    }

    bool Fail(size_t column, const std::string& what) {
        error_ =
            "record " + Grouped(record_) + ", field \"" + columns_[column].name + "\": " + what;
        return false;
    }

    bool Send() {
        if (buffer_.empty()) return true;
        const int sent =
            PQputCopyData(connection_.get(), buffer_.data(), static_cast<int>(buffer_.size()));
        bytes_sent_ += buffer_.size();
        copy_bytes_ += buffer_.size();
        buffer_.clear();
        if (sent == 1) return true;
        uint64_t copied = 0;
        copying_ = false;
        EndCopy(&copied, false);
        return false;
    }

    // Ends the COPY under way: every row it was sent taken, or the server's error.
    bool EndCopy() {
        PutInt16(buffer_, -1);  // the end of the rows
        uint64_t copied = 0;
        if (!Send()) return false;
        copying_ = false;
        if (!EndCopy(&copied, true)) return false;
        if (copied != rows_) {
            error_ = "PostgreSQL took " + CountOf(copied_ + copied, "record", "records") +
                     " of the " + Grouped(copied_ + rows_) + " sent";
            return false;
        }
        copied_ += copied;
        if (copy_bytes_ >= copy_limit_) copy_limit_ *= 2;
        return true;
    }

    // Ends the COPY (`complete`, or cut short after a failed send) and takes
    // its result: the rows copied, or the server's error.
    bool EndCopy(uint64_t* copied, bool complete) {
        PGconn* connection = connection_.get();
        bool ok = PQputCopyEnd(connection, complete ? nullptr : "qadump stopped") == 1 && complete;
        const std::string fallback = ok ? "" : connection_.ErrorText(nullptr);
        bool described = false;
        while (PGresult* result = PQgetResult(connection)) {
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_COMMAND_OK) {
                *copied = std::strtoull(PQcmdTuples(result), nullptr, 10);
            } else {
                ok = false;
                if (!described && status != PGRES_COPY_IN) {
                    DescribeCopyError(result);
                    described = true;
                }
            }
            PQclear(result);
            if (status == PGRES_COPY_IN) break;  // the end was not sent: nothing else comes
        }
        if (!ok && !described) error_ = "PostgreSQL: " + fallback;
        return ok;
    }

    // The server's error, with the record and field when it names a line.
    void DescribeCopyError(const PGresult* result) {
        std::string where;
        uint64_t line = 0;
        std::string rest;
        if (CopyContext(PQresultErrorField(result, PG_DIAG_CONTEXT), &line, &rest)) {
            where = "record " + Grouped(copy_first_record_ + line - 1);
            // ", column NAME: ..." with NAME as the server keeps it.
            size_t best = columns_.size();
            for (size_t i = 0; i < columns_.size(); ++i) {
                const std::string prefix = ", column " + plan_.names[i];
                if (rest.compare(0, prefix.size(), prefix) == 0 &&
                    (rest.size() == prefix.size() || rest[prefix.size()] == ':') &&
                    (best == columns_.size() || plan_.names[i].size() > plan_.names[best].size())) {
                    best = i;
                }
            }
            if (best < columns_.size()) where += ", field \"" + columns_[best].name + "\"";
            where += ": ";
        }
        error_ = where + "PostgreSQL: " + connection_.ErrorText(result);
    }

    Settings settings_;
    ValueMode mode_;
    std::vector<Column> columns_;
    const std::vector<ColumnProfile>& profiles_;
    SqlColumnPlan plan_;
    std::vector<SqlStorage> storage_;  // how each column's values are sent
    ServerTableNames names_;
    std::string table_;   // "schema"."table"
    std::string fields_;  // "schema"."table_fields"
    PostgresqlConnection connection_;
    bool created_ = false;
    std::string buffer_;
    uint64_t records_ = 0;                   // records taken
    uint64_t record_ = 0;                    // the number of the record being sent
    bool copying_ = false;                   // a COPY is under way
    uint64_t rows_ = 0;                      // rows sent in it
    uint64_t copy_first_record_ = 0;         // the number of its first record
    uint64_t copy_bytes_ = 0;                // bytes sent in it
    uint64_t copy_limit_ = kFirstCopyBytes;  // the bytes after which it ends
    uint64_t copied_ = 0;                    // rows the COPYs before it took
    uint64_t bytes_sent_ = 0;
    NulReplacement nul_;
    Failure failure_;
    std::string error_;
};

}  // namespace

bool PostgresqlAvailable() { return true; }

std::unique_ptr<RecordWriter> MakePostgresqlWriter(const Settings& settings,
                                                   const std::vector<Column>& columns,
                                                   const std::vector<ColumnProfile>& profiles) {
    return std::make_unique<PostgresqlWriter>(settings, columns, profiles);
}

#else

bool PostgresqlAvailable() { return false; }

std::unique_ptr<RecordWriter> MakePostgresqlWriter(const Settings& /*settings*/,
                                                   const std::vector<Column>& /*columns*/,
                                                   const std::vector<ColumnProfile>& /*profiles*/) {
    return nullptr;
}

#endif

}  // namespace qawriter
