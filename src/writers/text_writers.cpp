// text_writers.cpp -- CSV (RFC 4180), TSV, JSON lines and JSON
//
// Every value is formatted straight into the output buffer: no value is
// copied or allocated on the way.  Under typed values a number goes to JSON as
// a JSON number written from its exact decimal text, never through a float.
#include <cerrno>
#include <cstring>
#include <string>

#include "byte_scan.h"
#include "json.h"
#include "words.h"
#include "writer.h"

#if defined(__GNUC__)
#define QAWRITER_ALWAYS_INLINE inline __attribute__((always_inline))
#define QAWRITER_NOINLINE __attribute__((noinline))
#else
#define QAWRITER_ALWAYS_INLINE inline
#define QAWRITER_NOINLINE
#endif

namespace qawriter {

Failure StreamFailure(const OutputStream& out) {
    Failure failure;
    if (out.error() == EINTR) {
        // The descriptor's sink gives up on EINTR only when the stop routine asked it to
        // (at the last flush too, after the records).
        failure.status = QAWRITER_ERROR_STOPPED;
        failure.message = "stopped";
        return failure;
    }
    failure.status = out.error() == EPIPE ? QAWRITER_ERROR_BROKEN_PIPE : QAWRITER_ERROR_WRITE;
    failure.message = "write error: " + ErrnoText(out.error());
    failure.system_error = out.error();
    return failure;
}

namespace {

class StreamWriter : public RecordWriter {
public:
    StreamWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out)
        : out_(out), mode_(settings.values), columns_(columns) {}
    bool Finish() override {
        WriteEnd();
        return out_.Flush();
    }
    Failure failure() const override { return StreamFailure(out_); }

protected:
    virtual void WriteEnd() {}
    bool ok() const { return !out_.failed(); }

    OutputStream& out_;
    ValueMode mode_;
    std::vector<Column> columns_;
};

// `text` as a JSON string, written into `out`.
void AppendJsonString(OutputStream& out, std::string_view text) {
    // The scan that copies the plain start writes whole words: 8 bytes more.
    char* start = out.Reserve(JsonRoom(text.size()) + 8);
    out.Commit(WriteJsonString(text, kJsonShortEscapes, start));
}

// CSV and TSV share the row layout; they differ in how a value is protected.
class DelimitedWriter : public StreamWriter {
public:
    DelimitedWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out,
                    char own_delimiter)
        : StreamWriter(settings, columns, out),
          delimiter_(settings.delimiter != 0 ? settings.delimiter : own_delimiter),
          line_end_(settings.crlf ? "\r\n" : "\n"),
          header_(settings.header),
          formula_guard_(settings.formula_guard) {}

    bool Begin() override {
        guarded_.clear();
        fields_.clear();
        for (const Column& column : columns_) {
            fields_.push_back(column.field);
            // Texts only: a number, amount, date or time keeps its sign and its form.
            guarded_.push_back(
                formula_guard_ && column.kind != QAREADER_KIND_NUMBER &&
                column.kind != QAREADER_KIND_MONEY && column.kind != QAREADER_KIND_DATE &&
                column.kind != QAREADER_KIND_TIME && column.kind != QAREADER_KIND_OTHER);
        }
        if (header_) {
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (i > 0) out_.Put(delimiter_);
                WriteGuarded(columns_[i].name, formula_guard_);
            }
            out_.Append(line_end_);
        }
        return ok();
    }

protected:
    // A row: `Writer` (the writer itself) writes each value without a
    // virtual call (its WriteRowValue), since this runs for every value.
    template <typename Writer>
    bool AcceptRow(const Record& record) {
        const size_t count = fields_.size();
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out_.Put(delimiter_);
            const qareader_value_parts& value = record[fields_[i]];
            if (IsNull(value)) continue;
            if (formula_guard_) {
                WriteGuarded(ShownText(value, mode_), guarded_[i] != 0 || IsKeptAsText(value));
            } else {
                static_cast<Writer*>(this)->WriteRowValue(ShownText(value, mode_));
            }
        }
        if (count == 1 && ShownText(record[fields_[0]], mode_).empty()) WriteEmptyRow();
        out_.Append(line_end_);
        return ok();
    }

    virtual void WriteValue(std::string_view value) = 0;
    // A text that a spreadsheet would take for a formula gets a ' before it:
    // one that begins with =, +, -, @, a tab or a carriage return once the NULs
    // and spaces before them are gone (a spreadsheet drops a NUL when it reads
    // the file, and trims leading spaces where the user asks it to).
    void WriteGuarded(std::string_view value, bool guard) {
        const size_t start = value.find_first_not_of(std::string_view("\0 ", 2));
        const char first = start == std::string_view::npos ? '\0' : value[start];
        if (!guard || !(first == '=' || first == '+' || first == '-' || first == '@' ||
                        first == '\t' || first == '\r')) {
            WriteValue(value);
            return;
        }
        guarded_text_.assign(1, '\'');
        guarded_text_.append(value);
        WriteValue(guarded_text_);
    }
    // A row of one empty value would be an empty line, which readers skip.
    virtual void WriteEmptyRow() {}

    char delimiter_;
    std::string_view line_end_;
    bool header_;
    bool formula_guard_;
    std::vector<uint8_t> guarded_;  // per column: 1 for a text column under --formula-guard
    std::vector<size_t> fields_;    // per column: its field's index in the record
    std::string guarded_text_;
};

