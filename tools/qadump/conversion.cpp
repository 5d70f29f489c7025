// conversion.cpp -- one database converted, listed or described: one job
#include "conversion.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "batch.h"
#include "column_names.h"
#include "database.h"
#include "display_settings.h"
#include "library_info.h"
#include "listing.h"
#include "messages.h"
#include "output_file.h"
#include "postgresql.h"
#include "record.h"
#include "writers.h"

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
    ~FilePosition() { Add(size_ - counted_); }
    FilePosition(const FilePosition&) = delete;
    FilePosition& operator=(const FilePosition&) = delete;

    void Add(uint64_t bytes) {
        if (progress_ == nullptr) return;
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
    if (failure.damage && !job.output.empty()) text += "; " + job.output + " was not written";
    Fail(job, failure.subject, text);
}

std::string ReplacedText(uint64_t replaced, const std::string& code_page) {
    return CountOf(replaced, "byte", "bytes") + " did not convert from " + code_page + " and " +
           (replaced == 1 ? "was" : "were") + " replaced by U+FFFD";
}

// The values kept as text in one column: how many, why, and the first.
struct KeptAsText {
    uint64_t count = 0;
    uint64_t first_record = 0;
    uint32_t reasons = 0;           // bit r: reason r was met
    std::vector<int> reason_order;  // the reasons in the order first met
};

void NoteKeptAsText(KeptAsText& kept, int reason, uint64_t record) {
    if (kept.count++ == 0) kept.first_record = record;
    if (reason < 0 || reason >= 32) return;
    const uint32_t bit = uint32_t{1} << reason;
    if ((kept.reasons & bit) == 0) {
        kept.reasons |= bit;
        kept.reason_order.push_back(reason);
    }
}

std::string KeptAsTextLine(const Column& column, const KeptAsText& kept) {
    std::string reasons;
    for (int reason : kept.reason_order) {
        reasons += (reasons.empty() ? "" : ", ") + std::string(qareader_reason_text(reason));
    }
    return "field \"" + column.name + "\": " + CountOf(kept.count, "value", "values") +
           " kept as text (" + reasons + "), the first in record " + Grouped(kept.first_record);
}

// What the records are read as: a workbook types its cells whatever --values says.
ValueMode ReadingMode(const JobSettings& settings) {
    return settings.format == Format::kXlsx ? ValueMode::kTyped : settings.options->values;
}

