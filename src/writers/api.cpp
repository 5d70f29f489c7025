// api.cpp -- the C interface: writers, their outputs and warnings, and the texts hosts share
//
// Every entry point catches what the C++ inside can throw (a shortage of
// memory), so that no exception crosses into the host: it becomes
// QAWRITER_ERROR_NO_MEMORY on the writer, which then takes no more records.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "display_settings.h"
#include "field_table.h"
#include "json.h"
#include "output_stream.h"
#include "qawriter.h"
#include "sqlite_value.h"
#include "utf8.h"
#include "value_data.h"
#include "warnings.h"
#include "words.h"
#include "writer.h"
#include "writer_object.h"

namespace {

using qawriter::Failure;
using qawriter::Guarded;
using qawriter::NeedsFile;
using qawriter::NotAStream;
using qawriter::Writable;

using qawriter::CopyText;
using qawriter::NoMemory;

// Only QAWRITER_VALUES_TYPED gives the typed mode; every other number gives display. qawriter_new
// has already refused other numbers when it comes here, but qawriter_sqlite_type and
// qawriter_sqlite_value_of_data pass the host's number on unchecked, so there an unknown one reads
// as display.
qawriter::ValueMode ModeOf(int values) {
    return values == QAWRITER_VALUES_TYPED ? qawriter::ValueMode::kTyped
                                           : qawriter::ValueMode::kDisplay;
}

// Turns the C struct a host filled into the settings the text makers take. A host may leave
// currency_symbol null, which counts as no symbol, and each int flag is true for anything but 0.
qawriter::DisplaySettings SettingsOf(const qawriter_display& display) {
    qawriter::DisplaySettings settings;
    settings.known = display.known != 0;
    settings.layout = display.layout;
    settings.version = display.version;
    settings.date_format = display.date_format;
    settings.time_format = display.time_format;
    settings.currency_symbol = display.currency_symbol != nullptr ? display.currency_symbol : "";
    settings.currency_placement = display.currency_placement;
    settings.currency_blank = display.currency_blank != 0;
    settings.decimal_comma = display.decimal_comma != 0;
    settings.money_decimals = display.money_decimals;
    return settings;
}

// The caller must have checked that name is not null and field is not negative: the cast to size_t
// would turn -1 into a huge index. qawriter_new and qawriter_field_table_row make that check
// first. A column without a stored name takes its shown name, and the display starts as NoDisplay
// until TakeDisplay finds a better one.
qawriter::Column ColumnOf(const qawriter_column& column) {
    qawriter::Column made;
    made.name = column.name;
    made.stored_name = column.stored_name != nullptr ? column.stored_name : column.name;
    made.field = static_cast<size_t>(column.field);
    made.kind = column.kind;
    made.decimals = column.decimals;
    made.grouping = column.grouping != 0;
    made.style = static_cast<uint32_t>(column.style);
    made.display = qawriter::NoDisplay(made.kind, made.decimals, made.grouping);
    return made;
}

// The reader's display of `column`'s field in `database`, under the column's
// decimals and grouping; none for a field of another kind than the column's.
void TakeDisplay(const qareader_database* database, qawriter::Column* column) {
    // A field the reader cannot describe, or one whose kind differs from the column's, leaves the
    // display ColumnOf set. A host may describe a column by hand, so its kind need not match the
    // field it names.
    qareader_display display{};
    if (qareader_field_display(database, static_cast<int>(column->field), &display,
                               sizeof display) != QAREADER_OK ||
        display.kind != column->kind) {
        return;
    }
    // The column's own decimals and grouping win over the reader's, so a host that changed them in
    // its qawriter_column gets values shown its way.
    display.decimals = column->decimals;
    display.grouping = column->grouping ? 1 : 0;
    column->display = display;
}

// A range test, so it holds only while the format constants run without gaps from
// QAWRITER_FORMAT_TABLE to QAWRITER_FORMAT_POSTGRESQL. A format added behind the last one needs
// the upper bound moved.
bool IsFormat(int format) {
    return format >= QAWRITER_FORMAT_TABLE && format <= QAWRITER_FORMAT_POSTGRESQL;
}

// The options' size before 1.2 added the SQL and PostgreSQL options.
constexpr size_t kOptionsSize11 = offsetof(qawriter_options, dialect);

// The size of this version's options, of 1.1's, or of a later version's.
bool KnownOptionsSize(uint32_t size) {
    // Sizes are matched exactly below the current one: a size between 1.1's and this version's is
    // refused, as is anything smaller than 1.1's. A larger size passes, and OptionsOf then ignores
    // the members it does not know.
    return size == kOptionsSize11 || size >= sizeof(qawriter_options);
}

// The options as this version knows them: those of a smaller struct_size with
// the later ones at their defaults.
qawriter_options OptionsOf(const qawriter_options& given) {
    // The size must have passed KnownOptionsSize. The defaults go in first and the host's bytes
    // over them, so the members a 1.1 host does not have keep their defaults; the other way round
    // would wipe what the host set. The copy stops at the smaller of the two sizes, since reading
    // further would run past the end of a 1.1 host's struct.
    qawriter_options options;
    qawriter_options_init(&options);
    std::memcpy(&options, &given,
                given.struct_size < sizeof options ? given.struct_size : sizeof options);
    // The copy above also brought in the host's struct_size, which may be smaller or larger than
    // this struct, so it is set again.
    options.struct_size = sizeof options;
    return options;
}

}  // namespace

namespace {

// Bridges the stream's sink to the host's function. The context here is the writer's own copy of
// the qawriter_sink, made in qawriter_open_sink, while sink->context is the host's pointer, passed
// through untouched; it has to stay good for as long as the writer may send bytes.
int HostSinkWrite(void* context, const void* data, size_t size) {
    const auto* sink = static_cast<const qawriter_sink*>(context);
    return sink->write(sink->context, data, size);
}

// "damaged: ..." for a database that met damage while strict, else the reader's words.
std::string ReadFailureText(const qareader_database* database, int status) {
    // Damage kinds count from 1. Kinds without a line are skipped and the rest joined by "; ", so
    // lines "a" and "b" give "damaged: a; b". With no line at all the text still says that the
    // file is damaged. Building the text can run out of memory, so the callers do it inside
    // Guarded.
    if (status == QAREADER_ERROR_DAMAGED) {
        std::string text;
        for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
            const std::string line = qawriter::DamageLine(database, kind);
            if (!line.empty()) text += (text.empty() ? "" : "; ") + line;
        }
        return "damaged: " + (text.empty() ? std::string("the file is damaged") : text);
    }
    // The reader's own message comes first; if it is null or empty, the general text of the status
    // stands in, so the failure does not go out without words.
    const char* message = qareader_error_message(database);
    return message != nullptr && *message != '\0' ? message : qareader_status_text(status);
}