class CsvWriter : public DelimitedWriter {
public:
    CsvWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out)
        : DelimitedWriter(settings, columns, out, ','), quoted_('"', '\r', '\n', delimiter_) {}
    bool Accept(const Record& record) override { return AcceptRow<CsvWriter>(record); }

protected:
    friend class DelimitedWriter;
    void WriteValue(std::string_view value) override { WriteRowValue(value); }
    // Inline in the row's loop: most values need no quotes, and are copied
    // while they are scanned.
    QAWRITER_ALWAYS_INLINE void WriteRowValue(std::string_view value) {
        char* start = out_.Reserve(value.size() * 2 + 8);
        if (CopyUntilAnyOf(value.data(), value.size(), start, quoted_) == value.size()) {
            out_.Commit(value.size());
            return;
        }
        WriteQuoted(value, start);
    }
    QAWRITER_NOINLINE void WriteQuoted(std::string_view value, char* start) {
        char* write = start;
        *write++ = '"';
        // The value in runs that end at a quote, each quote written twice.
        for (std::string_view rest = value; !rest.empty();) {
            const size_t quote = rest.find('"');
            const size_t run = quote == std::string_view::npos ? rest.size() : quote + 1;
            std::memcpy(write, rest.data(), run);
            write += run;
            if (quote != std::string_view::npos) *write++ = '"';
            rest.remove_prefix(run);
        }
        *write++ = '"';
        out_.Commit(static_cast<size_t>(write - start));
    }
    void WriteEmptyRow() override { out_.Append("\"\""); }

private:
    FourBytes quoted_;  // the bytes that make a value quoted
};

// TSV in the common escaped form: backslash, tab, line feed, carriage return
// and the delimiter are written as \\, \t, \n, \r and a backslash before it.
class TsvWriter : public DelimitedWriter {
public:
    TsvWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out)
        : DelimitedWriter(settings, columns, out, '\t') {
        escapes_[static_cast<unsigned char>('\\')] = '\\';
        escapes_[static_cast<unsigned char>('\t')] = 't';
        escapes_[static_cast<unsigned char>('\n')] = 'n';
        escapes_[static_cast<unsigned char>('\r')] = 'r';
        if (delimiter_ != '\t') escapes_[static_cast<unsigned char>(delimiter_)] = delimiter_;
    }

    bool Accept(const Record& record) override { return AcceptRow<TsvWriter>(record); }

protected:
    friend class DelimitedWriter;
    void WriteRowValue(std::string_view value) { WriteValue(value); }
    void WriteValue(std::string_view value) override {
        size_t plain = delimiter_ == '\t' ? FindAnyOf(value.data(), value.size(), escaped_) : 0;
        char* start = out_.Reserve(plain + (value.size() - plain) * 2);
        char* write = start;
        std::memcpy(write, value.data(), plain);
        write += plain;
        for (char c : value.substr(plain)) {
            char escape = escapes_[static_cast<unsigned char>(c)];
            if (escape != 0) {
                *write++ = '\\';
                *write++ = escape;
            } else {
                *write++ = c;
            }
        }
        out_.Commit(static_cast<size_t>(write - start));
    }

private:
    char escapes_[256] = {};
    FourBytes escaped_{'\\', '\t', '\n', '\r'};
};

