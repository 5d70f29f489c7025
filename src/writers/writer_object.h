// writer_object.h -- the writer behind the C interface's handle
//
// api.cpp holds the calls of every build; api_files.cpp those that open a path
// or a descriptor and keep the process's temporary files (POSIX), which a
// build of the text writers alone (the viewer's WebAssembly) leaves out.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_stream.h"
#include "qawriter.h"
#include "sql_columns.h"
#include "warnings.h"
#include "writer.h"

namespace qawriter {

// A damage warning as qawriter_write_database found it.
struct Damage {
    int kind = 0;
    uint64_t count = 0;
    uint64_t first_record = 0;
    std::string text;
};

inline bool NeedsFile(int format) {
    return format == QAWRITER_FORMAT_SQLITE || format == QAWRITER_FORMAT_XLSX;
}

inline const char* NotAStream(int format) {
    return format == QAWRITER_FORMAT_SQLITE ? "an SQLite database" : "a workbook";
}

// Whether the writer declares its columns from a first reading of the values.
inline bool NeedsPlan(int format, const Settings& settings) {
    if (settings.values != ValueMode::kTyped) return false;
    return format == QAWRITER_FORMAT_POSTGRESQL ||
           (format == QAWRITER_FORMAT_SQL && settings.dialect != QAWRITER_DIALECT_SQLITE);
}

}  // namespace qawriter

struct qawriter_writer {
    enum class State { kNew, kOpen, kFinished, kFailed };

    int format = QAWRITER_FORMAT_CSV;
    qawriter::Settings settings;
    std::vector<qawriter::Column> columns;
    bool replace = false;
    std::string input_path;
    int input_fd = -1;
    bool durable = false;
    bool keep_abandoned = false;
    int (*stop)(void* context) = nullptr;
    void* stop_context = nullptr;
    bool typed_reading = false;  // values kept as text are counted
    bool uses_data = false;      // the writer takes numbers, dates and times as data
    // The first reading's profile of each column (SQL, PostgreSQL), which the
    // writer reads from when it declares its table.
    std::vector<qawriter::ColumnProfile> profiles;

    State state = State::kNew;
    qawriter::Failure failure;
    int read_status = QAREADER_OK;  // qareader_next's, when it failed a write_database
    // Declared in the order they are made: the writer goes before its stream,
    // the stream before the descriptor, the descriptor before its file.
    std::unique_ptr<qawriter::FinishedOutput> file;  // a path's, renamed into place
    int fd = -1;
    qawriter_sink host_sink{};
    std::unique_ptr<qawriter::OutputStream> stream;
    std::unique_ptr<qawriter::RecordWriter> records;

    std::vector<qawriter::KeptAsText> kept;
    std::vector<qawriter::Damage> damage;
    uint64_t written = 0;
    std::vector<qareader_value_parts> parts;  // for the record of a database
    std::vector<qareader_data> data;          // its data, or the data of values given without

    // The warnings as last listed, and the changes they were listed at.
    uint64_t changes = 0;
    uint64_t listed_at = UINT64_MAX;
    std::vector<qawriter_warning> listed;
    std::vector<std::string> listed_texts;

    int Fail(const qawriter::Failure& failed) {
        failure = failed;
        if (failure.status == QAWRITER_OK) failure.status = QAWRITER_ERROR_WRITE;
        state = State::kFailed;
        return failure.status;
    }
    int Fail(int status, const std::string& message, int system_error = 0) {
        return Fail(qawriter::Failure{status, message, system_error});
    }
    int OutOfMemory() {
        try {
            return Fail(QAWRITER_ERROR_NO_MEMORY, "out of memory");
        } catch (...) {
            // No room even for the words: the status alone.
            failure.status = QAWRITER_ERROR_NO_MEMORY;
            state = State::kFailed;
            return QAWRITER_ERROR_NO_MEMORY;
        }
    }
    bool Stopped() const { return stop != nullptr && stop(stop_context) != 0; }
};


namespace qawriter {

// A sink that writes to the writer's descriptor (fd_sink.cpp, POSIX).  The
// stop routine is asked before each write: a reader of a pipe that stopped
// reading must not keep an interrupt waiting for it.
Sink DescriptorSink(const qawriter_writer* writer);

// Runs `body` (which returns a status), turning a shortage into the writer's failure.
template <typename Body>
int Guarded(qawriter_writer* writer, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return writer->OutOfMemory();
    } catch (const std::length_error&) {
        return writer->OutOfMemory();
    }
}

// `text` into the caller's buffer as snprintf does; its whole length.
size_t CopyText(const std::string& text, char* buffer, size_t size);
// For a text that could not be made: "" and SIZE_MAX.
size_t NoMemory(char* buffer, size_t size);

// Whether `writer` takes records: open, or a host's writer that writes no output.
inline int Writable(const qawriter_writer* writer) {
    switch (writer->state) {
        case qawriter_writer::State::kFailed: return writer->failure.status;
        case qawriter_writer::State::kFinished: return QAWRITER_ERROR_ARGUMENT;
        case qawriter_writer::State::kNew:
            return writer->format == QAWRITER_FORMAT_HOST ? QAWRITER_OK : QAWRITER_ERROR_ARGUMENT;
        case qawriter_writer::State::kOpen: return QAWRITER_OK;
    }
    return QAWRITER_ERROR_ARGUMENT;
}

// The stream writer over `sink`, and what comes before the records.
int OpenStream(qawriter_writer* writer, Sink sink);

// Whether this build opens paths and descriptors (api_files.cpp), so that it
// writes the formats that need a file.
bool FilesAvailable();

}  // namespace qawriter
