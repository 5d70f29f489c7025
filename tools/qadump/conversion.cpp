// conversion.cpp -- one database converted, listed or described: one job
#include "conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "batch.h"
#include "column_names.h"
#include "database.h"
#include "interrupts.h"
#include "library_info.h"
#include "listing.h"
#include "messages.h"
#include "qawriter.h"
#include "record.h"

namespace qadump {

namespace {

constexpr char kStandardOutput[] = "standard output";

// The progress bar's position in one job's file.  The reader does not say
// how far into the file it has read, so the position is estimated from the
// records read: each record's block header and value table, and its values
// about as long as their display texts.  It never passes the file's end, and
// reaches it when the job ends.
class FilePosition {
public:
    FilePosition(Progress* progress, uint64_t size) : progress_(progress), size_(size) {}
    // Adds whatever the estimate left over, also on an early return from the job, so that the bar
    // still gets the file's full size. counted_ never exceeds size_, so the subtraction cannot
    // wrap.
    ~FilePosition() { Add(size_ - counted_); }
    FilePosition(const FilePosition&) = delete;
    FilePosition& operator=(const FilePosition&) = delete;

    void Add(uint64_t bytes) {
        if (progress_ == nullptr) return;
        // Estimates can run past the end: with a size of 1000 and 990 counted, an Add of 34 is cut
        // to 10. A size of 0, as standard input is given, adds nothing.
        if (bytes > size_ - counted_) bytes = size_ - counted_;
        counted_ += bytes;
        progress_->bytes().fetch_add(bytes, std::memory_order_relaxed);
    }
    void AddRecord() {
        if (progress_ != nullptr) progress_->records().fetch_add(1, std::memory_order_relaxed);
    }

private:
    Progress* progress_;
    uint64_t size_;
    uint64_t counted_ = 0;
};

// An interrupted export leaves no output file behind, and says so.
std::string InterruptedText(const Job& job) {
    if (job.output.empty()) return "interrupted";
    return "interrupted; " + job.output + " was not written";
}

void Fail(Job& job, const std::string& subject, const std::string& text) {
    job.messages.push_back(MessageLine(subject, text));
    job.failed = true;
}

void Fail(Job& job, const Failure& failure) {
    std::string text = failure.text;
    // Damage stops an export partway, so the message also names the output that is missing.
    // Without an output file the text stays as it is.
    if (failure.damage && !job.output.empty()) text += "; " + job.output + " was not written";
    Fail(job, failure.subject, text);
}

std::string ReplacedText(uint64_t replaced, const std::string& code_page) {
    return CountOf(replaced, "byte", "bytes") + " did not convert from " + code_page + " and " +
           (replaced == 1 ? "was" : "were") + " replaced by U+FFFD";
}

// What the records are read as: a workbook types its cells whatever --values says.
ValueMode ReadingMode(const JobSettings& settings) {
    return settings.format == Format::kXlsx ? ValueMode::kTyped : settings.options->values;
}

// The writer library's format for `format`.
int LibraryFormat(Format format) {
    switch (format) {
        case Format::kTable: return QAWRITER_FORMAT_TABLE;
        case Format::kCsv: return QAWRITER_FORMAT_CSV;
        case Format::kTsv: return QAWRITER_FORMAT_TSV;
        case Format::kJsonLines: return QAWRITER_FORMAT_JSON_LINES;
        case Format::kJson: return QAWRITER_FORMAT_JSON;
        case Format::kSqlite: return QAWRITER_FORMAT_SQLITE;
        case Format::kXlsx: return QAWRITER_FORMAT_XLSX;
        case Format::kSql: return QAWRITER_FORMAT_SQL;
        case Format::kPostgresql: return QAWRITER_FORMAT_POSTGRESQL;
    }
    return QAWRITER_FORMAT_HOST;
}

// The database's file name without its directory, for a workbook's title.
std::string FileName(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

int StopOnInterrupt(void* /*context*/) { return InterruptRequested() ? 1 : 0; }

// A writer of the library, freed with the job (which removes its temporary
// file unless it was renamed into place).
class LibraryWriter {
public:
    LibraryWriter(const qawriter_options& options, const qareader_database* database,
                  const std::vector<Column>& columns) {
        std::vector<qawriter_column> described;
        described.reserve(columns.size());
        for (const Column& column : columns) {
            described.push_back({column.name.c_str(), column.stored_name.c_str(),
                                 static_cast<int>(column.field), column.kind, column.decimals,
                                 column.grouping ? 1 : 0, static_cast<int>(column.style)});
        }
        const int made = qawriter_new(&options, database, described.data(),
                                      static_cast<int>(described.size()), &writer_);
        if (made != QAWRITER_OK) throw std::bad_alloc();  // the options are qadump's own
    }
    ~LibraryWriter() { qawriter_free(writer_); }
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    qawriter_writer* get() const { return writer_; }
    int status() const { return qawriter_error_status(writer_); }
    // The failure in words, with what qadump's user can do about it.
    std::string error() const {
        std::string text = qawriter_error_message(writer_);
        switch (status()) {
            case QAWRITER_ERROR_EXISTS: return text + " (use --force to replace it)";
            case QAWRITER_ERROR_TOO_MANY_COLUMNS:
                return text + "; choose fewer with --columns, or write another format";
            case QAWRITER_ERROR_STOPPED: return "interrupted";
            default: return text;
        }
    }
    // The warnings' lines: the values kept as text, then what the format could not hold.
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        const int count = qawriter_warning_count(writer_);
        if (count < 0) throw std::bad_alloc();  // the only failure of a listing
        for (int i = 0; i < count; ++i) {
            qawriter_warning warning;
            if (qawriter_warning_at(writer_, i, &warning) != QAWRITER_OK) throw std::bad_alloc();
            lines.emplace_back(warning.text);
        }
        return lines;
    }

private:
    qawriter_writer* writer_ = nullptr;
};

int LibraryDialect(Dialect dialect) {
    switch (dialect) {
        case Dialect::kPostgresql: break;
        case Dialect::kSqlite: return QAWRITER_DIALECT_SQLITE;
        case Dialect::kMysql: return QAWRITER_DIALECT_MYSQL;
    }
    return QAWRITER_DIALECT_POSTGRESQL;
}

int LibraryIfExists(IfExists if_exists) {
    switch (if_exists) {
        case IfExists::kFail: break;
        case IfExists::kReplace: return QAWRITER_IF_EXISTS_REPLACE;
        case IfExists::kAppend: return QAWRITER_IF_EXISTS_APPEND;
    }
    return QAWRITER_IF_EXISTS_FAIL;
}

// The library's options for `job`; `title` (the workbook's) and `load_mark`
// (a server's table's) must outlive them.
qawriter_options LibraryOptions(const JobSettings& settings, const Job& job,
                                const std::string& title, const std::string& load_mark) {
    const Options& options = *settings.options;
    qawriter_options library;
    qawriter_options_init(&library);
    library.format = LibraryFormat(settings.format);
    library.values =
        options.values == ValueMode::kTyped ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY;
    library.header = options.header ? 1 : 0;
    library.delimiter = static_cast<unsigned char>(options.delimiter);
    library.crlf = options.crlf ? 1 : 0;
    library.formula_guard = options.formula_guard ? 1 : 0;
    library.table_width = job.output.empty() ? settings.table_width : 0;
    library.table_name = job.table.c_str();
    library.title = title.c_str();
    library.replace = options.force ? 1 : 0;
    if (job.database == kStandardInputArgument) {
        library.input_fd = STDIN_FILENO;
    } else {
        library.input_path = job.database.c_str();
    }
    library.durable = settings.durable ? 1 : 0;
    library.keep_abandoned = settings.keep_abandoned ? 1 : 0;
    library.stop = &StopOnInterrupt;
    library.dialect = LibraryDialect(options.dialect);
    if (job.to_server) {
        library.conninfo = options.output.c_str();
        library.schema_name = options.schema_name.c_str();
        library.if_exists = LibraryIfExists(options.if_exists);
        library.load_mark = load_mark.c_str();
    }
    return library;
}

// Writes standard output's buffer; false (with the job marked) when it failed.
bool FlushStandardOutput(Job& job, OutputStream& out) {
    if (out.Flush()) return true;
    if (out.broken_pipe()) {
        job.broken_pipe = true;
        job.failed = true;
        return false;
    }
    Fail(job, kStandardOutput, out.error());
    return false;
}

// Reads every record, for --info: false (with the job failed) when reading failed.
bool CountRecords(Job& job, Database& database, uint64_t* records) {
    Failure failure;
    // The records are stepped through without Fill, as their number is what is wanted. The
    // interrupt is checked before each one, so that a long count can be left early, with `records`
    // not set.
    while (true) {
        if (InterruptRequested()) {
            Fail(job, database.name(), InterruptedText(job));
            return false;
        }
        Database::Step step = database.Next(&failure);
        if (step == Database::Step::kEnd) break;
        if (step == Database::Step::kFailed) {
            Fail(job, failure);
            return false;
        }
    }
    *records = database.records_read();
    return true;
}

// What reading the records came to.
struct Reading {
    uint64_t delivered = 0;
    bool interrupted = false;
    bool sink_failed = false;
    std::optional<Failure> failure;
};

// Reads the records from the start: the first `offset` are passed over, the
// next `limit` (all when unset) go to `take(record)`, which returns false to
// stop (its writer failed).  Reading stops at the limit.
template <typename Take>
Reading ReadRecords(const JobSettings& settings, Database& database,
                    const std::vector<Column>& columns, FilePosition& position, Take take) {
    const Options& options = *settings.options;
    Reading reading;
    RecordValues record;
    // The writers that take numbers, dates and times as data.
    record.Reset(database.fields().size(),
                 (options.values == ValueMode::kTyped &&
                  (settings.format == Format::kSqlite || settings.format == Format::kSql ||
                   settings.format == Format::kPostgresql)) ||
                     settings.format == Format::kXlsx);
    const uint64_t record_overhead = 12 + 2 * uint64_t{database.fields().size()};
    uint64_t skipped = 0;
    Failure failure;
    while (!options.limit || reading.delivered < *options.limit) {
        if (InterruptRequested()) {
            reading.interrupted = true;
            break;
        }
        Database::Step step = database.Next(&failure);
        if (step == Database::Step::kEnd) break;
        if (step == Database::Step::kFailed) {
            reading.failure = failure;
            break;
        }
        position.AddRecord();
        if (skipped < options.offset) {
            ++skipped;
            position.Add(record_overhead);
            continue;
        }
        database.ReadValues(&record);
        position.Add(record_overhead + DisplayBytes(record, columns));
        if (!take(record)) {
            reading.sink_failed = true;
            break;
        }
        ++reading.delivered;
    }
    return reading;
}

void ConvertJob(const JobSettings& settings, Job& job, OutputStream& standard_output) {
    const Options& options = *settings.options;
    if (InterruptRequested()) {
        Fail(job, job.database, InterruptedText(job));
        return;
    }
    if (!job.planning_error.empty()) {
        Fail(job, job.output, job.planning_error);
        return;
    }
    Database database;
    Failure failure;
    // The formula guard needs to know which values did not parse as their kind.
    OpenSettings open{options.encoding, options.filter, options.strict,
                      ReadingMode(settings) == ValueMode::kDisplay && !options.formula_guard};
    if (!database.Open(job.database, open, &failure)) {
        Fail(job, failure);
        return;
    }
    const std::string& name = database.name();
    auto report_replaced = [&](std::string summary) {
        const uint64_t replaced = qareader_replaced_bytes(database.handle());
        if (replaced > 0) {
            summary += (summary.empty() ? "" : "; ") + ReplacedText(replaced, options.encoding);
        }
        if (!summary.empty()) job.messages.push_back(MessageLine(name, summary));
    };
    // The database is never written over by its own export.
    struct stat input;
    struct stat output;
    const bool input_known = job.database == kStandardInputArgument
                                 ? fstat(STDIN_FILENO, &input) == 0
                                 : stat(job.database.c_str(), &input) == 0;
    if (!job.to_server && job.output.empty() && input_known && fstat(STDOUT_FILENO, &output) == 0 &&
        SameRegularFile(input, output)) {
        Fail(job, kStandardOutput, "is the database being read, which qadump never writes over");
        return;
    }
    // Standard input's size is not known when the bar's total is planned.
    FilePosition position(settings.progress,
                          job.database == kStandardInputArgument ? 0 : database.size());

    if (options.schema || options.info) {
        uint64_t records = 0;
        if (options.info && !CountRecords(job, database, &records)) return;
        ListingSettings listing{&options, settings.format, settings.table_width,
                                settings.several};
        if (options.schema) {
            std::vector<Column> columns;
            std::string error;
            if (!SelectColumns(database.fields(), options.columns, &columns, &error)) {
                Fail(job, name, error);
                return;
            }
            WriteSchema(listing, database, columns, standard_output);
        } else {
            WriteInfo(listing, database, records, standard_output);
        }
        if (!FlushStandardOutput(job, standard_output)) return;
        report_replaced("");
        return;
    }

    std::vector<Column> columns;
    std::string error;
    if (!SelectColumns(database.fields(), options.columns, &columns, &error)) {
        Fail(job, name, error);
        return;
    }

    const std::string output_name = job.output.empty() ? kStandardOutput : job.output;
    // The library writes the output: a file, standard output or a server's table.
    const std::string title = FileName(database.name());
    const std::string load_mark =
        job.to_server ? LoadMark(job.database, database.size(), settings.fingerprint) : "";
    const qawriter_options library_options = LibraryOptions(settings, job, title, load_mark);
    LibraryWriter writer(library_options, database.handle(), columns);
    // A writer's failure: quietly the end when standard output's reader went
    // away; for want of memory, the job's shortage; a server's error is the
    // database's, its table left as it was; else the output's.
    const auto library_failed = [&] {
        if (writer.status() == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
        if (writer.status() == QAWRITER_ERROR_BROKEN_PIPE && job.output.empty()) {
            job.broken_pipe = true;  // ends quietly, as a closed pipe does
            job.failed = true;
            return;
        }
        if (job.to_server) {
            Fail(job, name, writer.error() + "; " + job.output + " was not written");
        } else {
            Fail(job, output_name, writer.error());
        }
    };
    if (!job.to_server) {
        // Whatever qadump itself buffered for standard output goes before.
        if (job.output.empty() && !FlushStandardOutput(job, standard_output)) return;
        const int opened = job.output.empty()
                               ? qawriter_open_fd(writer.get(), STDOUT_FILENO)
                               : qawriter_open_path(writer.get(), job.output.c_str());
        if (opened != QAWRITER_OK) {
            library_failed();
            return;
        }
    }

    // A writer that declares its columns from their values reads them first.
    if (qawriter_options_need_plan(&library_options) != 0) {
        FilePosition unseen(nullptr, 0);
        Reading first = ReadRecords(settings, database, columns, unseen, [&](RecordValues& record) {
            return qawriter_plan_record(writer.get(), record.parts(), record.data(),
                                        sizeof(qareader_data),
                                        static_cast<int>(record.held())) == QAWRITER_OK;
        });
        if (first.interrupted) {
            Fail(job, name, InterruptedText(job));
            return;
        }
        if (first.failure) {
            Fail(job, *first.failure);
            return;
        }
        if (first.sink_failed) {
            library_failed();
            return;
        }
        if (!database.Rewind(&failure)) {
            Fail(job, failure);
            return;
        }
    }
    if (job.to_server && qawriter_open_server(writer.get()) != QAWRITER_OK) {
        library_failed();
        return;
    }
    Reading reading = ReadRecords(settings, database, columns, position, [&](RecordValues& record) {
        return qawriter_write_record(writer.get(), record.parts(), record.data(),
                                     sizeof(qareader_data), static_cast<int>(record.held()),
                                     database.records_read()) == QAWRITER_OK;
    });
    if (reading.interrupted) {
        Fail(job, name, InterruptedText(job));
        return;
    }
    if (reading.failure) {
        Fail(job, *reading.failure);
        return;
    }
    if (reading.sink_failed || qawriter_finish(writer.get()) != QAWRITER_OK) {
        library_failed();
        return;
    }
    job.committed = true;
    std::vector<std::string> writer_warnings = writer.warnings();

    std::string summary;
    if (!options.quiet) {
        summary = CountOf(reading.delivered, "record", "records") + " written";
        if (!job.output.empty()) summary += " to " + job.output;
    }
    report_replaced(summary);
    job.records = reading.delivered;
    const size_t before_warnings = job.messages.size();
    // The count of records written is said once: in the summary, or under
    // --quiet with the first kind of damage.
    std::string written =
        options.quiet ? "; " + CountOf(reading.delivered, "record", "records") + " written" : "";
    for (const std::string& damage : database.DamageLines()) {
        job.messages.push_back(WarningLine(name, damage + written));
        written.clear();
    }
    for (const std::string& warning : writer_warnings) {
        job.messages.push_back(WarningLine(name, warning));
    }
    job.warnings = job.messages.size() - before_warnings;
}

}  // namespace

void RunJob(const JobSettings& settings, Job& job, OutputStream& standard_output) {
    try {
        ConvertJob(settings, job, standard_output);
    } catch (const std::bad_alloc&) {
        // Unwinding has removed the temporary file, unless it was in place already.
        job.messages.clear();
        job.warnings = 0;
        const bool unwritten = !job.output.empty() && !job.committed;
        Fail(job, job.database == kStandardInputArgument ? kStandardInputName : job.database,
             std::string("out of memory") +
                 (unwritten ? "; " + job.output + " was not written" : ""));
    }
}

}  // namespace qadump