// The database's file name without its directory, for a workbook's title.
std::string FileName(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

WriterSettings SettingsFor(const JobSettings& settings, const Job& job, const Database& database) {
    WriterSettings writer;
    writer.values = settings.options->values;
    writer.header = settings.options->header;
    writer.delimiter = settings.options->delimiter;
    writer.crlf = settings.options->crlf;
    writer.formula_guard = settings.options->formula_guard;
    writer.source_name = FileName(database.name());
    writer.table_width = job.output.empty() ? settings.table_width : 0;
    writer.table_name = job.table;
    writer.dialect = settings.options->dialect;
    writer.display = ReadDisplaySettings(database.handle());
    writer.connection = settings.options->output;
    writer.schema_name = settings.options->schema_name;
    writer.if_exists = settings.options->if_exists;
    writer.first_record = settings.options->offset + 1;
    if (job.to_server) {
        writer.load_mark = LoadMark(job.database, database.size(), settings.fingerprint);
    }
    return writer;
}

// Writes standard output's buffer; false (with the job marked) when it failed.
bool FlushStandardOutput(Job& job, OutputStream& out) {
    if (out.Flush()) return true;
    if (out.error() == EPIPE) {
        job.broken_pipe = true;
        job.failed = true;
        return false;
    }
    Fail(job, kStandardOutput, "write error: " + ErrnoText(out.error()));
    return false;
}

// Reads every record, for --info: false (with the job failed) when reading failed.
bool CountRecords(Job& job, Database& database, uint64_t* records) {
    Failure failure;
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
    std::vector<KeptAsText> kept;  // per column, under typed values
};

// Reads the records from the start: the first `offset` are passed over, the
// next `limit` (all when unset) go to `writer`.  Reading stops at the limit.
Reading ReadRecords(const JobSettings& settings, Database& database,
                    const std::vector<Column>& columns, RecordSink& writer,
                    FilePosition& position) {
    const Options& options = *settings.options;
    const ValueMode mode = ReadingMode(settings);
    const bool typed = mode == ValueMode::kTyped;
    Reading reading;
    reading.kept.resize(columns.size());
    RecordValues record;
    record.Reset(database.fields().size());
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
        const Database::Filled filled = database.Fill(columns, mode, &record);
        for (size_t i = 0; typed && filled.kept_as_text && i < columns.size(); ++i) {
            const Value& value = record[columns[i].field];
            if (value.kept_as_text()) {
                NoteKeptAsText(reading.kept[i], value.reason, database.records_read());
            }
        }
        position.Add(record_overhead + filled.display_bytes);
        if (!writer.Accept(record)) {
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
    const std::optional<FileIdentity> input = job.database == kStandardInputArgument
                                                  ? RegularFileIdentity(STDIN_FILENO)
                                                  : RegularFileIdentity(job.database);
    if (!job.to_server && job.output.empty() && input &&
        RegularFileIdentity(STDOUT_FILENO) == input) {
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

    std::string output_name = job.output.empty() ? kStandardOutput : job.output;
    OutputFile file;
    std::unique_ptr<OutputStream> file_stream;
    std::unique_ptr<RecordWriter> writer;
    WriterSettings writer_settings = SettingsFor(settings, job, database);
    if (job.to_server) {
        writer = MakePostgresqlWriter(writer_settings);
    } else if (!job.output.empty()) {
        OutputRules rules;
        rules.replace = options.force;
        rules.input = input;
        if (settings.format == Format::kSqlite) rules.not_a_stream = "an SQLite database";
        if (settings.format == Format::kXlsx) rules.not_a_stream = "a workbook";
        if (!file.Create(job.output, rules, &error)) {
            Fail(job, job.output, error);
            return;
        }
        if (settings.format == Format::kSqlite || settings.format == Format::kXlsx) {
            file.CloseDescriptor();
            writer = settings.format == Format::kSqlite
                         ? MakeSqliteWriter(file.temporary_path(), writer_settings)
                         : MakeXlsxWriter(file.temporary_path(), writer_settings);
        } else {
            file_stream = std::make_unique<OutputStream>(file.fd());
            writer = MakeStreamWriter(settings.format, writer_settings, *file_stream);
        }
    } else {
        writer = MakeStreamWriter(settings.format, writer_settings, standard_output);
    }

    // A writer that declares its columns from their values reads them first.
    if (writer->wants_profiles() && ReadingMode(settings) == ValueMode::kTyped) {
        ProfileSink profiles(columns);
        FilePosition unseen(nullptr, 0);
        Reading first = ReadRecords(settings, database, columns, profiles, unseen);
        if (first.interrupted) {
            Fail(job, name, InterruptedText(job));
            return;
        }
        if (first.failure) {
            Fail(job, *first.failure);
            return;
        }
        if (!database.Rewind(&failure)) {
            Fail(job, failure);
            return;
        }
        writer->set_profiles(profiles.take());
    }
    // A server's error is the database's; its table is left as it was.
    const auto writer_failed = [&] {
        if (job.to_server) {
            Fail(job, name, writer->error() + "; " + job.output + " was not written");
        } else {
            Fail(job, output_name, writer->error());
        }
    };
    if (!writer->Begin(columns)) {
        writer_failed();
        return;
    }
    Reading reading = ReadRecords(settings, database, columns, *writer, position);
    if (reading.interrupted) {
        Fail(job, name, InterruptedText(job));
        return;
    }
    if (reading.failure) {
        Fail(job, *reading.failure);
        return;
    }
    if (reading.sink_failed || !writer->Finish()) {
        if (writer->broken_pipe() && job.output.empty()) {
            job.broken_pipe = true;  // ends quietly, as a closed pipe does
            job.failed = true;
            return;
        }
        writer_failed();
        return;
    }
    std::vector<std::string> writer_warnings = writer->warnings();
    writer.reset();
    if (!job.to_server && !job.output.empty() && !file.Commit(options.force, &error)) {
        Fail(job, job.output, error);
        return;
    }
    job.committed = true;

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
    for (size_t i = 0; i < columns.size(); ++i) {
        if (reading.kept[i].count == 0) continue;
        job.messages.push_back(WarningLine(name, KeptAsTextLine(columns[i], reading.kept[i])));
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
