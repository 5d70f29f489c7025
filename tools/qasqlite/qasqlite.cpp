// qasqlite.cpp -- Q&A Database files queried in place, as SQLite virtual tables
//
//   .load libqasqlite
//   CREATE VIRTUAL TABLE orders USING qa('orders.dtf');
//   CREATE VIRTUAL TABLE shown USING qa('orders.dtf', values=display, encoding=CP850);
//   SELECT "Order no", Total FROM orders WHERE rowid = 12;
//
// The table's columns are named and declared as `qadump -f sqlite` names and
// types them, and hold the same SQLite values; the rowid is the record number.
// The file is only read: each cursor opens it with the reader and makes only
// the values of the columns the query uses (none for count(*)).  The table
// keeps the reader's saved position before every 256th record as records are
// read or passed over, so that a rowid, a range of rowids or an OFFSET starts
// at the nearest saved position and passes over the records before the first
// one wanted without making their values.  Damage is logged through
// sqlite3_log as a warning; strict=1 fails the query instead, at the damage
// the reader looks for: in the values of the columns used, in each record's
// value table and in the chain (a record passed over for a rowid or an
// OFFSET is not looked at).
#include <sqlite3ext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qareader.h"
#include "qawriter.h"

SQLITE_EXTENSION_INIT1

namespace {

constexpr uint64_t kCheckpointEvery = 256;
constexpr uint64_t kNoLast = UINT64_MAX;

struct Settings {
    std::string path;
    int values = QAWRITER_VALUES_TYPED;  // a qawriter_values
    std::string encoding = "CP437";
    bool strict = false;
};

// A column as the export declares it: its field's kind and decimals, and
// whether the declared type is INTEGER, or INTEGER or REAL.
struct ColumnType {
    int kind = QAREADER_KIND_TEXT;
    int decimals = 0;
    bool integer = false;
    bool numeric = false;
};

// SQL text for an identifier: in double quotes, inner quotes doubled.
std::string QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

struct Table : sqlite3_vtab {
    Settings settings;
    std::string name;
    std::vector<ColumnType> types;
    // checkpoints[k]: the position before record k * kCheckpointEvery + 1.
    std::vector<qareader_position> checkpoints;
    uint64_t file_size = 0;
    uint64_t records = kNoLast;  // kNoLast: not known
    bool damage_logged = false;
};

struct Cursor : sqlite3_vtab_cursor {
    qareader_database* database = nullptr;
    std::vector<unsigned char> made;  // the columns whose values are made
    bool made_all = true;
    uint64_t rowid = 0;  // the record just read
    uint64_t last = kNoLast;
    bool eof = true;
};

Table* TableOf(sqlite3_vtab* vtab) { return static_cast<Table*>(vtab); }
Cursor* CursorOf(sqlite3_vtab_cursor* cursor) { return static_cast<Cursor*>(cursor); }
Table* TableOf(Cursor* cursor) { return TableOf(cursor->pVtab); }

void SetError(sqlite3_vtab* vtab, const std::string& text) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text.c_str());
}

// An argument as CREATE VIRTUAL TABLE passes it: quotes taken off.
std::string Unquoted(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front()) {
        const char quote = text.front();
        std::string inner;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            inner += text[i];
            if (text[i] == quote && text[i + 1] == quote) ++i;
        }
        return inner;
    }
    return text;
}

bool ParseArguments(int argc, const char* const* argv, Settings* settings, std::string* error) {
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        std::string key = equals == std::string::npos ? "" : Unquoted(argument.substr(0, equals));
        const bool option = key == "values" || key == "encoding" || key == "strict";
        if (!option) {
            if (!settings->path.empty()) {
                *error = "qa: \"" + Unquoted(argument) +
                         "\": one database file, then options values=typed|display, "
                         "encoding=NAME, strict=0|1";
                return false;
            }
            settings->path = Unquoted(argument);
            continue;
        }
        const std::string value = Unquoted(argument.substr(equals + 1));
        if (key == "values" && (value == "typed" || value == "display")) {
            settings->values = value == "typed" ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY;
        } else if (key == "encoding" && !value.empty()) {
            settings->encoding = value;
        } else if (key == "strict" && (value == "0" || value == "1")) {
            settings->strict = value == "1";
        } else {
            error->assign("qa: ").append(key).append("=").append(value).append(": ").append(
                key == "values"     ? "values are typed or display"
                : key == "encoding" ? "the code page name is empty"
                                    : "strict is 0 or 1");
            return false;
        }
    }
    if (settings->path.empty()) {
        *error = "qa: no database file given: CREATE VIRTUAL TABLE t USING qa('file.dtf')";
        return false;
    }
    return true;
}

