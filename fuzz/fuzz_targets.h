// fuzz_targets.h -- the fuzz targets' entry functions, callable without libFuzzer
//
// Each function drives the filter over one input and returns the first promise
// to a host that the filter broke, or an empty text.  The libFuzzer programs
// abort on a non-empty result; the regression replay and the damaged-file
// tests report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qafuzz {

// The input is a database file.  The whole host session runs over it: open,
// section, read to the end, a save at a record break and a restore that reads
// on, and a direct record read at a position taken from the input.
struct SessionCounts {
    uint64_t file_calls = 0;    // the host's read, seek and tell
    uint64_t bytes_read = 0;    // the bytes its reads handed over
    uint64_t output_calls = 0;  // the output routines
    uint64_t items = 0;         // as CheckingHost::items()
};
struct SessionOptions {
    bool save_and_restore = true;
    bool direct_read = true;
    SessionCounts* counts = nullptr;  // when set, receives the session's calls
};
std::string RunDatabaseSession(const uint8_t* data, std::size_t size,
                               const SessionOptions& options = {});

// The input is a database file, read through the reader's public interface
// (open from memory, describe, every record, again from a saved position and
// from the start) and through the filter's exported names by a host that
// gathers each record's values as the reader does: the reader's display
// texts must be the filter's, its typed values must parse back and agree
// with the stored bytes, and its counts with what it gave.
std::string RunReaderSession(const uint8_t* data, std::size_t size);

// The input is a value with the settings to render it by, laid out as below.
enum class Renderer { kText, kNumber, kMoney, kDate, kTime };
inline constexpr std::size_t kRenderHeaderSize = 12;
enum RenderHeaderByte : std::size_t {
    kKindByte = 0,       // text only: 1 + byte % 3 selects KindText, KindSpare, KindWholeText
    kSlotByte = 1,       // field table entry byte % 200, in group byte / 200
    kDecimalsByte = 2,
    kGroupingByte = 3,
    kCurrencyCharByte = 4,
    kPlacementByte = 5,
    kSpaceByte = 6,
    kMoneyDecimalsByte = 7,
    kConventionByte = 8,
    kFormatByte = 9,     // the date or time format code
    kLengthByte = 10,    // two bytes, the value's length as a signed 16-bit number
};
std::string RunRenderer(Renderer renderer, const uint8_t* data, std::size_t size);

// The input is a database file.  The reader reads it from memory as qadump
// reads a file, one of qadump's writers writes every record, and a strict
// parser of the format reads the output back: column names, nulls and every
// value must be those given.  `choice` picks the writer's settings.
enum class WriterFormat { kCsv, kTsv, kJson, kJsonLines, kSqlite, kXlsx };
struct WriterChoice {
    bool typed = false;          // typed values, else display texts
    bool header = true;          // CSV and TSV
    bool crlf = false;           // CSV and TSV; SQLite and xlsx: a table name with quotes
    bool formula_guard = false;  // CSV and TSV
    char delimiter = 0;          // CSV and TSV: 0 for the format's own
};
// Delimiters the command line accepts, picked by the high half of the
// input's last byte; its low bits pick the other settings.
inline constexpr char kWriterDelimiters[16] = {0,   ',', '\t', ';', '|', ' ', 't',   'n',
                                               'r', 'a', '0',  '-', '=', '#', '\'', '\x1f'};
WriterChoice WriterChoiceOf(const uint8_t* data, std::size_t size);
std::string RunWriterSession(WriterFormat format, const uint8_t* data, std::size_t size,
                             const WriterChoice& choice);
// False when this build has no parser to read the format back (a missing
// library): the session then only writes.
bool WriterCheckBuilt(WriterFormat format);

inline std::string FuzzDatabase(const uint8_t* data, std::size_t size) {
    return RunDatabaseSession(data, size);
}
inline std::string FuzzReader(const uint8_t* data, std::size_t size) {
    return RunReaderSession(data, size);
}
inline std::string FuzzRenderText(const uint8_t* data, std::size_t size) {
    return RunRenderer(Renderer::kText, data, size);
}
inline std::string FuzzRenderNumber(const uint8_t* data, std::size_t size) {
    return RunRenderer(Renderer::kNumber, data, size);
}
inline std::string FuzzRenderMoney(const uint8_t* data, std::size_t size) {
    return RunRenderer(Renderer::kMoney, data, size);
}
inline std::string FuzzRenderDate(const uint8_t* data, std::size_t size) {
    return RunRenderer(Renderer::kDate, data, size);
}
inline std::string FuzzRenderTime(const uint8_t* data, std::size_t size) {
    return RunRenderer(Renderer::kTime, data, size);
}

#if QAFUZZ_WRITERS
inline std::string FuzzWriter(WriterFormat format, const uint8_t* data, std::size_t size) {
    return RunWriterSession(format, data, size, WriterChoiceOf(data, size));
}
inline std::string FuzzCsvWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kCsv, data, size);
}
inline std::string FuzzTsvWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kTsv, data, size);
}
inline std::string FuzzJsonWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kJson, data, size);
}
inline std::string FuzzJsonLinesWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kJsonLines, data, size);
}
inline std::string FuzzSqliteWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kSqlite, data, size);
}
inline std::string FuzzXlsxWriter(const uint8_t* data, std::size_t size) {
    return FuzzWriter(WriterFormat::kXlsx, data, size);
}
#endif

// Every target by the name of its program and of its directory of kept inputs.
struct FuzzTarget {
    const char* name;
    std::string (*run)(const uint8_t* data, std::size_t size);  // null when not built
};
inline constexpr FuzzTarget kFuzzTargets[] = {
    {"database_fuzzer", &FuzzDatabase},        {"render_text_fuzzer", &FuzzRenderText},
    {"render_number_fuzzer", &FuzzRenderNumber}, {"render_money_fuzzer", &FuzzRenderMoney},
    {"render_date_fuzzer", &FuzzRenderDate},   {"render_time_fuzzer", &FuzzRenderTime},
    {"reader_fuzzer", &FuzzReader},
#if QAFUZZ_WRITERS
    {"csv_writer_fuzzer", &FuzzCsvWriter},     {"tsv_writer_fuzzer", &FuzzTsvWriter},
    {"json_writer_fuzzer", &FuzzJsonWriter},   {"jsonl_writer_fuzzer", &FuzzJsonLinesWriter},
    {"sqlite_writer_fuzzer", &FuzzSqliteWriter}, {"xlsx_writer_fuzzer", &FuzzXlsxWriter},
#else  // built without qadump: these kept inputs are not replayed
    {"csv_writer_fuzzer", nullptr},    {"tsv_writer_fuzzer", nullptr},
    {"json_writer_fuzzer", nullptr},   {"jsonl_writer_fuzzer", nullptr},
    {"sqlite_writer_fuzzer", nullptr}, {"xlsx_writer_fuzzer", nullptr},
#endif
};

}  // namespace qafuzz