// Builds the list that qawriter_warning_count and qawriter_warning_at serve. It is rebuilt only
// when `changes` has moved since the last listing, so a host stepping through the warnings gets
// one steady list. Anything that can alter a warning must therefore raise writer->changes. The
// order is damage first, then values kept as text by column, then the format's own warnings.
void ListWarnings(qawriter_writer* writer) {
    if (writer->listed_at == writer->changes) return;
    std::vector<qawriter_warning> listed;
    std::vector<std::string> texts;
    for (const qawriter::Damage& damage : writer->damage) {
        // Damage belongs to no column, hence -1. The text pointer stays null here and is set once
        // all texts are in place.
        listed.push_back(
            {QAWRITER_WARNING_DAMAGE, -1, damage.kind, damage.count, damage.first_record, nullptr});
        texts.push_back(damage.text);
    }
    // The entries of `kept` run parallel to `columns`, so i is both the column number reported and
    // the index of its name. Columns without a kept value are passed over. The member that holds
    // the kind of damage above holds the reasons here.
    for (size_t i = 0; i < writer->kept.size(); ++i) {
        const qawriter::KeptAsText& kept = writer->kept[i];
        if (kept.count() == 0) continue;
        listed.push_back({QAWRITER_WARNING_KEPT_AS_TEXT, static_cast<int>(i),
                          static_cast<int>(kept.reasons()), kept.count(), kept.first_record(),
                          nullptr});
        texts.push_back(kept.Line(writer->columns[i].name));
    }
    if (writer->records != nullptr) {
        for (const qawriter::FormatWarning& warning : writer->records->warnings()) {
            listed.push_back({warning.kind, warning.column, 0, warning.count, 0, nullptr});
            texts.push_back(warning.text);
        }
    }
    // The pointers are taken only after the last push_back: a growing vector moves its strings,
    // and a short string keeps its characters inside itself, so a pointer taken earlier could be
    // left dangling.
    for (size_t i = 0; i < listed.size(); ++i) listed[i].text = texts[i].c_str();
    // Everything was built in local vectors, so a shortage of memory above leaves the previous
    // list, its texts and listed_at as they were.
    writer->listed = std::move(listed);
    writer->listed_texts = std::move(texts);
    // The texts' storage moved with the vector: the pointers still hold.
    writer->listed_at = writer->changes;
}

}  // namespace

// The answer of the text functions when memory runs out. SIZE_MAX cannot be mistaken for a text's
// length, and the buffer, if there is one, holds an empty text instead of whatever was in it.
size_t qawriter::NoMemory(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return SIZE_MAX;
}

// Returns the whole text's length without the NUL, also when the copy was cut. A host can thus ask
// with a null buffer or size 0, then call again with room for the length plus one. With "hello"
// and size 4, three bytes and the NUL are written ("hel") and 5 is returned; a result of `size` or
// more means the text was cut.
size_t qawriter::CopyText(const std::string& text, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) {
        const size_t copied = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return text.size();
}

// Sets up the stream and, except for QAWRITER_FORMAT_HOST, the record writer on top of it. The
// host format keeps `records` null: its bytes come through qawriter_write_bytes, and the other
// functions test for null before they use it. Only the SQL writer is given the profiles that
// planning gathers.
int qawriter::OpenStream(qawriter_writer* writer, Sink sink) {
    writer->stream = std::make_unique<OutputStream>(sink);
    if (writer->format == QAWRITER_FORMAT_SQL) {
        writer->records =
            MakeSqlWriter(writer->settings, writer->columns, writer->profiles, *writer->stream);
    } else if (writer->format != QAWRITER_FORMAT_HOST) {
        writer->records =
            MakeStreamWriter(writer->format, writer->settings, writer->columns, *writer->stream);
    }
    writer->state = qawriter_writer::State::kOpen;
    // Begin runs once, before any record; its failure is copied to the writer, where
    // qawriter_error_message finds it.
    if (writer->records != nullptr && !writer->records->Begin()) {
        return writer->Fail(writer->records->failure());
    }
    return QAWRITER_OK;
}