int Open(const Settings& settings, qareader_database** database, std::string* error) {
    qareader_options options;
    qareader_options_init(&options);
    options.encoding = settings.encoding.c_str();
    options.strict = settings.strict ? 1 : 0;
    options.display_only = settings.values == QAWRITER_VALUES_DISPLAY ? 1 : 0;
    qareader_error details{};
    const int status = qareader_open_path(settings.path.c_str(), &options, database, &details);
    if (status != QAREADER_OK) *error = "qa: " + settings.path + ": " + details.message;
    return status;
}

// The positions of the whole file, found once by passing over every record
// (the chain of blocks alone: some 20 ms for a million records of 250 bytes),
// so that the first query for a rowid or an OFFSET starts near it.  Stops at
// the first failure: the query that reads there meets it.
void KeepAllCheckpoints(Table* table, qareader_database* database) {
    for (;;) {
        uint64_t skipped = 0;
        const int status = qareader_skip(database, kCheckpointEvery, &skipped);
        if (status == QAREADER_END) {
            table->records = qareader_record_index(database);
            return;
        }
        if (status != QAREADER_OK) return;
        qareader_position position{};
        if (qareader_tell(database, &position) != QAREADER_OK) return;
        table->checkpoints.push_back(position);
    }
}

int Connect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** vtab,
            char** error_out) {
    std::string error;
    Settings settings;
    if (!ParseArguments(argc, argv, &settings, &error)) {
        *error_out = sqlite3_mprintf("%s", error.c_str());
        return SQLITE_ERROR;
    }
    qareader_database* database = nullptr;
    if (Open(settings, &database, &error) != QAREADER_OK) {
        *error_out = sqlite3_mprintf("%s", error.c_str());
        return SQLITE_ERROR;
    }
    auto* table = new Table();
    table->settings = settings;
    table->name = argv[2];
    table->file_size = qareader_file_size(database);
    std::string create = "CREATE TABLE x(";
    const int fields = qareader_field_count(database);
    for (int i = 0; i < fields; ++i) {
        ColumnType type;
        type.kind = qareader_field_kind(database, i);
        type.decimals = qareader_field_decimals(database, i);
        const std::string declared =
            qawriter_sqlite_type(type.kind, type.decimals, settings.values);
        type.integer = declared == "INTEGER";
        type.numeric = declared != "TEXT";
        create += (i > 0 ? ", " : "") + QuotedName(qareader_field_column_name(database, i)) + " " +
                  declared;
        table->types.push_back(type);
    }
    create += ")";
    qareader_position start{};
    qareader_tell(database, &start);
    table->checkpoints.push_back(start);
    KeepAllCheckpoints(table, database);
    qareader_close(database);
    if (fields == 0) {
        delete table;
        *error_out = sqlite3_mprintf("qa: %s: the database has no fields", settings.path.c_str());
        return SQLITE_ERROR;
    }
    const int declared = sqlite3_declare_vtab(db, create.c_str());
    if (declared != SQLITE_OK) {
        *error_out = sqlite3_mprintf("qa: %s: %d fields cannot be one SQLite table (%s)",
                                     settings.path.c_str(), fields, sqlite3_errmsg(db));
        delete table;
        return declared;
    }
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    *vtab = table;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
    delete TableOf(vtab);
    return SQLITE_OK;
}

// The plan's constraints, as bits of idxNum; their values come in this order.
enum Plan {
    kRowidEquals = 1,
    kRowidAtLeast = 2,
    kRowidAbove = 4,
    kRowidAtMost = 8,
    kRowidBelow = 16,
    kLimit = 32,
    kOffset = 64,
};

