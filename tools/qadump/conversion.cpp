// conversion.cpp -- one database converted, listed or described: one job
#include "conversion.h"

#include <cerrno>
#include <memory>

#include "column_names.h"
#include "document.h"
#include "messages.h"
#include "output_file.h"
#include "record.h"
#include "source_file.h"
#include "text_converter.h"
#include "writers.h"

namespace qadump {

namespace {

constexpr char kStandardOutput[] = "standard output";

// An interrupted export leaves no output file behind, and says so.
std::string InterruptedText(const Job& job) {
    if (job.output.empty()) return "interrupted";
    return "interrupted; " + job.output + " was not written";
}

void Fail(Job& job, const std::string& subject, const std::string& text) {
    job.messages.push_back(MessageLine(subject, text));
    job.failed = true;
}

std::string ReplacedText(uint64_t replaced, const std::string& code_page) {
    return CountOf(replaced, "byte", "bytes") + " did not convert from " + code_page + " and " +
           (replaced == 1 ? "was" : "were") + " replaced by U+FFFD";
}

// A failure of reading the file outranks what the filter made of it.
bool ReadFailed(Job& job, const SourceFile& source) {
    if (source.read_error() == 0) return false;
    Fail(job, job.database, "read error: " + ErrnoText(source.read_error()));
    return true;
}

void SetCell(RecordValues& record, size_t field, const std::string& text) {
    RecordValues::Cell& cell = record.cell(field);
    cell.null = false;
    cell.begin = record.text().size();
    cell.length = text.size();
    record.text().Append(text.data(), text.size());
}

// The field list as a table: number, name, kind, style.
void WriteSchema(const JobSettings& settings, const Job& job,
                 const std::vector<FieldDescription>& fields, OutputStream& out) {
    if (settings.several) out.Append(job.database + ":\n");
    std::vector<std::string> stored;
    stored.reserve(fields.size());
    for (const FieldDescription& field : fields) stored.push_back(field.name);
    std::vector<std::string> names = UniqueColumnNames(stored);
    std::vector<Column> columns = {
        {"#", "#", 0, false, 0},
        {"Name", "Name", 1, true, 0},
        {"Kind", "Kind", 2, true, 0},
        {"Style", "Style", 3, false, 0},
    };
    WriterSettings table_settings;
    table_settings.table_width = settings.table_width;
    std::unique_ptr<RecordWriter> table = MakeStreamWriter(Format::kTable, table_settings, out);
    table->Begin(columns);
    RecordValues record;
    for (size_t i = 0; i < fields.size(); ++i) {
        record.Reset(columns.size());
        SetCell(record, 0, std::to_string(i + 1));
        SetCell(record, 1, names[i]);
        SetCell(record, 2, fields[i].text ? "text" : "other");
        SetCell(record, 3, std::to_string(fields[i].style));
        table->Accept(record);
    }
    table->Finish();
    if (settings.several) out.Put('\n');
}

void WriteInfo(const JobSettings& settings, const Job& job, const SourceFile& source,
               const Document& document, OutputStream& out) {
    const FilterLibrary& filter = *settings.filter;
    std::string text;
    text += "File:       " + job.database + "\n";
    text += "Size:       " + CountOf(source.size(), "byte", "bytes") + "\n";
    text += "Format:     " + document.format_name() + "\n";
    text += "Fields:     " + Grouped(document.fields().size()) + "\n";
    text += "Records:    " + Grouped(document.records_read()) + "\n";
    text += "Code page:  " + settings.options->encoding + "\n";
    text += "Filter:     " + filter.path() + ", built " + filter.build_date() + " " +
            filter.build_time() + "\n";
    if (settings.several) text += "\n";
    out.Append(text);
}

WriterSettings SettingsFor(const JobSettings& settings, const Job& job) {
    WriterSettings writer;
    writer.header = settings.options->header;
    writer.delimiter = settings.options->delimiter;
    writer.crlf = settings.options->crlf;
    writer.table_width = job.output.empty() ? settings.table_width : 0;
    writer.table_name = job.table;
    return writer;
}

}  // namespace

void RunJob(const JobSettings& settings, Job& job, OutputStream& standard_output) {
    const Options& options = *settings.options;
    if (InterruptRequested()) {
        Fail(job, job.database, InterruptedText(job));
        return;
    }
    if (!job.planning_error.empty()) {
        Fail(job, job.output, job.planning_error);
        return;
    }
    std::string error;
    std::unique_ptr<TextConverter> converter = TextConverter::Create(options.encoding, &error);
    if (!converter) {
        Fail(job, "--encoding", error);
        return;
    }
    SourceFile source;
    if (!source.Open(job.database, &error)) {
        Fail(job, job.database, error);
        return;
    }
    if (settings.progress != nullptr) source.set_progress_counter(&settings.progress->bytes());
    Document document(settings.filter->routines(), *converter);
    if (settings.progress != nullptr) document.set_record_counter(&settings.progress->records());
    bool opened = document.Open(source, &error);
    if (ReadFailed(job, source)) return;
    if (!opened) {
        Fail(job, job.database, error);
        return;
    }

    if (options.schema || options.info) {
        if (options.info) document.Read(0, std::nullopt, nullptr);
        if (ReadFailed(job, source)) return;
        if (options.schema) {
            WriteSchema(settings, job, document.fields(), standard_output);
        } else {
            WriteInfo(settings, job, source, document, standard_output);
        }
        if (!standard_output.Flush()) {
            if (standard_output.error() == EPIPE) {
                job.broken_pipe = true;
                job.failed = true;
                return;
            }
            Fail(job, kStandardOutput, "write error: " + ErrnoText(standard_output.error()));
            return;
        }
        if (converter->replaced() > 0) {
            job.messages.push_back(
                MessageLine(job.database, ReplacedText(converter->replaced(), options.encoding)));
        }
        source.FinishProgress();
        return;
    }

    std::vector<Column> columns;
    if (!SelectColumns(document.fields(), options.columns, &columns, &error)) {
        Fail(job, job.database, error);
        return;
    }

    std::string output_name = job.output.empty() ? kStandardOutput : job.output;
    OutputFile file;
    std::unique_ptr<OutputStream> file_stream;
    std::unique_ptr<RecordWriter> writer;
    WriterSettings writer_settings = SettingsFor(settings, job);
    if (!job.output.empty()) {
        if (!options.force && PathExists(job.output)) {
            Fail(job, job.output, ExistsText());
            return;
        }
        if (!file.Create(job.output, &error)) {
            Fail(job, job.output, error);
            return;
        }
        if (settings.format == Format::kSqlite) {
            file.CloseDescriptor();
            writer = MakeSqliteWriter(file.temporary_path(), writer_settings);
        } else {
            file_stream = std::make_unique<OutputStream>(file.fd());
            writer = MakeStreamWriter(settings.format, writer_settings, *file_stream);
        }
    } else {
        writer = MakeStreamWriter(settings.format, writer_settings, standard_output);
    }

    if (!writer->Begin(columns)) {
        Fail(job, output_name, writer->error());
        return;
    }
    document.Read(options.offset, options.limit, writer.get());
    if (document.interrupted()) {
        Fail(job, job.database, InterruptedText(job));
        return;
    }
    if (ReadFailed(job, source)) return;
    if (document.out_of_memory()) {
        Fail(job, job.database, "out of memory");
        return;
    }
    if (document.sink_failed() || !writer->Finish()) {
        if (writer->broken_pipe() && job.output.empty()) {
            job.broken_pipe = true;  // ends quietly, as a closed pipe does
            job.failed = true;
            return;
        }
        Fail(job, output_name, writer->error());
        return;
    }
    writer.reset();
    if (!job.output.empty() && !file.Commit(options.force, &error)) {
        Fail(job, job.output, error);
        return;
    }
    source.FinishProgress();

    uint64_t replaced = converter->replaced();
    if (!options.quiet) {
        std::string summary =
            CountOf(document.records_delivered(), "record", "records") + " written";
        if (!job.output.empty()) summary += " to " + job.output;
        if (replaced > 0) summary += "; " + ReplacedText(replaced, options.encoding);
        job.messages.push_back(MessageLine(job.database, summary));
    } else if (replaced > 0) {
        job.messages.push_back(MessageLine(job.database, ReplacedText(replaced, options.encoding)));
    }
}

}  // namespace qadump