extern "C" {

// This text is written out by itself, while qawriter_version_number is computed from the version
// macros, so both have to be changed together.
QAWRITER_API const char* qawriter_version(void) { return "1.2.0"; }

QAWRITER_API int qawriter_version_number(void) {
    // Two decimal places each for minor and patch: 1.2.0 gives 10000 + 200 + 0 = 10200. The
    // numbers compare in version order only while minor and patch stay below 100.
    return QAWRITER_VERSION_MAJOR * 10000 + QAWRITER_VERSION_MINOR * 100 + QAWRITER_VERSION_PATCH;
}

// The result is a constant text that the host must not free, and it is never null: a status not
// listed gives "unknown status".
QAWRITER_API const char* qawriter_status_text(int status) {
    switch (status) {
        case QAWRITER_OK: return "no error";
        case QAWRITER_ERROR_ARGUMENT: return "bad argument";
        case QAWRITER_ERROR_NO_MEMORY: return "out of memory";
        case QAWRITER_ERROR_WRITE: return "the output could not be written";
        case QAWRITER_ERROR_EXISTS: return "the output exists";
        case QAWRITER_ERROR_REFUSED: return "the output is never written";
        case QAWRITER_ERROR_NO_COLUMNS: return "the format needs a column";
        case QAWRITER_ERROR_TOO_MANY_COLUMNS: return "more columns than the format holds";
        case QAWRITER_ERROR_UNAVAILABLE: return "the format is not built in";
        case QAWRITER_ERROR_BROKEN_PIPE: return "the output's reader went away";
        case QAWRITER_ERROR_STOPPED: return "stopped";
        case QAWRITER_ERROR_READ: return "reading the database failed";
        case QAWRITER_ERROR_SERVER: return "the database server failed";
        default: return "unknown status";
    }
}

// An unknown format gives an empty text, not null, so the result can be printed or compared
// without a check.
QAWRITER_API const char* qawriter_format_name(int format) {
    switch (format) {
        case QAWRITER_FORMAT_TABLE: return "table";
        case QAWRITER_FORMAT_CSV: return "csv";
        case QAWRITER_FORMAT_TSV: return "tsv";
        case QAWRITER_FORMAT_JSON_LINES: return "jsonl";
        case QAWRITER_FORMAT_JSON: return "json";
        case QAWRITER_FORMAT_SQLITE: return "sqlite";
        case QAWRITER_FORMAT_XLSX: return "xlsx";
        case QAWRITER_FORMAT_HOST: return "host";
        case QAWRITER_FORMAT_SQL: return "sql";
        case QAWRITER_FORMAT_POSTGRESQL: return "postgresql";
        default: return "";
    }
}

// Formats that need a file fall out first when files are not available. PostgreSQL asks for files
// again in its own branch, so its answer does not rest on whether NeedsFile counts it. A number
// that is no format ends at IsFormat and gives 0.
QAWRITER_API int qawriter_format_available(int format) {
    if (NeedsFile(format) && !qawriter::FilesAvailable()) return 0;
    if (format == QAWRITER_FORMAT_XLSX) return qawriter::XlsxAvailable() ? 1 : 0;
    if (format == QAWRITER_FORMAT_POSTGRESQL) {
        return qawriter::FilesAvailable() && qawriter::PostgresqlAvailable() ? 1 : 0;
    }
    return IsFormat(format) ? 1 : 0;
}

QAWRITER_API int qawriter_format_needs_file(int format) { return NeedsFile(format) ? 1 : 0; }

// A host calls this before it sets its own choices. The struct_size written here matters:
// qawriter_new refuses options whose size it does not know.
QAWRITER_API void qawriter_options_init(qawriter_options* options) {
    if (options == nullptr) return;
    *options = qawriter_options{};
    options->struct_size = sizeof(qawriter_options);
    options->format = QAWRITER_FORMAT_CSV;
    options->values = QAWRITER_VALUES_DISPLAY;
    options->header = 1;
    // Zeroing alone would leave descriptor 0, which is a real one (standard input), so "none" has
    // to be set as -1.
    options->input_fd = -1;
}

QAWRITER_API int qawriter_options_need_plan(const qawriter_options* options) {
    if (options == nullptr || !KnownOptionsSize(options->struct_size)) return 0;
    const qawriter_options known = OptionsOf(*options);
    if (known.values != QAWRITER_VALUES_TYPED) return 0;
    return known.format == QAWRITER_FORMAT_POSTGRESQL ||
                   (known.format == QAWRITER_FORMAT_SQL && known.dialect != QAWRITER_DIALECT_SQLITE)
               ? 1
               : 0;
}

// Display values alone do not settle the question: an XLSX output and the formula guard ask for
// typed reading even when the host wants display texts.
QAWRITER_API int qawriter_options_need_typed(const qawriter_options* options) {
    if (options == nullptr) return 0;
    return options->values == QAWRITER_VALUES_TYPED || options->format == QAWRITER_FORMAT_XLSX ||
                   options->formula_guard != 0
               ? 1
               : 0;
}

// Both names are looked up before anything is written, so on an error the host's column is left as
// it was. The two names are the reader's pointers, not copies, and the host must not free them.
// Any grouping answer other than 1 counts as no grouping.
QAWRITER_API int qawriter_column_of(const qareader_database* database, int field,
                                    qawriter_column* column) {
    if (column == nullptr) return QAWRITER_ERROR_ARGUMENT;
    const char* name = qareader_field_column_name(database, field);
    const char* stored = qareader_field_name(database, field);
    if (name == nullptr || stored == nullptr) return QAWRITER_ERROR_ARGUMENT;
    column->name = name;
    column->stored_name = stored;
    column->field = field;
    column->kind = qareader_field_kind(database, field);
    column->decimals = qareader_field_decimals(database, field);
    column->grouping = qareader_field_grouping(database, field) == 1 ? 1 : 0;
    column->style = qareader_field_style(database, field);
    return QAWRITER_OK;
}

// Checks everything first, then builds the writer in one piece; no output is opened here. Given
// columns are used as they are, even when count is 0. With null columns every field of the
// database becomes a column, and with no database either the writer has none. *writer is null
// after every failure that comes past the check of the pointer itself.
QAWRITER_API int qawriter_new(const qawriter_options* given, const qareader_database* database,
                              const qawriter_column* columns, int count, qawriter_writer** writer) {
    if (writer == nullptr) return QAWRITER_ERROR_ARGUMENT;
    *writer = nullptr;
    if (given == nullptr || !KnownOptionsSize(given->struct_size)) return QAWRITER_ERROR_ARGUMENT;
    const qawriter_options known = OptionsOf(*given);
    const qawriter_options* options = &known;
    if (!IsFormat(options->format) ||
        (options->values != QAWRITER_VALUES_DISPLAY && options->values != QAWRITER_VALUES_TYPED) ||
        options->delimiter < 0 || options->delimiter > 255 || count < 0 ||
        options->dialect < QAWRITER_DIALECT_POSTGRESQL ||
        options->dialect > QAWRITER_DIALECT_MYSQL || options->if_exists < QAWRITER_IF_EXISTS_FAIL ||
        options->if_exists > QAWRITER_IF_EXISTS_APPEND) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    // Every column is checked before any is converted, because ColumnOf relies on a name and on a
    // field that is not negative.
    for (int i = 0; columns != nullptr && i < count; ++i) {
        if (columns[i].name == nullptr || columns[i].field < 0) return QAWRITER_ERROR_ARGUMENT;
    }
    if ((options->format == QAWRITER_FORMAT_XLSX && !qawriter::XlsxAvailable()) ||
        (options->format == QAWRITER_FORMAT_POSTGRESQL &&
         qawriter_format_available(QAWRITER_FORMAT_POSTGRESQL) == 0)) {
        return QAWRITER_ERROR_UNAVAILABLE;
    }
    try {
        // Held by a unique_ptr until the very end, so the early return for a bad field and any
        // exception release the half-built writer.
        auto made = std::make_unique<qawriter_writer>();
        made->format = options->format;
        qawriter::Settings& settings = made->settings;
        settings.values = ModeOf(options->values);
        settings.header = options->header != 0;
        settings.delimiter = static_cast<char>(options->delimiter);
        settings.crlf = options->crlf != 0;
        settings.formula_guard = options->formula_guard != 0;
        settings.table_width = options->table_width;
        settings.table_name = options->table_name != nullptr ? options->table_name : "Records";
        settings.title = options->title != nullptr ? options->title : "";
        if (database != nullptr) settings.display = qawriter::ReadDisplaySettings(database);
        settings.dialect = options->dialect;
        settings.conninfo = options->conninfo != nullptr ? options->conninfo : "";
        settings.schema_name = options->schema_name != nullptr ? options->schema_name : "";
        settings.if_exists = options->if_exists;
        settings.load_mark = options->load_mark != nullptr ? options->load_mark : "";
        made->replace = options->replace != 0;
        made->input_path = options->input_path != nullptr ? options->input_path : "";
        made->input_fd = options->input_fd;
        made->durable = options->durable != 0;
        made->keep_abandoned = options->keep_abandoned != 0;
        made->stop = options->stop;
        made->stop_context = options->stop_context;
        // typed_reading makes qawriter_write_record count the values kept as text. It follows from
        // typed values, and from XLSX even when display values were asked for.
        made->typed_reading =
            options->values == QAWRITER_VALUES_TYPED || options->format == QAWRITER_FORMAT_XLSX;
        // uses_data says that the output wants each value's qareader_data beside its text parts:
        // XLSX in either mode, and SQLite, SQL and PostgreSQL only with typed values. The write
        // functions then fetch the data or derive it.
        made->uses_data =
            (options->values == QAWRITER_VALUES_TYPED &&
             (options->format == QAWRITER_FORMAT_SQLITE || options->format == QAWRITER_FORMAT_SQL ||
              options->format == QAWRITER_FORMAT_POSTGRESQL)) ||
            options->format == QAWRITER_FORMAT_XLSX;
        if (columns != nullptr) {
            for (int i = 0; i < count; ++i) made->columns.push_back(ColumnOf(columns[i]));
        } else if (database != nullptr) {
            // A negative count from the reader runs the loop no times, which leaves a writer
            // without columns.
            const int fields = qareader_field_count(database);
            for (int field = 0; field < fields; ++field) {
                qawriter_column column;
                if (qawriter_column_of(database, field, &column) != QAWRITER_OK) {
                    return QAWRITER_ERROR_ARGUMENT;
                }
                made->columns.push_back(ColumnOf(column));
            }
        }
        if (database != nullptr) {
            // Done once all columns are there, so columns from the host and columns from the
            // database are treated alike. column.field is taken as a field number of this same
            // database.
            for (qawriter::Column& column : made->columns) TakeDisplay(database, &column);
        }
        // Both run parallel to `columns` from here on: entry i belongs to column i, not to field
        // i. Two columns showing the same field each have their own counts and profile.
        made->kept.resize(made->columns.size());
        made->profiles.resize(made->columns.size());
        *writer = made.release();
        return QAWRITER_OK;
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    } catch (const std::length_error&) {
        // A string or vector asked to grow past its greatest size throws length_error instead of
        // bad_alloc; the host is told the same for both.
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

// Null is allowed, as delete does nothing with it, so a host can free the pointer qawriter_new
// left even when that call failed.
QAWRITER_API void qawriter_free(qawriter_writer* writer) { delete writer; }

// A writer is opened once. One that has already failed answers with the status of that failure, so
// the cause is not hidden behind a "bad argument"; one that is open or finished gives
// QAWRITER_ERROR_ARGUMENT.
QAWRITER_API int qawriter_open_sink(qawriter_writer* writer, const qawriter_sink* sink) {
    if (writer == nullptr || sink == nullptr || sink->write == nullptr) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (writer->state != qawriter_writer::State::kNew) {
        return writer->state == qawriter_writer::State::kFailed ? writer->failure.status
                                                                : QAWRITER_ERROR_ARGUMENT;
    }
    return Guarded(writer, [&] {
        // The braces make this an int: every return in the lambda must have the same type for its
        // result to be deduced. This refusal leaves no failure on the writer, while the one below
        // goes through Fail and leaves a message.
        if (writer->format == QAWRITER_FORMAT_POSTGRESQL) return int{QAWRITER_ERROR_ARGUMENT};
        if (NeedsFile(writer->format)) {
            return writer->Fail(
                QAWRITER_ERROR_REFUSED,
                std::string(NotAStream(writer->format)) + " is not a stream (write it to a file)");
        }
        // The host's struct is copied into the writer, and HostSinkWrite gets a pointer to that
        // copy, so the host's own may be gone after this call.
        writer->host_sink = *sink;
        return qawriter::OpenStream(writer, qawriter::Sink{&writer->host_sink, &HostSinkWrite});
    });
}

// `values` and `data` are arrays of `count` entries by field number, not by column. data_size is
// the size of one data entry as the host knows it: a larger one is accepted, a smaller one refused
// because members would be missing. An empty record may come with null values.
QAWRITER_API int qawriter_write_record(qawriter_writer* writer, const qareader_value_parts* values,
                                       const qareader_data* data, size_t data_size, int count,
                                       uint64_t record) {
    if (writer == nullptr || count < 0 || (values == nullptr && count > 0) ||
        (data != nullptr && data_size < sizeof(qareader_data))) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (const int writable = Writable(writer); writable != QAWRITER_OK) return writable;
    return Guarded(writer, [&] {
        const auto size = static_cast<size_t>(count);
        // The missing data is derived only for outputs that use it; for the rest `data` stays
        // null.
        if (data == nullptr && writer->uses_data) {
            // Values given without their data: the writers' numbers from the typed texts.
            writer->data.resize(size);
            for (size_t i = 0; i < size; ++i) writer->data[i] = qawriter::DataOfTyped(values[i]);
            data = writer->data.data();
            // The entries just made have this version's size, whatever the host passed for
            // data_size.
            data_size = sizeof(qareader_data);
        }
        const qawriter::Record values_of(values, data, data_size, size, record);
        // Raised before the record is handed on, so that the warnings are listed anew even if
        // Accept fails halfway.
        ++writer->changes;
        if (writer->typed_reading) {
            // The value is looked up by the column's field, but the count is kept by the column's
            // own position, which is how ListWarnings reads it back.
            for (size_t i = 0; i < writer->columns.size(); ++i) {
                const qareader_value_parts& value = values_of[writer->columns[i].field];
                if (qawriter::IsKeptAsText(value)) writer->kept[i].Note(value.reason, record);
            }
        }
        // The host format has no record writer: the record is only counted. For the others a
        // refused record ends the call here and does not count as written.
        if (writer->records != nullptr && !writer->records->Accept(values_of)) {
            return writer->Fail(writer->records->failure());
        }
        ++writer->written;
        return static_cast<int>(QAWRITER_OK);
    });
}

QAWRITER_API int qawriter_write_values(qawriter_writer* writer, const qareader_value_parts* values,
                                       int count, uint64_t record) {
    // A data size of 0 passes the check because it is looked at only when data is given.
    return qawriter_write_record(writer, values, nullptr, 0, count, record);
}

// Writes the record the reader stands on; it does not move the reader. The arrays in the writer
// are reused from record to record, so what they held before is overwritten.
QAWRITER_API int qawriter_write_current(qawriter_writer* writer,
                                        const qareader_database* database) {
    if (writer == nullptr || database == nullptr) return QAWRITER_ERROR_ARGUMENT;
    const int fields = qareader_field_count(database);
    if (fields < 0) return QAWRITER_ERROR_ARGUMENT;
    const int resized = Guarded(writer, [&] {
        writer->parts.resize(static_cast<size_t>(fields));
        if (writer->uses_data) writer->data.resize(static_cast<size_t>(fields));
        return static_cast<int>(QAWRITER_OK);
    });
    if (resized != QAWRITER_OK) return resized;
    const int count = qareader_record_values(database, writer->parts.data(), fields);
    const qareader_data* data = nullptr;
    // If the reader cannot give the data, the pointer stays null and qawriter_write_record derives
    // it from the typed texts. That function resizes writer->data only when given null, so the
    // pointer passed here is not pulled away under it.
    if (writer->uses_data &&
        qareader_record_data(database, writer->data.data(), fields, sizeof(qareader_data)) >= 0) {
        data = writer->data.data();
    }
    // A failed reading of the values is passed on as a record with no values rather than as an
    // error.
    return qawriter_write_record(writer, writer->parts.data(), data, sizeof(qareader_data),
                                 count < 0 ? 0 : count, qareader_record_index(database));
}

// Reads on from where the database stands; it does not rewind. Skipped records do not count toward
// the limit: offset 2 and limit 3 read five records and write the third to the fifth, and the
// sixth is not read. A limit of 0 reads nothing.
QAWRITER_API int qawriter_write_database(qawriter_writer* writer, qareader_database* database,
                                         uint64_t offset, uint64_t limit) {
    if (writer == nullptr || database == nullptr) return QAWRITER_ERROR_ARGUMENT;
    if (const int writable = Writable(writer); writable != QAWRITER_OK) return writable;
    int result = QAWRITER_OK;
    uint64_t skipped = 0;
    for (uint64_t delivered = 0; delivered < limit && result == QAWRITER_OK;) {
        // Asked before each reading, skipped records included, so a long offset can be broken off
        // too.
        if (writer->Stopped()) {
            result = writer->Fail(QAWRITER_ERROR_STOPPED, "stopped");
            break;
        }
        const int status = qareader_next(database);
        if (status == QAREADER_END) break;
        if (status != QAREADER_OK) {
            // The reader's own status is kept for qawriter_read_status, because the writer's
            // status only says that reading failed.
            writer->read_status = status;
            result = Guarded(writer, [&] {
                return writer->Fail(QAWRITER_ERROR_READ, ReadFailureText(database, status));
            });
            break;
        }
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        result = qawriter_write_current(writer, database);
        ++delivered;
    }
    // The damage met, whatever the reading came to.
    const int noted = Guarded(writer, [&] {
        writer->damage.clear();
        for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
            const uint64_t count = qareader_damage_count(database, kind);
            if (count == 0) continue;
            writer->damage.push_back({kind, count, qareader_damage_first_record(database, kind),
                                      qawriter::DamageLine(database, kind)});
        }
        ++writer->changes;
        return static_cast<int>(QAWRITER_OK);
    });
    // The first failure outranks a failure to note the damage, which is returned only when the
    // writing itself went well.
    return result != QAWRITER_OK ? result : noted;
}

// Adds one record to the column profiles without writing anything. Planning has to come before the
// first written record. SQL output may already be open, PostgreSQL may not. An output that needs
// no plan answers QAWRITER_OK without looking at the values, so a host may call this for any
// format.
QAWRITER_API int qawriter_plan_record(qawriter_writer* writer, const qareader_value_parts* values,
                                      const qareader_data* data, size_t data_size, int count) {
    if (writer == nullptr || count < 0 || (values == nullptr && count > 0) ||
        (data != nullptr && data_size < sizeof(qareader_data))) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (writer->state == qawriter_writer::State::kFailed) return writer->failure.status;
    // A server's table is declared when it opens.
    if (writer->state == qawriter_writer::State::kFinished || writer->written > 0 ||
        (writer->format == QAWRITER_FORMAT_POSTGRESQL &&
         writer->state != qawriter_writer::State::kNew)) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (!qawriter::NeedsPlan(writer->format, writer->settings)) return QAWRITER_OK;
    return Guarded(writer, [&] {
        const auto size = static_cast<size_t>(count);
        // Profiles need the data whatever uses_data says, so here it is derived whenever the host
        // gives none.
        if (data == nullptr) {
            writer->data.resize(size);
            for (size_t i = 0; i < size; ++i) writer->data[i] = qawriter::DataOfTyped(values[i]);
            data = writer->data.data();
            data_size = sizeof(qareader_data);
        }
        const qawriter::Record record(values, data, data_size, size);
        for (size_t i = 0; i < writer->columns.size(); ++i) {
            const size_t field = writer->columns[i].field;
            qawriter::NoteProfile(record[field], record.data(field), &writer->profiles[i]);
        }
        return static_cast<int>(QAWRITER_OK);
    });
}

// The first of two passes: it profiles the records that offset and limit choose, then rewinds so
// that qawriter_write_database can read them again. Both calls need the same offset and limit, or
// records would be written that no profile has seen. When no plan is needed it returns before
// reading, and the database keeps its position.
QAWRITER_API int qawriter_plan_database(qawriter_writer* writer, qareader_database* database,
                                        uint64_t offset, uint64_t limit) {
    if (writer == nullptr || database == nullptr) return QAWRITER_ERROR_ARGUMENT;
    if (writer->state == qawriter_writer::State::kFailed) return writer->failure.status;
    if (!qawriter::NeedsPlan(writer->format, writer->settings)) return QAWRITER_OK;
    const int fields = qareader_field_count(database);
    if (fields < 0) return QAWRITER_ERROR_ARGUMENT;
    const int resized = Guarded(writer, [&] {
        writer->parts.resize(static_cast<size_t>(fields));
        writer->data.resize(static_cast<size_t>(fields));
        return static_cast<int>(QAWRITER_OK);
    });
    if (resized != QAWRITER_OK) return resized;
    int result = QAWRITER_OK;
    uint64_t skipped = 0;
    for (uint64_t planned = 0; planned < limit && result == QAWRITER_OK;) {
        // This and the reading failures below return at once, without the rewind at the end, so
        // the database is left where the reading stopped.
        if (writer->Stopped()) return writer->Fail(QAWRITER_ERROR_STOPPED, "stopped");
        const int status = qareader_next(database);
        if (status == QAREADER_END) break;
        if (status != QAREADER_OK) {
            return Guarded(writer, [&] {
                return writer->Fail(QAWRITER_ERROR_READ, ReadFailureText(database, status));
            });
        }
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        const int count = qareader_record_values(database, writer->parts.data(), fields);
        // Unlike qawriter_write_current, planning does not fall back on the typed texts when the
        // data cannot be read; the writer fails.
        if (qareader_record_data(database, writer->data.data(), fields, sizeof(qareader_data)) <
            0) {
            return writer->Fail(QAWRITER_ERROR_READ, "the values' data could not be read");
        }
        result = qawriter_plan_record(writer, writer->parts.data(), writer->data.data(),
                                      sizeof(qareader_data), count < 0 ? 0 : count);
        ++planned;
    }
    if (result != QAWRITER_OK) return result;
    // Without this the writing pass would start behind the last planned record. A failed rewind
    // fails the writer too, since the records could not be read a second time.
    const int rewound = qareader_rewind(database);
    if (rewound != QAREADER_OK) {
        return Guarded(writer, [&] {
            return writer->Fail(QAWRITER_ERROR_READ, ReadFailureText(database, rewound));
        });
    }
    return QAWRITER_OK;
}

// The count comes from the record writer, so it is 0 before the output is opened and for the host
// format, which has none.
QAWRITER_API uint64_t qawriter_bytes_sent(const qawriter_writer* writer) {
    return writer == nullptr || writer->records == nullptr ? 0 : writer->records->bytes_sent();
}

// Only for QAWRITER_FORMAT_HOST, where the host makes the bytes itself. Null data is allowed with
// size 0.
QAWRITER_API int qawriter_write_bytes(qawriter_writer* writer, const void* data, size_t size) {
    if (writer == nullptr || (data == nullptr && size > 0) ||
        writer->format != QAWRITER_FORMAT_HOST) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (const int writable = Writable(writer); writable != QAWRITER_OK) return writable;
    if (writer->stream == nullptr) return QAWRITER_ERROR_ARGUMENT;  // no output is open
    return Guarded(writer, [&] {
        writer->stream->Append(std::string_view(static_cast<const char*>(data), size));
        // Append's outcome is asked from the stream afterwards, and a failure is moved to the
        // writer, so later calls report it as well.
        if (writer->stream->failed()) {
            return writer->Fail(qawriter::StreamFailure(*writer->stream));
        }
        return static_cast<int>(QAWRITER_OK);
    });
}

// Pushes out what the stream holds; it does not ask the record writer for anything. An output
// without a stream has nothing to flush and gives QAWRITER_OK.
QAWRITER_API int qawriter_flush(qawriter_writer* writer) {
    if (writer == nullptr) return QAWRITER_ERROR_ARGUMENT;
    if (const int writable = Writable(writer); writable != QAWRITER_OK) return writable;
    if (writer->stream == nullptr || writer->stream->Flush()) return QAWRITER_OK;
    return Guarded(writer, [&] { return writer->Fail(qawriter::StreamFailure(*writer->stream)); });
}

// The order matters: the record writer first writes its ending, and only then is a file committed.
// Any failure on the way returns before Commit, so an incomplete output is not put in place, and
// the state becomes kFinished only when all steps went well.
QAWRITER_API int qawriter_finish(qawriter_writer* writer) {
    if (writer == nullptr) return QAWRITER_ERROR_ARGUMENT;
    if (const int writable = Writable(writer); writable != QAWRITER_OK) return writable;
    return Guarded(writer, [&] {
        // Finishing can bring new format warnings, so a list made before has to be made again.
        ++writer->changes;
        if (writer->records != nullptr) {
            // The host format has no ending of its own; its stream is only flushed.
            if (!writer->records->Finish()) return writer->Fail(writer->records->failure());
        } else if (writer->stream != nullptr && !writer->stream->Flush()) {
            return writer->Fail(qawriter::StreamFailure(*writer->stream));
        }
        Failure failure;
        if (writer->file != nullptr && !writer->file->Commit(&failure)) {
            return writer->Fail(failure);
        }
        writer->state = qawriter_writer::State::kFinished;
        return static_cast<int>(QAWRITER_OK);
    });
}

// The text belongs to the writer: it must not be freed, and a host that wants it after
// qawriter_free has to copy it.
QAWRITER_API const char* qawriter_error_message(const qawriter_writer* writer) {
    if (writer == nullptr) return "";
    return writer->failure.message.c_str();
}

QAWRITER_API int qawriter_error_status(const qawriter_writer* writer) {
    return writer == nullptr ? QAWRITER_ERROR_ARGUMENT : writer->failure.status;
}

QAWRITER_API int qawriter_system_error(const qawriter_writer* writer) {
    return writer == nullptr ? 0 : writer->failure.system_error;
}

// Counts records accepted by this writer, which may still be on their way through the stream;
// records skipped by an offset are not among them.
QAWRITER_API uint64_t qawriter_records_written(const qawriter_writer* writer) {
    return writer == nullptr ? 0 : writer->written;
}

QAWRITER_API int qawriter_read_status(const qawriter_writer* writer) {
    return writer == nullptr ? QAREADER_ERROR_ARGUMENT : writer->read_status;
}

// The cast is needed because the list is made on demand inside a writer the host passes as const.
// The call can therefore change the writer, and two threads must not make it on the same writer at
// once.
QAWRITER_API int qawriter_warning_count(const qawriter_writer* writer) {
    if (writer == nullptr) return 0;
    auto* listing = const_cast<qawriter_writer*>(writer);
    try {
        ListWarnings(listing);
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
    return static_cast<int>(listing->listed.size());
}

QAWRITER_API int qawriter_warning_at(const qawriter_writer* writer, int index,
                                     qawriter_warning* warning) {
    if (writer == nullptr || warning == nullptr || index < 0) return QAWRITER_ERROR_ARGUMENT;
    const int count = qawriter_warning_count(writer);
    // Relies on the error statuses being negative, so that a shortage of memory cannot be taken
    // for a count. Asking for the count also brings the list up to date before it is read below.
    if (count < 0) return count;
    if (index >= count) return QAWRITER_ERROR_ARGUMENT;
    *warning = writer->listed[static_cast<size_t>(index)];
    return QAWRITER_OK;
}

// A null column counts as an empty name. The result follows CopyText: the full length, or SIZE_MAX
// when memory ran out.
QAWRITER_API size_t qawriter_warning_text(int kind, const char* column, uint64_t count,
                                          char* buffer, size_t size) {
    try {
        return CopyText(qawriter::ValuesWarning(kind, column != nullptr ? column : "", count),
                        buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API size_t qawriter_damage_text(const qareader_database* database, int kind, char* buffer,
                                         size_t size) {
    try {
        return CopyText(database != nullptr ? qawriter::DamageLine(database, kind) : "", buffer,
                        size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API size_t qawriter_count_text(uint64_t count, const char* singular, const char* plural,
                                        char* buffer, size_t size) {
    try {
        // Without a plural only the grouped number is given. Without a singular the plural is used
        // for a count of one as well.
        if (plural == nullptr) return CopyText(qawriter::Grouped(count), buffer, size);
        return CopyText(qawriter::CountOf(count, singular != nullptr ? singular : plural, plural),
                        buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API size_t qawriter_json_string(const char* text, size_t size_in, int flags, char* buffer,
                                         size_t size) {
    // Makes null text an empty one: a string_view over null is allowed only with length 0,
    // whatever size the host passed.
    if (text == nullptr) size_in = 0;
    try {
        return CopyText(qawriter::JsonString(std::string_view(text, size_in), flags), buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API size_t qawriter_printable(const char* text, size_t size_in, char* buffer,
                                       size_t size) {
    if (text == nullptr) size_in = 0;
    try {
        std::string shown;
        qawriter::AppendPrintable(std::string_view(text, size_in), &shown, nullptr);
        return CopyText(shown, buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

// Decodes one character at the start of the text and returns the bytes it took, so a host steps
// through by adding the result. A result of 0 means nothing was decoded, and *code is then left as
// it was; the host must not keep stepping on it.
QAWRITER_API int qawriter_utf8_decode(const char* text, size_t size, uint32_t* code) {
    if (text == nullptr || size == 0) return 0;
    char32_t decoded = 0;
    const size_t length = qawriter::DecodeUtf8(std::string_view(text, size), 0, &decoded);
    if (length > 0 && code != nullptr) *code = decoded;
    return static_cast<int>(length);
}

QAWRITER_API int qawriter_utf8_encode(uint32_t code, char out[4]) {
    // 0x10FFFF is the last Unicode code point, and UTF-8 needs at most four bytes up to there,
    // which is the size of `out`. The length returned is what tells the host how many of them
    // count.
    if (out == nullptr || code > 0x10FFFF) return 0;
    const int length = static_cast<int>(qawriter::EncodeUtf8(code, out));
    return length;
}

// The struct is usable in every case: with no database, or no symbol, currency_symbol is an empty
// text and not null. Otherwise it is the reader's own pointer, so it must not be freed.
QAWRITER_API void qawriter_display_of(const qareader_database* database,
                                      qawriter_display* display) {
    if (display == nullptr) return;
    *display = qawriter_display{};
    display->currency_symbol = "";
    if (database == nullptr) return;
    auto value = [&](int setting) { return qareader_setting_value(database, setting); };
    display->layout = value(QAREADER_SETTING_LAYOUT);
    display->version = value(QAREADER_SETTING_VERSION);
    display->date_format = value(QAREADER_SETTING_DATE_FORMAT);
    display->time_format = value(QAREADER_SETTING_TIME_FORMAT);
    display->currency_placement = value(QAREADER_SETTING_CURRENCY_PLACEMENT);
    display->currency_blank = value(QAREADER_SETTING_CURRENCY_BLANK) == 1 ? 1 : 0;
    display->decimal_comma = value(QAREADER_SETTING_DECIMAL_CONVENTION) == 2 ? 1 : 0;
    display->money_decimals = value(QAREADER_SETTING_MONEY_DECIMALS);
    const char* symbol = qareader_currency_symbol(database);
    display->currency_symbol = symbol != nullptr ? symbol : "";
    // The reader's negative answers mark settings it does not have. One of these three missing
    // makes the whole display unknown, and qawriter_display_text then gives only the layout.
    display->known =
        display->date_format >= 0 && display->time_format >= 0 && display->money_decimals >= 0;
}

QAWRITER_API size_t qawriter_display_text(const qawriter_display* display, int item, char* buffer,
                                          size_t size) {
    if (display == nullptr) return CopyText("", buffer, size);
    try {
        const qawriter::DisplaySettings settings = SettingsOf(*display);
        // Answered before the check of `known`, because the layout can be named even when the
        // date, time or money settings are missing.
        if (item == QAWRITER_DISPLAY_LAYOUT) {
            return CopyText(qawriter::LayoutName(settings.layout), buffer, size);
        }
        if (!settings.known) return CopyText("", buffer, size);
        switch (item) {
            case QAWRITER_DISPLAY_DATE_EXAMPLE:
                return CopyText(qawriter::DateExample(settings.date_format), buffer, size);
            case QAWRITER_DISPLAY_DATE_WORDS:
                return CopyText(qawriter::DateWords(settings.date_format), buffer, size);
            case QAWRITER_DISPLAY_TIME_CLOCK:
                return CopyText(qawriter::TimeName(settings.time_format), buffer, size);
            case QAWRITER_DISPLAY_TIME_EXAMPLE:
                return CopyText(qawriter::TimeExample(settings.time_format), buffer, size);
            case QAWRITER_DISPLAY_CURRENCY_PLACEMENT:
                return CopyText(qawriter::CurrencyPlacementName(settings), buffer, size);
            case QAWRITER_DISPLAY_MONEY_EXAMPLE:
                return CopyText(qawriter::MoneyExample(settings, true), buffer, size);
            case QAWRITER_DISPLAY_NUMBER_EXAMPLE:
                return CopyText(
                    qawriter::NumberExample(settings, QAREADER_DECIMALS_AS_STORED, true), buffer,
                    size);
            case QAWRITER_DISPLAY_SETTINGS_JSON:
                return CopyText(qawriter::SettingsJson(settings), buffer, size);
            default: return CopyText("", buffer, size);
        }
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API const char* qawriter_sqlite_type(int kind, int decimals, int values) {
    return qawriter::SqlType(kind, decimals, ModeOf(values));
}

QAWRITER_API int qawriter_sqlite_value_of(const qareader_value_parts* value, int kind, int decimals,
                                          int values, qawriter_sqlite_value* result) {
    // Checked here because the value is read on the next line; a null result is caught by the
    // function called below.
    if (value == nullptr) return QAWRITER_ERROR_ARGUMENT;
    const qareader_data data = qawriter::DataOfTyped(*value);
    return qawriter_sqlite_value_of_data(value, &data, kind, decimals, values, result);
}

QAWRITER_API int qawriter_sqlite_value_of_data(const qareader_value_parts* value,
                                               const qareader_data* data, int kind, int decimals,
                                               int values, qawriter_sqlite_value* result) {
    if (value == nullptr || data == nullptr || result == nullptr) return QAWRITER_ERROR_ARGUMENT;
    const qawriter::ValueMode mode = ModeOf(values);
    // The column's type is worked out from kind and decimals first, and the value is then fitted
    // to it, so the same value can be stored differently in another column.
    const qawriter::SqliteCell cell = qawriter::SqliteCellOf(
        *value, *data, mode, qawriter::SqliteColumnTypeOf(kind, decimals, mode));
    *result = qawriter_sqlite_value{};
    switch (cell.kind) {
        case qawriter::SqliteCell::Kind::kNull: result->storage = QAWRITER_SQLITE_NULL; break;
        case qawriter::SqliteCell::Kind::kInteger: result->storage = QAWRITER_SQLITE_INTEGER; break;
        case qawriter::SqliteCell::Kind::kReal: result->storage = QAWRITER_SQLITE_REAL; break;
        case qawriter::SqliteCell::Kind::kText: result->storage = QAWRITER_SQLITE_TEXT; break;
        case qawriter::SqliteCell::Kind::kBlob: result->storage = QAWRITER_SQLITE_BLOB; break;
    }
    // All members are copied whatever the storage is, so the host must look at `storage` first and
    // read only the member that goes with it.
    result->integer = cell.integer;
    result->real = cell.real;
    result->bytes = cell.bytes.data();
    result->size = cell.bytes.size();
    result->inexact = cell.inexact ? 1 : 0;
    return QAWRITER_OK;
}

// A host can list the headings by counting up from 0 until null comes back. `type` may be null
// when only the name is wanted.
QAWRITER_API const char* qawriter_field_table_heading(int index, int* type) {
    if (index < 0 || static_cast<size_t>(index) >= qawriter::kFieldTableColumnCount) {
        return nullptr;
    }
    const qawriter::FieldTableColumn& column = qawriter::kFieldTableColumns[index];
    if (type != nullptr) *type = column.cell_type;
    return column.name;
}

// Meant to be called twice: once without a buffer to learn the size, then with one of that size.
// The cells then point into the host's buffer and live as long as it does. A return of 0 means the
// display or column was not usable.
QAWRITER_API size_t qawriter_field_table_row(const qawriter_display* display,
                                             const qawriter_column* column, const char* sql_type,
                                             const char* cells[QAWRITER_FIELD_TABLE_WIDTH],
                                             char* buffer, size_t size) {
    if (cells != nullptr) {
        // Cleared before anything can fail, so the host never finds old pointers in the cells, and
        // a cell without a value is null and not an empty text.
        for (size_t i = 0; i < qawriter::kFieldTableColumnCount; ++i) cells[i] = nullptr;
    }
    if (display == nullptr || column == nullptr || column->name == nullptr || column->field < 0) {
        return 0;
    }
    try {
        const std::vector<qawriter::FieldCell> row =
            qawriter::FieldTableRow(ColumnOf(*column), column->name,
                                    sql_type != nullptr ? sql_type : "", SettingsOf(*display));
        std::vector<std::string> texts(row.size());
        size_t needed = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i].kind == qawriter::FieldCell::Kind::kNull) continue;
            texts[i] = row[i].kind == qawriter::FieldCell::Kind::kText
                           ? row[i].text
                           : std::to_string(row[i].integer);
            // One byte more for each text's NUL: cells "ID" and "12" need 3 + 3 = 6 bytes, while a
            // null cell takes none.
            needed += texts[i].size() + 1;
        }
        // All or nothing: with a buffer too small by even one byte no cell is filled, and the size
        // returned tells the host what to provide.
        if (cells == nullptr || buffer == nullptr || needed > size) return needed;
        char* at = buffer;
        for (size_t i = 0; i < row.size(); ++i) {
            if (row[i].kind == qawriter::FieldCell::Kind::kNull) continue;
            // The length plus one takes the NUL that c_str() guarantees, so each cell is a text of
            // its own and the next starts right behind it.
            std::memcpy(at, texts[i].c_str(), texts[i].size() + 1);
            cells[i] = at;
            at += texts[i].size() + 1;
        }
        return needed;
    } catch (const std::bad_alloc&) {
        return SIZE_MAX;  // the cells stay null
    }
}

QAWRITER_API void qawriter_set_program(const char* name) {
    try {
        qawriter::SetProgramName(name);
    } catch (const std::bad_alloc&) {
        // The name stays as it was.
    }
}

}  // extern "C"