int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const int order[] = {kRowidEquals, kRowidAtLeast, kRowidAbove, kRowidAtMost, kRowidBelow,
                         kLimit, kOffset};
    int chosen[7] = {-1, -1, -1, -1, -1, -1, -1};
    bool others = false;  // constraints the table leaves to SQLite
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        int plan = 0;
        if (constraint.usable && constraint.iColumn == -1) {
            switch (constraint.op) {
                case SQLITE_INDEX_CONSTRAINT_EQ: plan = kRowidEquals; break;
                case SQLITE_INDEX_CONSTRAINT_GE: plan = kRowidAtLeast; break;
                case SQLITE_INDEX_CONSTRAINT_GT: plan = kRowidAbove; break;
                case SQLITE_INDEX_CONSTRAINT_LE: plan = kRowidAtMost; break;
                case SQLITE_INDEX_CONSTRAINT_LT: plan = kRowidBelow; break;
                default: break;
            }
        } else if (constraint.usable && constraint.op == SQLITE_INDEX_CONSTRAINT_LIMIT) {
            plan = kLimit;
        } else if (constraint.usable && constraint.op == SQLITE_INDEX_CONSTRAINT_OFFSET) {
            plan = kOffset;
        }
        if (plan == 0) {
            others = true;
            continue;
        }
        const int slot = static_cast<int>(std::find(order, order + 7, plan) - order);
        if (chosen[slot] < 0) chosen[slot] = i;
    }
    // Records come in rowid order: an ORDER BY rowid is already met.
    bool ordered = info->nOrderBy == 0;
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) {
        info->orderByConsumed = 1;
        ordered = true;
    }
    // LIMIT and OFFSET count the rows the table returns: only when SQLite
    // itself drops none of them and sorts none.
    if (others || !ordered) chosen[5] = chosen[6] = -1;
    int plan = 0;
    int argument = 0;
    for (int slot = 0; slot < 7; ++slot) {
        if (chosen[slot] < 0) continue;
        plan |= order[slot];
        info->aConstraintUsage[chosen[slot]].argvIndex = ++argument;
        info->aConstraintUsage[chosen[slot]].omit = order[slot] != kLimit;
    }
    info->idxNum = plan;
    // The columns used, for xFilter: bit 63 stands for the 64th and every one after it.
    info->idxStr = sqlite3_mprintf("%016llx", static_cast<unsigned long long>(info->colUsed));
    info->needToFreeIdxStr = 1;
    const Table* table = TableOf(vtab);
    const double records = std::max<double>(
        1.0,
        static_cast<double>(table->records != kNoLast ? table->records : table->file_size / 64));
    if (plan & kRowidEquals) {
        info->estimatedCost = 10;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (plan & (kRowidAtLeast | kRowidAbove | kRowidAtMost | kRowidBelow | kOffset)) {
        info->estimatedCost = records / 4;
        info->estimatedRows = static_cast<sqlite3_int64>(records / 4);
    } else {
        info->estimatedCost = records;
        info->estimatedRows = static_cast<sqlite3_int64>(records);
    }
    return SQLITE_OK;
}

int OpenCursor(sqlite3_vtab* vtab, sqlite3_vtab_cursor** cursor_out) {
    Table* table = TableOf(vtab);
    auto* cursor = new Cursor();
    std::string error;
    if (Open(table->settings, &cursor->database, &error) != QAREADER_OK) {
        delete cursor;
        SetError(vtab, error);
        return SQLITE_ERROR;
    }
    *cursor_out = cursor;
    return SQLITE_OK;
}

// Damage once a table, as a warning in SQLite's log.
void LogDamage(Table* table, const qareader_database* database) {
    if (table->damage_logged) return;
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        const uint64_t count = qareader_damage_count(database, kind);
        if (count == 0) continue;
        table->damage_logged = true;
        char words[512];
        qawriter_damage_text(database, kind, words, sizeof words);
        sqlite3_log(SQLITE_WARNING, "qa: %s: %s", table->settings.path.c_str(), words);
    }
}

int CloseCursor(sqlite3_vtab_cursor* cursor_base) {
    Cursor* cursor = CursorOf(cursor_base);
    LogDamage(TableOf(cursor), cursor->database);
    qareader_close(cursor->database);
    delete cursor;
    return SQLITE_OK;
}

// Keeps the position before the record read next when it starts a new
// stretch of records.
void KeepCheckpoint(Cursor* cursor) {
    Table* table = TableOf(cursor);
    const uint64_t before = qareader_record_index(cursor->database);
    if (before % kCheckpointEvery == 0 && before / kCheckpointEvery == table->checkpoints.size()) {
        qareader_position position{};
        if (qareader_tell(cursor->database, &position) == QAREADER_OK) {
            table->checkpoints.push_back(position);
        }
    }
}

// A reading that did not give a record: the end, or a failure in words.
int Ended(Cursor* cursor, int status) {
    Table* table = TableOf(cursor);
    cursor->eof = true;
    LogDamage(table, cursor->database);
    if (status == QAREADER_END) return SQLITE_OK;
    std::string text = std::string("qa: ") + table->settings.path + ": " +
                       qareader_status_text(status);
    const char* message = qareader_error_message(cursor->database);
    if (message != nullptr && *message != '\0') text += std::string(": ") + message;
    SetError(table, text);
    return SQLITE_ERROR;
}