// Whether `text` is a JSON number: optional '-', digits without a leading
// zero, optionally '.' and digits.  The reader's decimals are of this form;
// anything else is written as a string rather than as broken JSON.
bool IsJsonNumber(std::string_view text) {
    size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits || (text[digits] == '0' && at - digits > 1)) return false;
    if (at == text.size()) return true;
    if (text[at] != '.') return false;
    const size_t decimals = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at == text.size() && at > decimals;
}

std::string JsonKey(const std::string& name) { return JsonString(name) + ':'; }

// One object per record, keyed by column name.
class JsonObjectWriter : public StreamWriter {
public:
    JsonObjectWriter(const Settings& settings, const std::vector<Column>& columns,
                     OutputStream& out)
        : StreamWriter(settings, columns, out) {}

protected:
    void PrepareKeys() {
        keys_.clear();
        for (const Column& column : columns_) keys_.push_back(JsonKey(column.name));
    }
    void WriteObject(const Record& record) {
        out_.Put('{');
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) out_.Put(',');
            out_.Append(keys_[i]);
            const qareader_value_parts& value = record[columns_[i].field];
            if (IsNull(value)) {
                out_.Append("null");
            } else if (mode_ == ValueMode::kTyped && value.type == QAREADER_TYPE_DECIMAL &&
                       IsJsonNumber(TypedOf(value))) {
                out_.Append(TypedOf(value));
            } else {
                AppendJsonString(out_, ShownText(value, mode_));
            }
        }
        out_.Put('}');
    }

private:
    std::vector<std::string> keys_;
};

class JsonLinesWriter : public JsonObjectWriter {
public:
    JsonLinesWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out)
        : JsonObjectWriter(settings, columns, out) {}
    bool Begin() override {
        PrepareKeys();
        return true;
    }
    bool Accept(const Record& record) override {
        WriteObject(record);
        out_.Put('\n');
        return ok();
    }
};

// {"settings":{...},"fields":[...],"records":[...]}, one record a line: the
// database's display settings, then each field with its kind, decimals and
// grouping.
class JsonDocumentWriter : public JsonObjectWriter {
public:
    JsonDocumentWriter(const Settings& settings, const std::vector<Column>& columns,
                       OutputStream& out)
        : JsonObjectWriter(settings, columns, out), display_(settings.display) {}
    bool Begin() override {
        PrepareKeys();
        out_.Append("{");
        if (display_.known) out_.Append("\"settings\":" + SettingsJson(display_) + ",\n");
        out_.Append("\"fields\":[");
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            out_.Append(i == 0 ? "\n{\"column\":" : ",\n{\"column\":");
            AppendJsonString(out_, column.name);
            out_.Append(",\"name\":");
            AppendJsonString(out_, column.stored_name);
            out_.Append(column.text() ? ",\"text\":true" : ",\"text\":false");
            out_.Append(",\"style\":" + std::to_string(column.style));
            WriteKind(column);
            out_.Put('}');
        }
        out_.Append("\n],\n\"records\":[");
        return ok();
    }
    bool Accept(const Record& record) override {
        out_.Append(first_ ? "\n" : ",\n");
        first_ = false;
        WriteObject(record);
        return ok();
    }

protected:
    void WriteEnd() override { out_.Append("\n]}\n"); }

    void WriteKind(const Column& column) {
        out_.Append(",\"kind\":");
        AppendJsonString(out_, qareader_kind_name(column.kind));
        if (column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY) {
            out_.Append(",\"decimals\":");
            if (column.decimals == QAREADER_DECIMALS_AS_STORED) {
                out_.Append("\"as stored\"");
            } else {
                out_.Append(std::to_string(column.decimals));
            }
            out_.Append(column.grouping ? ",\"grouping\":true" : ",\"grouping\":false");
        }
    }

private:
    DisplaySettings display_;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeStreamWriter(int format, const Settings& settings,
                                               const std::vector<Column>& columns,
                                               OutputStream& out) {
    switch (format) {
        case QAWRITER_FORMAT_TABLE: return MakeTableWriter(settings, columns, out);
        case QAWRITER_FORMAT_CSV: return std::make_unique<CsvWriter>(settings, columns, out);
        case QAWRITER_FORMAT_TSV: return std::make_unique<TsvWriter>(settings, columns, out);
        case QAWRITER_FORMAT_JSON_LINES:
            return std::make_unique<JsonLinesWriter>(settings, columns, out);
        case QAWRITER_FORMAT_JSON:
            return std::make_unique<JsonDocumentWriter>(settings, columns, out);
        default: return nullptr;
    }
}

}  // namespace qawriter