// Reads the next record.
int ReadNext(Cursor* cursor) {
    KeepCheckpoint(cursor);
    const int status = qareader_next(cursor->database);
    if (status == QAREADER_OK) {
        cursor->rowid = qareader_record_index(cursor->database);
        return SQLITE_OK;
    }
    return Ended(cursor, status);
}

// From the nearest saved position at or before record `first`, passes over
// the records before it, keeping the positions it passes.  SQLITE_OK with the
// cursor before `first`, or at its end.
int PassTo(Cursor* cursor, uint64_t first) {
    Table* table = TableOf(cursor);
    const uint64_t stretch =
        std::min<uint64_t>((first - 1) / kCheckpointEvery, table->checkpoints.size() - 1);
    if (qareader_seek(cursor->database, &table->checkpoints[stretch]) != QAREADER_OK) {
        SetError(table, "qa: " + table->settings.path + ": cannot go back in the file");
        return SQLITE_ERROR;
    }
    cursor->eof = false;
    uint64_t before = qareader_record_index(cursor->database);
    while (before < first - 1) {
        KeepCheckpoint(cursor);
        const uint64_t stop =
            std::min(first - 1, (before / kCheckpointEvery + 1) * kCheckpointEvery);
        uint64_t skipped = 0;
        const int status = qareader_skip(cursor->database, stop - before, &skipped);
        before += skipped;
        if (status != QAREADER_OK) return Ended(cursor, status);
    }
    return SQLITE_OK;
}

// The columns whose values the plan's query uses, from xBestIndex's colUsed.
void ChooseColumns(Cursor* cursor, const char* used_text) {
    const size_t columns = TableOf(cursor)->types.size();
    const uint64_t used =
        used_text != nullptr ? std::strtoull(used_text, nullptr, 16) : ~uint64_t{0};
    std::vector<unsigned char> made(columns, 0);
    for (size_t k = 0; k < columns; ++k) made[k] = (used >> std::min<size_t>(k, 63)) & 1;
    const bool all = std::find(made.begin(), made.end(), 0) == made.end();
    if (all == cursor->made_all && (all || made == cursor->made)) return;
    cursor->made = std::move(made);
    cursor->made_all = all;
    qareader_choose_fields(cursor->database, all ? nullptr : cursor->made.data(),
                           static_cast<int>(columns));
}

// A rowid bound as a whole number of records, rounded the way the bound asks.
uint64_t Bound(sqlite3_value* value, bool up) {
    const double number = sqlite3_value_double(value);
    if (std::isnan(number) || number <= 0) return 0;
    const double whole = up ? std::ceil(number) : std::floor(number);
    return whole >= 9.0e18 ? kNoLast - 1 : static_cast<uint64_t>(whole);
}

int Filter(sqlite3_vtab_cursor* cursor_base, int plan, const char* used, int argc,
           sqlite3_value** argv) {
    Cursor* cursor = CursorOf(cursor_base);
    ChooseColumns(cursor, used);
    uint64_t first = 1;
    uint64_t last = kNoLast;
    int argument = 0;
    auto next_value = [&]() { return argument < argc ? argv[argument++] : nullptr; };
    if (plan & kRowidEquals) {
        sqlite3_value* value = next_value();
        const int type = sqlite3_value_numeric_type(value);
        const double number = sqlite3_value_double(value);
        if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && number >= 1 &&
            number == std::floor(number) && number < 9.0e18) {
            first = last = static_cast<uint64_t>(number);
        } else {
            first = 1;
            last = 0;  // no record has it
        }
    }
    if (plan & kRowidAtLeast) first = std::max(first, Bound(next_value(), true));
    if (plan & kRowidAbove) first = std::max(first, Bound(next_value(), false) + 1);
    if (plan & kRowidAtMost) last = std::min(last, Bound(next_value(), false));
    if (plan & kRowidBelow) {
        const uint64_t below = Bound(next_value(), true);
        last = std::min(last, below == 0 ? 0 : below - 1);
    }
    int64_t limit = -1;
    if (plan & kLimit) limit = sqlite3_value_int64(next_value());
    if (plan & kOffset) {
        const int64_t offset = sqlite3_value_int64(next_value());
        if (offset > 0) first += static_cast<uint64_t>(offset);
    }
    if (limit >= 0) {
        last = limit == 0 ? 0 : std::min(last, first + static_cast<uint64_t>(limit) - 1);
    }
    first = std::max<uint64_t>(first, 1);
    cursor->last = last;
    cursor->eof = first > last;
    if (cursor->eof) return SQLITE_OK;
    if (PassTo(cursor, first) != SQLITE_OK) return SQLITE_ERROR;
    if (cursor->eof) return SQLITE_OK;
    if (ReadNext(cursor) != SQLITE_OK) return SQLITE_ERROR;
    if (!cursor->eof && cursor->rowid > last) cursor->eof = true;
    return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor_base) {
    Cursor* cursor = CursorOf(cursor_base);
    if (cursor->rowid >= cursor->last) {
        cursor->eof = true;
        return SQLITE_OK;
    }
    return ReadNext(cursor);
}

int Eof(sqlite3_vtab_cursor* cursor) { return CursorOf(cursor)->eof ? 1 : 0; }

int ColumnValue(sqlite3_vtab_cursor* cursor_base, sqlite3_context* context, int index) {
    Cursor* cursor = CursorOf(cursor_base);
    Table* table = TableOf(cursor);
    if (!cursor->made_all && !cursor->made[static_cast<size_t>(index)]) {
        // A column the plan did not name after all: the record again, whole.
        const uint64_t rowid = cursor->rowid;
        cursor->made_all = true;
        qareader_choose_fields(cursor->database, nullptr, 0);
        if (PassTo(cursor, rowid) != SQLITE_OK || cursor->eof || ReadNext(cursor) != SQLITE_OK ||
            cursor->eof || cursor->rowid != rowid) {
            if (table->zErrMsg == nullptr)
                SetError(table, "qa: " + table->settings.path + ": cannot read record " +
                                    std::to_string(rowid) + " again");
            return SQLITE_ERROR;
        }
    }
    qareader_value_parts parts{};
    if (qareader_value(cursor->database, index, &parts) != QAREADER_OK) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    const ColumnType& type = table->types[static_cast<size_t>(index)];
    qareader_data data;
    qareader_value_data(cursor->database, index, &data, sizeof data);
    qawriter_sqlite_value cell;
    qawriter_sqlite_value_of_data(&parts, &data, type.kind, type.decimals, table->settings.values,
                                  &cell);
    // What the export's column affinity makes of the value when it is stored:
    // a REAL column holds a whole number as a real, an INTEGER column a real
    // that is a whole number as an integer.
    if (type.numeric && !type.integer && cell.storage == QAWRITER_SQLITE_INTEGER) {
        cell.storage = QAWRITER_SQLITE_REAL;
        cell.real = static_cast<double>(cell.integer);
    } else if (type.integer && cell.storage == QAWRITER_SQLITE_REAL &&
               cell.real == std::floor(cell.real) && std::fabs(cell.real) < 9.2e18) {
        cell.storage = QAWRITER_SQLITE_INTEGER;
        cell.integer = static_cast<int64_t>(cell.real);
    }
    switch (cell.storage) {
        case QAWRITER_SQLITE_INTEGER: sqlite3_result_int64(context, cell.integer); break;
        case QAWRITER_SQLITE_REAL: sqlite3_result_double(context, cell.real); break;
        case QAWRITER_SQLITE_TEXT:
            sqlite3_result_text64(context, cell.bytes, cell.size, SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case QAWRITER_SQLITE_BLOB:
            sqlite3_result_blob64(context, cell.bytes, cell.size, SQLITE_TRANSIENT);
            break;
        default: sqlite3_result_null(context); break;
    }
    return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    *rowid = static_cast<sqlite3_int64>(CursorOf(cursor)->rowid);
    return SQLITE_OK;
}

int Update(sqlite3_vtab* vtab, int, sqlite3_value**, sqlite3_int64*) {
    Table* table = TableOf(vtab);
    SetError(vtab, "qa: " + table->name + " is read-only: it reads " + table->settings.path +
                       " in place (export it with qadump -f sqlite to change it)");
    return SQLITE_READONLY;
}

sqlite3_module Module() {
    sqlite3_module module{};
    module.iVersion = 0;
    module.xCreate = Connect;
    module.xConnect = Connect;
    module.xBestIndex = BestIndex;
    module.xDisconnect = Disconnect;
    module.xDestroy = Disconnect;
    module.xOpen = OpenCursor;
    module.xClose = CloseCursor;
    module.xFilter = Filter;
    module.xNext = Next;
    module.xEof = Eof;
    module.xColumn = ColumnValue;
    module.xRowid = Rowid;
    module.xUpdate = Update;
    return module;
}

const sqlite3_module kModule = Module();

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_qasqlite_init(
    sqlite3* db, char**, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    return sqlite3_create_module_v2(db, "qa", &kModule, nullptr, nullptr);
}
