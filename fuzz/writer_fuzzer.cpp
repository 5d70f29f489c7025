// writer_fuzzer.cpp -- the writer library's formats over what the reader reads, each output read
// back
//
// The input is a database file.  It is opened from memory with the reader,
// described and read as qadump reads it, and every record goes, through the
// writer library's interface (qawriter.h), to a writer of one format with the
// settings the input chooses.  The output is then
// read back by a strict parser of its format and compared value for value
// with what the writer was given: column names, null against empty, every
// text byte for byte, typed numbers, dates and times as the format holds
// them.  Any difference, any output the parser rejects, and any failure of
// the writer is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_targets.h"
#include "qareader.h"
#include "qawriter.h"
#include "utf8_check.h"

#if QAFUZZ_HAVE_CSV
#include <csv.h>
#endif
#if QAFUZZ_HAVE_JSON
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#endif
#if QAFUZZ_HAVE_SQLITE
#include <sqlite3.h>
#endif
#if QAFUZZ_HAVE_XLSX
#include <expat.h>
#include <unzip.h>
#endif

namespace qafuzz {

// The settings come from the last byte of the input, so a mutation of that byte changes the writer
// and not the format. For 0x16 (binary 0001 0110), bit 0 is clear for display values, bit 1 is set
// and turns the header off, bit 2 asks for CR LF, bit 3 leaves the guard off, and the high half
// picks delimiter 1. Empty input counts as the byte 0: display values, a header, line feeds, no
// guard and delimiter 0.
WriterChoice WriterChoiceOf(const uint8_t* data, std::size_t size) {
    const uint8_t byte = size > 0 ? data[size - 1] : 0;
    WriterChoice choice;
    choice.typed = (byte & 1) != 0;
    choice.header = (byte & 2) == 0;
    choice.crlf = (byte & 4) != 0;
    choice.formula_guard = (byte & 8) != 0;
    // The shift leaves an index from 0 to 15, so the table must keep sixteen entries. A delimiter
    // of 0 is a valid choice: CheckCsv then expects a comma and CheckTsv a tab.
    choice.delimiter = kWriterDelimiters[byte >> 4];
    return choice;
}

// The independent readers this build has, named so that each case below is
// its own check even where two flags have the same value.
constexpr bool kHaveCsv = QAFUZZ_HAVE_CSV != 0;
constexpr bool kHaveJson = QAFUZZ_HAVE_JSON != 0;
constexpr bool kHaveSqlite = QAFUZZ_HAVE_SQLITE != 0;
constexpr bool kHaveXlsx = QAFUZZ_HAVE_XLSX != 0;

// RunSession asks this after the writer has finished, so a format without a parser in this build
// still runs through the writer and reports its failures; it is just not read back. TSV needs no
// library because CheckTsv parses it by hand.
bool WriterCheckBuilt(WriterFormat format) {
    switch (format) {
        case WriterFormat::kCsv: return kHaveCsv;
        case WriterFormat::kTsv: return true;
        case WriterFormat::kJson:
        case WriterFormat::kJsonLines: return kHaveJson;
        case WriterFormat::kSqlite: return kHaveSqlite;
        case WriterFormat::kXlsx:
            // Two things must hold here: this build has the unzip and XML libraries, and the
            // writer library itself was built with xlsx.
            return kHaveXlsx && qawriter_format_available(QAWRITER_FORMAT_XLSX) == 1;
    }
    return false;
}

namespace {

// A column as the writer was given it.
struct Column {
    // The name the writer gives the column. The checks expect it as the header, the JSON key, the
    // table's column name or the sheet's first row.
    std::string name;
    // The field's name as the database holds it. It is compared in the JSON field list, the SQLite
    // field table and the field sheet, apart from the name above.
    std::string stored_name;
    int kind = QAREADER_KIND_TEXT;
    int decimals = 0;
    // The field's index from 0, used to find the column's value in the array that
    // qareader_record_values fills. The SQLite field table is expected to hold this index plus
    // one.
    int field = 0;
};

// The significant digits a double (and so an SQLite REAL or a spreadsheet
// cell) keeps exactly.
constexpr int kExactDoubleDigits = 15;

// ---- What the writer was given -------------------------------------------

struct Given {
    // A fresh entry counts as null until RunSession fills it from the reader. Null and an empty
    // text stay apart here because JSON, SQLite and xlsx are checked for the difference;
    // DelimitedField folds the two together.
    bool null = true;
    int type = QAREADER_TYPE_NULL;
    std::string shown;  // the text the writer shows: display, or typed under typed values
    // Left empty unless typed values were read, which is the case for typed settings and for a
    // workbook under either setting.
    std::string typed;
    bool kept_as_text = false;  // did not read as its field's kind: a text like any other
};
using GivenRecord = std::vector<Given>;  // in column order

// Records beyond this many bytes of text are not read: the records are held
// whole until the output is read back.
constexpr std::size_t kMostHeldBytes = std::size_t{48} << 20;

// Both indexes count from 0 and are shown from 1: At(0, 2) gives " (record 1, column 3)".
std::string At(std::size_t record, std::size_t column) {
    return " (record " + std::to_string(record + 1) + ", column " + std::to_string(column + 1) +
           ")";
}

// Keeps a finding to one readable line: at most 80 bytes are shown, and control bytes, quotes and
// backslashes become \xHH, so a line feed reads \x0A. Bytes from 0x80 up pass unchanged, and the
// cut counts bytes, so it may fall inside a UTF-8 sequence.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text.substr(0, 80)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    // Dots after the closing quote tell a cut text from one that ends there.
    return out + (text.size() > 80 ? "\"..." : "\"");
}

// The two texts from a little before their first difference, with their lengths.
std::string Differs(const char* what, std::string_view got, std::string_view wanted) {
    // When one text is the start of the other, the count stops at the shorter length, so the
    // difference reported is the missing or added tail.
    std::size_t same = 0;
    while (same < got.size() && same < wanted.size() && got[same] == wanted[same]) ++same;
    // Up to 20 matching bytes are kept as context: a first difference at byte 50 shows both texts
    // from byte 30, one at byte 5 from the start. The offset is never past the end of either text,
    // which substr requires.
    const std::size_t from = same > 20 ? same - 20 : 0;
    return std::string(what) + ": read back " + Quoted(got.substr(from)) + " (" +
           std::to_string(got.size()) + " bytes), given " + Quoted(wanted.substr(from)) + " (" +
           std::to_string(wanted.size()) + " bytes), from byte " + std::to_string(from);
}

// Counts from the first digit that is not zero and includes trailing zeros: "-0.0120" has three
// significant digits and "0.00" has none. The result is held against kExactDoubleDigits to decide
// whether a value belongs in a number cell or a REAL.
int SignificantDigitsOf(std::string_view decimal) {
    int digits = 0;
    bool leading = true;
    for (const char c : decimal) {
        // Signs and the decimal point are skipped without ending the run of leading zeros, so the
        // zeros of "0.00" on both sides of the point are passed over.
        if (c < '0' || c > '9' || (leading && c == '0')) continue;
        leading = false;
        ++digits;
    }
    return digits;
}

// True when the whole text is one number; an empty text, a leading space or a trailing letter
// fails. A text such as "12x" may already have stored 12 when it fails, so look at the result
// before the number. The conversion does not depend on the locale.
bool ParseDouble(std::string_view text, double* number) {
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), *number);
    return problem == std::errc() && end == text.data() + text.size();
}

// The text a double shows to 15 significant digits, as much as it holds exactly.
std::string Digits15(double number) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", number);
    return text;
}

// ---- The output -----------------------------------------------------------

// A file in memory for the stream writers, and for the writers of files a
// directory of their own, made for each session and removed after it (a
// fuzzer may end without running destructors).
class Scratch {
public:
    // If the memory file cannot be made the descriptor is -1, and EmptyMemory then reports that on
    // each call, so the session ends without a finding.
    Scratch() { memory_ = memfd_create("writer_fuzzer", MFD_CLOEXEC); }
    ~Scratch() {
        if (memory_ >= 0) close(memory_);
        RemoveFile();
    }
    // A copy would own the same descriptor and directory, and both would be released twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // The memory file, emptied; -1 if there is none.
    int EmptyMemory() {
        // Truncating does not move the file offset. Without the seek, the next session's writer
        // would start at the old offset and leave a run of zero bytes in front of its output.
        if (memory_ < 0 || ftruncate(memory_, 0) != 0 || lseek(memory_, 0, SEEK_SET) != 0) {
            return -1;
        }
        // The descriptor stays owned by this object and is used again by later sessions, so a
        // caller must not close it.
        return memory_;
    }
    // Takes the size from the file itself and reads by position, so the offset the writer left
    // behind does not matter. On false the bytes may be partly filled.
    bool ReadMemory(std::string* bytes) const {
        struct stat status;
        if (fstat(memory_, &status) != 0) return false;
        bytes->resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes->size()) {
            // A read may return fewer bytes than asked for, so it is repeated from where the last
            // one stopped.
            const ssize_t count = pread(memory_, bytes->data() + done, bytes->size() - done,
                                        static_cast<off_t>(done));
            // A count of 0 means the file ended before the size just measured; it fails like an
            // error, since going on would loop without progress.
            if (count <= 0) return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }
    // The path of an output file that does not exist yet, in a new directory;
    // empty if none can be made.
    std::string FreshPath() {
        // One directory exists at a time: asking for a new path removes the previous output, so an
        // older path must no longer be in use.
        RemoveFile();
        const char* base = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR are treated alike; an empty one would otherwise put the
        // directory in the root.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/writer_fuzzer.XXXXXX";
        // mkdtemp replaces the six X's in the string itself, so the pattern holds the real name
        // afterwards. On failure directory_ stays empty and RemoveFile has nothing to remove.
        if (mkdtemp(pattern.data()) == nullptr) return "";
        directory_ = pattern;
        return Path();
    }
    // Removes the output file and its directory.
    void RemoveFile() {
        // An empty name means that no directory is held, which makes a second call harmless;
        // FreshPath, the session's guard and the destructor can each call this without asking
        // first.
        if (directory_.empty()) return;
        // The file goes first because rmdir takes an empty directory. The result is ignored, since
        // a writer that failed early may not have made the file.
        std::remove(Path().c_str());
        rmdir(directory_.c_str());
        directory_.clear();
    }

private:
    std::string Path() const { return directory_ + "/output"; }
    int memory_ = -1;
    std::string directory_;
};

// One memory file serves the whole process, made on first use. Sessions share it and its one
// directory, so two must not run at the same time.
Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// ---- Expectations shared by the formats ----------------------------------

bool TextKind(int kind) {
    // These are the kinds whose values DelimitedRows expects to be guarded. A number or date
    // column is not guarded unless the value was kept as text.
    return kind == QAREADER_KIND_TEXT || kind == QAREADER_KIND_WHOLE_TEXT ||
           kind == QAREADER_KIND_RAW;
}

// A CSV or TSV field: null and empty alike, a guarded text after a ' (the
// first character past leading NULs and spaces begins a formula).
std::string DelimitedField(const Given& given, bool guard) {
    if (given.null) return "";
    // The length 2 is needed because the set begins with a NUL, which would otherwise end the
    // literal at once. For "  =1" the first character found is '=', so the expected field is "'
    // =1", with the quote before the spaces.
    const std::size_t start = given.shown.find_first_not_of(std::string("\0 ", 2));
    const char first = start == std::string::npos ? '\0' : given.shown[start];
    // The test against NUL must stay: strchr also finds the terminator of its set, so an empty
    // text or one of spaces alone would otherwise count as a formula.
    if (guard && first != '\0' && std::strchr("=+-@\t\r", first) != nullptr) {
        return "'" + given.shown;
    }
    return given.shown;
}

// The rows a delimited output must hold: the header, then every record.
std::vector<std::vector<std::string>> DelimitedRows(const std::vector<Column>& columns,
                                                    const std::vector<GivenRecord>& records,
                                                    const WriterChoice& choice) {
    // This builds the expected rows from what the writer was given, so both delimited parsers can
    // return plain rows and share one comparison.
    std::vector<std::vector<std::string>> rows;
    if (choice.header) {
        std::vector<std::string> names;
        for (const Column& column : columns) {
            // A column name goes through the same rule as a value but without regard to the
            // column's kind: a number column named "-a" is expected as "'-a" under the guard.
            Given name;
            name.null = false;
            name.shown = column.name;
            names.push_back(DelimitedField(name, choice.formula_guard));
        }
        rows.push_back(std::move(names));
    }
    for (const GivenRecord& record : records) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // A negative number such as -5 in a number column stays as it is under the guard,
            // while a value that did not read as its field's kind is treated as text there.
            row.push_back(
                DelimitedField(record[i], choice.formula_guard &&
                                              (TextKind(columns[i].kind) || record[i].kept_as_text)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string CompareRows(const std::vector<std::vector<std::string>>& got,
                        const std::vector<std::vector<std::string>>& wanted, bool header) {
    // The counts are compared first because the loop below indexes both lists by the same row.
    if (got.size() != wanted.size()) {
        return "read back " + std::to_string(got.size()) + " rows, given " +
               std::to_string(wanted.size());
    }
    for (std::size_t row = 0; row < got.size(); ++row) {
        // With a header, row 0 is the names and row 1 is the first record, so the record index is
        // the row less one.
        const std::string where =
            header && row == 0 ? std::string(" (the header)") : At(row - (header ? 1 : 0), 0);
        if (got[row].size() != wanted[row].size()) {
            return "a row of " + std::to_string(got[row].size()) + " fields where " +
                   std::to_string(wanted[row].size()) + " were given" + where;
        }
        for (std::size_t i = 0; i < got[row].size(); ++i) {
            if (got[row][i] != wanted[row][i]) {
                return Differs("a field differs", got[row][i], wanted[row][i]) +
                       (header && row == 0 ? std::string(" (the header, column ") +
                                                 std::to_string(i + 1) + ")"
                                           : At(row - (header ? 1 : 0), i));
            }
        }
    }
    return "";
}

// ---- CSV ------------------------------------------------------------------

#if QAFUZZ_HAVE_CSV
struct CsvRead {
    std::vector<std::vector<std::string>> rows;
    // Kept in step with rows, one entry for each. CheckCsv needs it because the parser drops the
    // line ends from the rows themselves.
    std::vector<int> ends;  // the byte that ended each row, -1 for the end of the input
    // The row being read. CsvField adds to it and CsvRowEnd moves it into rows.
    std::vector<std::string> fields;
};

// The bytes are copied at once because the parser reuses its buffer for the next field. The length
// is passed on, so a NUL inside a field survives, and a null pointer is replaced because a string
// cannot be built from one.
void CsvField(void* text, std::size_t length, void* data) {
    auto* read = static_cast<CsvRead*>(data);
    read->fields.emplace_back(text != nullptr ? static_cast<const char*>(text) : "", length);
}

void CsvRowEnd(int end, void* data) {
    auto* read = static_cast<CsvRead*>(data);
    read->rows.push_back(std::move(read->fields));
    read->ends.push_back(end);
    // A vector that was moved from is valid but its content is unspecified, so it is cleared
    // before the next row fills it.
    read->fields.clear();
}

// By default libcsv takes spaces and tabs around an unquoted field as padding and drops them.
// Saying that no byte is a space keeps them, so a value with such bytes at its edges is compared
// whole.
int NoSpace(unsigned char) { return 0; }

// RFC 4180 with the chosen delimiter, every line ended as chosen: every
// carriage return and line feed outside quotes ends a row, so a CR LF line
// end is a row ended by CR and an empty one ended by LF.
std::string CheckCsv(const std::string& output, const std::vector<Column>& columns,
                     const std::vector<GivenRecord>& records, const WriterChoice& choice) {
    csv_parser parser;
    // The strict flags make a stray quote an error, and an unclosed quote an error at the end. The
    // last flag reports each line end character by itself, even after an empty row, on which the
    // check of CR LF pairs below depends. A parser that cannot start gives no finding.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) return "";
    csv_set_delim(&parser, static_cast<unsigned char>(choice.delimiter != 0 ? choice.delimiter
                                                                              : ','));
    csv_set_space_func(&parser, NoSpace);
    CsvRead read;
    const std::size_t parsed =
        csv_parse(&parser, output.data(), output.size(), CsvField, CsvRowEnd, &read);
    std::string fault;
    // A count short of the size means the parser stopped at an error, and csv_fini is then not
    // called. Otherwise csv_fini delivers a last row that had no line end, with the end code -1.
    if (parsed != output.size() || csv_fini(&parser, CsvField, CsvRowEnd, &read) != 0) {
        fault = std::string("the CSV parser rejects the output: ") +
                csv_strerror(csv_error(&parser)) + " at byte " + std::to_string(parsed);
    }
    // The message above is built first, because it asks the parser for its error.
    csv_free(&parser);
    if (!fault.empty()) return fault;

    std::vector<std::vector<std::string>> rows;
    for (std::size_t row = 0; row < read.rows.size(); ++row) {
        // Every line needs its end, the last one included.
        if (read.ends[row] == -1) return "the last line has no line end";
        if (choice.crlf) {
            // With CR LF, "a,b\r\n" arrives as the row a,b ended by CR and then an empty row ended
            // by LF. The test that a next row exists comes before that row is read. A lone CR, or
            // data between CR and LF, fails here.
            if (read.ends[row] != '\r' || row + 1 == read.rows.size() ||
                read.ends[row + 1] != '\n' || !read.rows[row + 1].empty()) {
                return "a line that does not end with CR LF (row " + std::to_string(row + 1) +
                       ")";
            }
            // Steps over the empty row of the pair, which is why the row moved below is the one
            // before.
            ++row;
        } else if (read.ends[row] != '\n') {
            return "a line that does not end with a line feed (row " + std::to_string(row + 1) +
                   ")";
        }
        rows.push_back(std::move(read.rows[choice.crlf ? row - 1 : row]));
    }
    // The rows now hold one entry for each line under either line end, so the comparison need not
    // know which was chosen.
    return CompareRows(rows, DelimitedRows(columns, records, choice), choice.header);
}
#endif

// ---- TSV ------------------------------------------------------------------

// qadump's TSV: fields split at the delimiter, lines at the line end, and in
// a field \\, \t, \n, \r and a backslash before the delimiter stand for
// themselves; no other backslash, and no raw line feed, carriage return or
// (with another delimiter) tab.
std::string CheckTsv(const std::string& output, const std::vector<Column>& columns,
                     const std::vector<GivenRecord>& records, const WriterChoice& choice) {
    const char delimiter = choice.delimiter != 0 ? choice.delimiter : '\t';
    const std::string_view line_end = choice.crlf ? "\r\n" : "\n";
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    while (at < output.size()) {
        // The search takes the first line end of the chosen form. With CR LF a lone line feed
        // stays inside the line, and with line feeds a carriage return before one does; both are
        // reported below as raw characters.
        const std::size_t end = output.find(line_end, at);
        if (end == std::string::npos) return "the last line has no line end";
        const std::string_view line(output.data() + at, end - at);
        // Starting with one field makes an empty line a row of one empty field, which is what a
        // single column with an empty or null value gives.
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            // The delimiter is tested before the raw characters, so a tab splits fields when it is
            // the delimiter and is a fault when it is not.
            if (c == delimiter) {
                fields.emplace_back();
            } else if (c == '\\') {
                // This must come before the index is advanced, since the next character is read
                // without another bound check.
                if (i + 1 == line.size()) return "a backslash at the end of a line";
                const char escaped = line[++i];
                switch (escaped) {
                    case '\\': fields.back() += '\\'; break;
                    case 't': fields.back() += '\t'; break;
                    case 'n': fields.back() += '\n'; break;
                    case 'r': fields.back() += '\r'; break;
                    default:
                        // A backslash before the delimiter is accepted for a delimiter other than
                        // tab. A tab has its own escape, \t, so a backslash followed by a raw tab
                        // is rejected.
                        if (escaped != delimiter || delimiter == '\t') {
                            return std::string("an unknown escape \\") + escaped;
                        }
                        fields.back() += escaped;
                }
            } else if (c == '\n' || c == '\r' || c == '\t') {
                return "a raw line feed, carriage return or tab inside a line";
            } else {
                fields.back() += c;
            }
        }
        // A line of no columns is empty.
        if (columns.empty() && line.empty()) fields.clear();
        rows.push_back(std::move(fields));
        // Moves past one or two bytes according to the line end. Output that ends exactly there
        // finishes the loop, and no output at all gives no rows.
        at = end + line_end.size();
    }
    return CompareRows(rows, DelimitedRows(columns, records, choice), choice.header);
}

// ---- JSON and JSON lines --------------------------------------------------

#if QAFUZZ_HAVE_JSON
struct JsonNode {
    // One node type stands for all JSON values; the kind says which of the other members hold
    // something.
    enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray } kind = Kind::kNull;
    bool truth = false;
    std::string text;  // a number's text as written, or a string
    // The two lists run in step for an object, while an array leaves this one empty. Keys are a
    // list and not a map so that their order and any repeated key are still there to compare.
    std::vector<std::string> keys;  // an object's, in order, with its values in items
    std::vector<JsonNode> items;
};

// Builds the document from the parser's events; numbers keep their text.
class JsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
public:
    // The parser calls these methods in document order. Scalars go straight to Add, while an
    // object or array is opened on a stack and reaches Add when it closes. Each returns true,
    // since false would stop the parser.
    bool Null() { return Add(JsonNode{}); }
    bool Bool(bool truth) {
        JsonNode node;
        node.kind = JsonNode::Kind::kBool;
        node.truth = truth;
        return Add(std::move(node));
    }
    // The parser reports numbers here because ParseJson asks for numbers as strings. Keeping the
    // text lets a decimal be compared digit for digit, with no rounding through a double.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        JsonNode node;
        node.kind = JsonNode::Kind::kNumber;
        node.text.assign(text, length);
        return Add(std::move(node));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        JsonNode node;
        node.kind = JsonNode::Kind::kString;
        node.text.assign(text, length);
        return Add(std::move(node));
    }
    bool StartObject() {
        open_.emplace_back();
        open_.back().kind = JsonNode::Kind::kObject;
        return true;
    }
    // The key waits on its own stack until its value is complete, which may be after a whole
    // nested object.
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        keys_.emplace_back(text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() {
        open_.emplace_back();
        open_.back().kind = JsonNode::Kind::kArray;
        return true;
    }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    JsonNode root;

private:
    // The node is taken off the stack before it is added, so that Add sees its parent on top, or
    // an empty stack when the node is the whole document.
    bool Close() {
        JsonNode node = std::move(open_.back());
        open_.pop_back();
        return Add(std::move(node));
    }
    // Places a finished value. For {"a":[1]} the key a is stacked, 1 goes into the open array, and
    // when the array closes the object is on top and takes the array together with a. Keys of
    // inner objects are used up before the outer one is needed, so the last key is the right one.
    bool Add(JsonNode node) {
        if (open_.empty()) {
            root = std::move(node);
        } else if (open_.back().kind == JsonNode::Kind::kObject) {
            open_.back().keys.push_back(std::move(keys_.back()));
            open_.back().items.push_back(std::move(node));
            keys_.pop_back();
        } else {
            open_.back().items.push_back(std::move(node));
        }
        return true;
    }
    // The objects and arrays not yet closed, outermost first.
    std::vector<JsonNode> open_;
    std::vector<std::string> keys_;
};

// The stream is given a length, so the text may be a slice of a larger output, as CheckJsonLines
// passes it. An empty text, or anything but white space after the first value, is a parse error.
// The root is set on success and otherwise left alone.
std::string ParseJson(std::string_view text, JsonNode* root) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    JsonBuilder builder;
    rapidjson::Reader reader;
    // The first flag makes badly formed UTF-8 inside a string an error; the second sends numbers
    // to RawNumber as text.
    constexpr unsigned kFlags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (result.IsError()) {
        return std::string("the JSON parser rejects the output: ") +
               rapidjson::GetParseError_En(result.Code()) + " at byte " +
               std::to_string(result.Offset());
    }
    *root = std::move(builder.root);
    return "";
}

// Optional '-', digits without a leading zero, optionally '.' and digits.
bool JsonNumberText(std::string_view text) {
    // "-0.50" passes: the sign is skipped, a single 0 is allowed, and digits follow the point.
    // "007", ".5", "5." and "1e3" all fail. CompareJsonRecord uses this to tell which decimals can
    // stand in JSON unquoted.
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // Refuses a text without digits before the point, and a zero followed by more digits.
    if (at == first || (text[first] == '0' && at - first > 1)) return false;
    if (at == text.size()) return true;
    // The index moves past the point before the second test, so a point at the very end is
    // refused.
    if (text[at++] != '.' || at == text.size()) return false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at == text.size();
}

// Members are matched by position, so the order of the columns is checked as well as their names.
// A typed decimal must be a JSON number; other values that are not null must be strings.
std::string CompareJsonRecord(const JsonNode& object, const std::vector<Column>& columns,
                              const GivenRecord& record, bool typed, std::size_t index) {
    if (object.kind != JsonNode::Kind::kObject) return "a record that is not an object" + At(index, 0);
    // Both lists of the object are indexed by column below, so their length is settled first.
    if (object.keys.size() != columns.size()) {
        return "a record of " + std::to_string(object.keys.size()) + " members" + At(index, 0);
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& key = object.keys[i];
        const JsonNode& node = object.items[i];
        if (key != columns[i].name) return Differs("a key differs", key, columns[i].name) + At(index, i);
        const Given& given = record[i];
        if (given.null) {
            if (node.kind != JsonNode::Kind::kNull) return "a null value is not null" + At(index, i);
            continue;
        }
        // A decimal whose text is no JSON number falls through to the string test, where the same
        // text is expected in quotes.
        if (typed && given.type == QAREADER_TYPE_DECIMAL && JsonNumberText(given.typed)) {
            if (node.kind != JsonNode::Kind::kNumber) return "a decimal is not a number" + At(index, i);
            // The texts are compared, not the values, so 1.5 where 1.50 was given is a difference.
            if (node.text != given.typed) return Differs("a number differs", node.text, given.typed) + At(index, i);
            continue;
        }
        if (node.kind != JsonNode::Kind::kString) return "a text is not a string" + At(index, i);
        if (node.text != given.shown) return Differs("a value differs", node.text, given.shown) + At(index, i);
    }
    return "";
}

// NUL is valid UTF-8 and passes the first test, so it has its own. JSON writes one inside a string
// as an escape, and a raw NUL is therefore wrong wherever it stands.
std::string CheckWholeOutput(const std::string& output) {
    if (!ValidUtf8(output)) return "the output is not valid UTF-8";
    if (output.find('\0') != std::string::npos) return "the output holds a NUL byte";
    return "";
}

std::string CheckJsonLines(const std::string& output, const std::vector<Column>& columns,
                           const std::vector<GivenRecord>& records, bool typed) {
    std::string fault = CheckWholeOutput(output);
    if (!fault.empty()) return fault;
    std::size_t at = 0;
    std::size_t index = 0;
    while (at < output.size()) {
        // Splitting at each line feed is sound because JSON does not allow a raw one inside a
        // string. If the writer let one through, the cut line would fail to parse.
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos) return "the last line has no line end";
        // Checked before the record is looked up, so that extra lines are reported and not read
        // past the end of the list.
        if (index == records.size()) return "more lines than records";
        JsonNode line;
        fault = ParseJson(std::string_view(output).substr(at, end - at), &line);
        if (fault.empty()) fault = CompareJsonRecord(line, columns, records[index], typed, index);
        if (!fault.empty()) return fault;
        ++index;
        at = end + 1;
    }
    if (index != records.size()) {
        return "read back " + std::to_string(index) + " lines, given " +
               std::to_string(records.size()) + " records";
    }
    return "";
}

// Finds a member at a fixed place and returns null if the place is missing or has another key,
// which makes the order of members part of the check. The pointer leads into the object and is
// good for as long as that object lives.
const JsonNode* Member(const JsonNode& object, std::size_t at, const char* key) {
    if (object.kind != JsonNode::Kind::kObject || at >= object.keys.size() ||
        object.keys[at] != key) {
        return nullptr;
    }
    return &object.items[at];
}

std::string CheckJson(const std::string& output, const std::vector<Column>& columns,
                      const std::vector<GivenRecord>& records, bool typed) {
    std::string fault = CheckWholeOutput(output);
    if (!fault.empty()) return fault;
    JsonNode root;
    fault = ParseJson(output, &root);
    if (!fault.empty()) return fault;
    // The display settings come first when the writer knows them.
    const JsonNode* settings = Member(root, 0, "settings");
    // With settings in front, the fields and records are members 1 and 2; without them, members 0
    // and 1.
    const std::size_t first = settings != nullptr ? 1 : 0;
    if (settings != nullptr && settings->kind != JsonNode::Kind::kObject) {
        return "the settings are not an object";
    }
    const JsonNode* fields = Member(root, first, "fields");
    const JsonNode* rows = Member(root, first + 1, "records");
    // The null tests come before the kinds are read. Requiring exactly first + 2 members also
    // refuses anything after the records.
    if (fields == nullptr || rows == nullptr || root.keys.size() != first + 2 ||
        fields->kind != JsonNode::Kind::kArray || rows->kind != JsonNode::Kind::kArray) {
        return "the document is not {\"settings\":{...},\"fields\":[...],\"records\":[...]}";
    }
    // A shorter list would be indexed past its end in the loop below.
    if (fields->items.size() != columns.size()) return "the field list has another length";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const JsonNode& field = fields->items[i];
        const JsonNode* column = Member(field, 0, "column");
        const JsonNode* name = Member(field, 1, "name");
        const JsonNode* text = Member(field, 2, "text");
        if (column == nullptr || name == nullptr || text == nullptr ||
            column->kind != JsonNode::Kind::kString || name->kind != JsonNode::Kind::kString ||
            text->kind != JsonNode::Kind::kBool) {
            return "field " + std::to_string(i + 1) + " is not {\"column\",\"name\",\"text\",...}";
        }
        if (column->text != columns[i].name) return Differs("a column name differs", column->text, columns[i].name);
        if (name->text != columns[i].stored_name) {
            return Differs("a stored name differs", name->text, columns[i].stored_name);
        }
        // The flag is expected to be true for the text kind alone, which is narrower than
        // TextKind: whole text and raw columns must say false here.
        if (text->truth != (columns[i].kind == QAREADER_KIND_TEXT)) return "a field's text flag differs";
        {
            // The kind is looked for at place 4. The member at place 3 is not compared.
            const JsonNode* kind = Member(field, 4, "kind");
            if (kind == nullptr || kind->text != qareader_kind_name(columns[i].kind)) {
                return "field " + std::to_string(i + 1) + " does not give its kind";
            }
        }
    }
    if (rows->items.size() != records.size()) {
        return "read back " + std::to_string(rows->items.size()) + " records, given " +
               std::to_string(records.size());
    }
    for (std::size_t index = 0; index < records.size(); ++index) {
        fault = CompareJsonRecord(rows->items[index], columns, records[index], typed, index);
        if (!fault.empty()) return fault;
    }
    return "";
}
#endif

// ---- SQLite ---------------------------------------------------------------

#if QAFUZZ_HAVE_SQLITE
class Statement {
public:
    // A statement that does not prepare leaves a null pointer, which ok() reports. The database
    // must stay open until this object is destroyed, because SQLite does not close a connection
    // that still has statements.
    Statement(sqlite3* database, const std::string& sql) {
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(statement_); }
    // Ask for the type before the value: reading a value in another form may convert it, and the
    // type is then no longer reliable.
    int Type(int column) { return sqlite3_column_type(statement_, column); }
    // The bytes are read as a BLOB with their length, so a text with a NUL inside comes back
    // whole. SQLite gives a null pointer for a value of no bytes, which becomes an empty string.
    // The copy stays good after the next Step.
    std::string Text(int column) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return std::string(text != nullptr ? text : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
    double Real(int column) { return sqlite3_column_double(statement_, column); }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the string need
    // not outlive the call, and passing the length keeps NULs.
    bool BindText(int parameter, const std::string& text) {
        return sqlite3_bind_text64(statement_, parameter, text.data(), text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// A double quote inside a name is doubled, as SQL requires: the table name the "records", which
// RunSession uses with CR LF, becomes "the ""records""".
std::string QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The declared type of a column: text under display values; under typed
// values INTEGER for numbers without decimals, REAL for other numbers and
// money, TEXT for the rest.
std::string DeclaredType(const Column& column, bool typed) {
    if (!typed) return "TEXT";
    if (column.kind == QAREADER_KIND_NUMBER) return column.decimals == 0 ? "INTEGER" : "REAL";
    return column.kind == QAREADER_KIND_MONEY ? "REAL" : "TEXT";
}

// Whether `decimal` denotes exactly the integer `whole`.
bool DenotesInteger(std::string_view decimal, int64_t whole) {
    // Works on the digits as text, so no value is rounded or overflows. For "-007.00" and -7 the
    // fraction is all zeros, the sign is set aside, 007 is cut to 7, and it equals the 7 of "-7".
    // "5.10" fails at its fraction.
    const std::size_t point = decimal.find('.');
    std::string_view integer = decimal.substr(0, point);
    if (point != std::string_view::npos &&
        decimal.find_first_not_of('0', point + 1) != std::string_view::npos) {
        return false;
    }
    const bool negative = !integer.empty() && integer[0] == '-';
    if (negative) integer.remove_prefix(1);
    const std::size_t first = integer.find_first_not_of('0');
    integer = first == std::string_view::npos ? std::string_view() : integer.substr(first);
    std::string wanted = std::to_string(whole);
    // Zero is settled before the signs are compared, so that "-0.00" still denotes 0.
    if (whole == 0) return integer.empty();
    if (negative != (whole < 0)) return false;
    // The minus is removed from the text and the number is not negated, which would overflow for
    // the smallest 64-bit integer.
    if (whole < 0) wanted.erase(0, 1);
    return integer == wanted;
}

// A database in memory for asking SQLite itself, with a table of one REAL column.
sqlite3* Probe() {
    // Opened once, on first use, and kept for the life of the process, so the questions asked for
    // single values do not each open a database.
    static sqlite3* probe = [] {
        sqlite3* database = nullptr;
        sqlite3_open(":memory:", &database);
        sqlite3_exec(database, "CREATE TABLE probe(v REAL)", nullptr, nullptr, nullptr);
        return database;
    }();
    return probe;
}

// Whether `count` columns are more than an SQLite table holds, as SQLite
// itself answers.
bool MoreThanASqliteTable(std::size_t count) {
    // A new limit of -1 leaves the setting as it is and returns the current one.
    return count > static_cast<std::size_t>(sqlite3_limit(Probe(), SQLITE_LIMIT_COLUMN, -1));
}

// Whether an INTEGER or REAL column turns `text` into a number, as SQLite
// itself answers.
bool NumberColumnConverts(const std::string& text) {
    // Inserts the text into the REAL column and asks what it became: "12" turns into a real and
    // gives true, "abc" stays text and gives false. If a step fails the answer is false.
    sqlite3* const probe = Probe();
    bool converts = false;
    {
        Statement insert(probe, "INSERT INTO probe VALUES (?1)");
        Statement type(probe, "SELECT typeof(v) FROM probe");
        // The order in this condition matters: the insert has to run before the select looks for
        // its row.
        if (insert.ok() && type.ok() && insert.BindText(1, text) && insert.Step() == SQLITE_DONE &&
            type.Step() == SQLITE_ROW) {
            converts = type.Text(0) != "text";
        }
    }
    // Empties the table so that the next question finds its own row. The inner block has ended by
    // now, so both statements are finalized and neither holds the table.
    sqlite3_exec(probe, "DELETE FROM probe", nullptr, nullptr, nullptr);
    return converts;
}

// Values fall into three groups: null, texts, and decimals under typed values. The last two each
// have a rule for when a BLOB is right, and a BLOB where it is not needed is a finding just as a
// wrong value is.
std::string CompareSqliteValue(Statement& row, int at, const Given& given, bool typed,
                               bool numeric) {
    // Read before any Text or Real call, since those may convert the value.
    const int type = row.Type(at);
    if (given.null) return type == SQLITE_NULL ? "" : "a null value is not NULL";
    if (!typed || given.type != QAREADER_TYPE_DECIMAL) {
        // A number column would turn such a text into a number: a BLOB keeps its bytes.
        if (type == SQLITE_BLOB && numeric) {
            // The text "12" in a number column has to be a BLOB, or SQLite would turn it into a
            // number and lose its exact bytes. "abc" would survive as text, so storing that as a
            // BLOB is reported.
            if (!NumberColumnConverts(given.shown)) {
                return "a text that an SQLite number column keeps is stored as a BLOB";
            }
            return row.Text(at) == given.shown ? ""
                                               : Differs("a BLOB differs", row.Text(at), given.shown);
        }
        if (type != SQLITE_TEXT) return "a text is stored as type " + std::to_string(type);
        const std::string text = row.Text(at);
        if (!ValidUtf8(text)) return "a text is not valid UTF-8";
        return text == given.shown ? "" : Differs("a text differs", text, given.shown);
    }
    const std::string_view decimal = given.typed;
    switch (type) {
        case SQLITE_INTEGER:
            // There is no limit on digits here, because a 64-bit integer is exact where a double
            // is not.
            return DenotesInteger(decimal, row.Integer(at))
                       ? ""
                       : Differs("an integer differs", std::to_string(row.Integer(at)), decimal);
        case SQLITE_FLOAT: {
            double wanted = 0;
            // Beyond 15 digits a double may not give the decimal back, so the writer is expected
            // to have chosen a BLOB.
            if (SignificantDigitsOf(decimal) > kExactDoubleDigits) {
                return "a decimal of more digits than a double holds is stored as REAL";
            }
            // Exact equality is meant: both sides should be the double nearest to the same
            // decimal.
            if (!ParseDouble(decimal, &wanted) || wanted != row.Real(at)) {
                return Differs("a real differs", Digits15(row.Real(at)), decimal);
            }
            return "";
        }
        case SQLITE_BLOB:
            // The counterpart of the REAL case: up to 15 digits a double is enough, and a BLOB
            // would keep the value from being used as a number.
            if (SignificantDigitsOf(decimal) <= kExactDoubleDigits) {
                return "a decimal a double holds is stored as a BLOB";
            }
            return row.Text(at) == decimal ? "" : Differs("a BLOB differs", row.Text(at), decimal);
        default: return "a decimal is stored as type " + std::to_string(type);
    }
}

// Checks from the outside in: the file opens, its structure is sound, its tables are the expected
// two, and then columns, records and field descriptions are compared. Each inner block finalizes
// its statement before the next begins.
std::string CheckSqlite(const std::string& path, const std::string& table,
                        const std::vector<Column>& columns,
                        const std::vector<GivenRecord>& records, bool typed) {
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand out a connection even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(database);
        return "SQLite does not open the output";
    }
    // Declared before the statements, so it is destroyed after them and the close finds none left
    // open.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(database, sqlite3_close);
    {
        Statement check(database, "PRAGMA integrity_check");
        // A sound database answers with a first row of "ok"; otherwise the row describes damage.
        if (!check.ok() || check.Step() != SQLITE_ROW || check.Text(0) != "ok") {
            return "the output fails SQLite's integrity check";
        }
    }
    {
        Statement tables(database,
                         "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        std::vector<std::string> names;
        while (tables.ok() && tables.Step() == SQLITE_ROW) names.push_back(tables.Text(0));
        std::vector<std::string> wanted = {table, table + "_fields"};
        if (wanted[1] < wanted[0]) std::swap(wanted[0], wanted[1]);
        // The whole list is compared, so an extra table is a finding as well as a missing one.
        if (names != wanted) return "the output's tables are not the records and their fields";
    }
    {
        Statement info(database, "PRAGMA table_info(" + QuotedName(table) + ")");
        std::size_t i = 0;
        for (; info.ok() && info.Step() == SQLITE_ROW; ++i) {
            if (i >= columns.size()) return "the table has more columns than given";
            if (info.Text(1) != columns[i].name) {
                return Differs("a column name differs", info.Text(1), columns[i].name);
            }
            if (info.Text(2) != DeclaredType(columns[i], typed)) {
                return Differs("a column's type differs", info.Text(2),
                               DeclaredType(columns[i], typed));
            }
        }
        // A statement that did not prepare leaves the count at 0 and is caught here too, since a
        // table that was accepted has at least one column.
        if (i != columns.size()) return "the table has fewer columns than given";
    }
    {
        // The order of rowid is taken as the order of writing, so row n is compared with record n.
        Statement rows(database, "SELECT * FROM " + QuotedName(table) + " ORDER BY rowid");
        if (!rows.ok()) return "the records cannot be selected";
        std::size_t index = 0;
        for (; rows.Step() == SQLITE_ROW; ++index) {
            if (index >= records.size()) return "more rows than records";
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The last argument says whether the column has a numeric type, which is when a
                // text may have to be stored as a BLOB.
                std::string fault =
                    CompareSqliteValue(rows, static_cast<int>(i), records[index][i], typed,
                                       DeclaredType(columns[i], typed) != "TEXT");
                if (!fault.empty()) return fault + At(index, i);
            }
        }
        if (index != records.size()) {
            return "read back " + std::to_string(index) + " rows, given " +
                   std::to_string(records.size()) + " records";
        }
    }
    Statement fields(database, "SELECT \"column\", \"name\", \"number\", \"kind\" FROM " +
                                   QuotedName(table + "_fields") + " ORDER BY rowid");
    std::size_t i = 0;
    for (; fields.ok() && fields.Step() == SQLITE_ROW; ++i) {
        if (i >= columns.size()) return "the field table has more rows than columns";
        if (fields.Text(0) != columns[i].name || fields.Text(1) != columns[i].stored_name ||
            fields.Type(2) != SQLITE_INTEGER ||
            fields.Integer(2) != static_cast<int64_t>(columns[i].field) + 1 ||
            fields.Text(3) != qareader_kind_name(columns[i].kind)) {
            return "row " + std::to_string(i + 1) + " of the field table differs from its column";
        }
    }
    if (i != columns.size()) return "the field table has fewer rows than columns";
    return "";
}
#else
// Without SQLite there is nothing to ask, so no count passes as too many. RunSession then excuses
// a refusal for a database of no columns and reports other refusals.
bool MoreThanASqliteTable(std::size_t) { return false; }
#endif

// ---- xlsx -----------------------------------------------------------------

#if QAFUZZ_HAVE_XLSX
bool ReadZipEntry(const std::string& path, const char* name, std::string* bytes) {
    // Reads one entry whole into memory. The name is matched with its case. On false the bytes may
    // hold part of the entry.
    unzFile zip = unzOpen(path.c_str());
    if (zip == nullptr) return false;
    bool read = false;
    if (unzLocateFile(zip, name, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        bytes->clear();
        char buffer[1 << 16];
        int count;
        // The loop ends at 0 for the end of the entry and at a negative count for an error; the
        // two are told apart after closing.
        while ((count = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) {
            bytes->append(buffer, static_cast<std::size_t>(count));
        }
        read = unzCloseCurrentFile(zip) == UNZ_OK && count == 0;  // the entry's CRC is checked
    }
    unzClose(zip);
    return read;
}

struct SheetCell {
    // "n" and a missing attribute mean the same, which CompareCell allows for.
    std::string type;  // the t attribute: "" or "n" for a number, "inlineStr", "s", ...
    std::string value;
};
using CellKey = std::pair<uint32_t, uint32_t>;  // row from 1, column from 0

// A worksheet's cells by position, from its XML.
class SheetReader {
public:
    // Parses the sheet in one call and leaves its cells in the map. Broken XML is reported ahead
    // of a fault the handlers noted. Cells and the noted fault are not reset, so each sheet needs
    // a reader of its own.
    std::string Read(const std::string& xml) {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) return "";
        // The XML library calls plain functions, so the handlers are static and get this object
        // back through the user data.
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &SheetReader::Start, &SheetReader::End);
        XML_SetCharacterDataHandler(parser, &SheetReader::Characters);
        std::string fault;
        if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK) {
            fault = std::string("the sheet is not well-formed XML: ") +
                    XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
        }
        XML_ParserFree(parser);
        return fault.empty() ? fault_ : fault;
    }
    std::map<CellKey, SheetCell> cells;

private:
    static void Start(void* data, const char* name, const char** attributes) {
        auto* self = static_cast<SheetReader*>(data);
        const std::string_view element = name;
        if (element == "c") {
            self->cell_ = SheetCell{};
            self->in_cell_ = true;
            // Row 0 does not occur in a valid reference, so it marks a cell whose reference was
            // missing or bad.
            self->key_ = {0, 0};
            // The attributes come as names and values in turn, ended by a null pointer.
            for (const char** a = attributes; a[0] != nullptr; a += 2) {
                if (std::strcmp(a[0], "t") == 0) self->cell_.type = a[1];
                if (std::strcmp(a[0], "r") == 0 && !ParseReference(a[1], &self->key_)) {
                    self->Fail(std::string("a bad cell reference ") + a[1]);
                }
            }
            if (self->key_.first == 0) self->Fail("a cell without a reference");
        } else if (self->in_cell_ && (element == "v" || element == "t")) {
            self->in_text_ = true;
        } else if (self->in_cell_ && element != "is") {
            // Other elements are refused inside a cell. A formula, for one, would be an f element,
            // and a sheet holding given values must have none.
            self->Fail("an unexpected element in a cell: " + std::string(element));
        }
    }
    static void End(void* data, const char* name) {
        auto* self = static_cast<SheetReader*>(data);
        const std::string_view element = name;
        if (element == "v" || element == "t") self->in_text_ = false;
        if (element == "c") {
            self->in_cell_ = false;
            // A second cell at the same place is not inserted, so a repeated cell shows up here
            // and does not quietly replace the first.
            if (!self->cells.emplace(self->key_, std::move(self->cell_)).second) {
                self->Fail("a cell written twice");
            }
        }
    }
    static void Characters(void* data, const char* text, int length) {
        auto* self = static_cast<SheetReader*>(data);
        // The parser may deliver one text in several pieces, so they are joined. Text outside v
        // and t, such as white space between elements, is passed over.
        if (self->in_text_) self->cell_.value.append(text, static_cast<std::size_t>(length));
    }
    // "AB12" gives column 1 * 26 + 2 = 28, stored as 27 because columns count from 0, and row 12,
    // which stays counted from 1.
    static bool ParseReference(const char* reference, CellKey* key) {
        uint32_t column = 0;
        std::size_t at = 0;
        // At most three letters are taken; a fourth is left for the number parser, which refuses
        // it.
        for (; reference[at] >= 'A' && reference[at] <= 'Z' && at < 3; ++at) {
            column = column * 26 + static_cast<uint32_t>(reference[at] - 'A' + 1);
        }
        if (column == 0) return false;
        uint32_t row = 0;
        const char* end = reference + std::strlen(reference);
        const auto [stop, problem] = std::from_chars(reference + at, end, row);
        // Refuses a row that is missing, too large for 32 bits, zero, or followed by other
        // characters.
        if (problem != std::errc() || stop != end || row == 0) return false;
        *key = {row, column - 1};
        return true;
    }
    void Fail(const std::string& fault) {
        // The first fault is kept, since later ones may merely follow from it. Parsing goes on in
        // the meantime.
        if (fault_.empty()) fault_ = fault;
    }

    SheetCell cell_;
    CellKey key_;
    bool in_cell_ = false;
    bool in_text_ = false;
    std::string fault_;
};

// Three bytes are enough because the caller reads four hex digits, at most 0xFFFF. For 0xE9 the
// two-byte branch gives 0xC3 and 0xA9.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A cell's string as a spreadsheet reads it: _xHHHH_ stands for the
// character U+HHHH.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        // The length test keeps the look at the closing underscore, six bytes on, inside the text.
        if (text.compare(at, 2, "_x") == 0 && at + 7 <= text.size() && text[at + 6] == '_') {
            const auto [end, problem] =
                std::from_chars(text.data() + at + 2, text.data() + at + 6, code, 16);
            // All four digits must be read; "_x12G4_" stops early and is copied as ordinary text.
            if (problem == std::errc() && end == text.data() + at + 6) {
                AppendUtf8(out, code);
                // Continues after the escape, so its result is not read again: "_x005F_x0041_"
                // becomes an underscore followed by x0041_, that is "_x0041_" as plain text and
                // not the letter A.
                at += 7;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

constexpr std::size_t kCellUnits = 32767;  // UTF-16 units in a cell

// Whether `text` at `at` holds _xHHHH followed by an underscore or by a
// character that is itself written as an escape (a NUL, or a control
// character but tab and line feed, which the library escapes): a spreadsheet
// would read a run there, so its underscore is written as an escape too.
bool BeginsRun(std::string_view text, std::size_t at) {
    // The second test also keeps the character after the four digits within the text, so it can be
    // read below without another check.
    if (text.compare(at, 2, "_x") != 0 || at + 7 > text.size()) return false;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        if (std::isxdigit(static_cast<unsigned char>(text[k])) == 0) return false;
    }
    const auto next = static_cast<unsigned char>(text[at + 6]);
    return next == '_' || (next < 0x20 && next != '\t' && next != '\n');
}

// Whether a cell holds `text`: at most 32,767 UTF-16 units, and at most
// 32,767 characters in its string, where each run (BeginsRun) and each NUL
// is written as an escape of seven (_x005F_, _x0000_).
bool FitsCell(std::string_view text) {
    // Two counts run side by side, since a text may fit by its length and still be too long once
    // escaped. "_x0041_" has 7 units but counts 13 characters as written: 7 for its first
    // underscore and 1 for each of the other six.
    std::size_t units = 0;
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Continuation bytes belong to a character already counted at its lead byte.
        if ((byte & 0xC0) == 0x80) continue;
        // A lead byte from 0xF0 up begins a character beyond U+FFFF, which UTF-16 holds as two
        // units.
        units += byte >= 0xF0 ? 2 : 1;
        written += byte == 0 || BeginsRun(text, at) ? 7 : 1;
    }
    return units <= kCellUnits && written <= kCellUnits;
}

// A text cell's string against the text given: the same, or for a text
// longer than a cell holds a start of it that fits, ending between
// characters, that a few more characters would not fit.
bool SameCellText(const std::string& got, const std::string& given) {
    if (got == given) return true;
    // A shorter text is accepted when it is a true start of the given one, does not stop inside a
    // UTF-8 character, fits a cell, and the whole does not. Cutting a text that would have fitted
    // is therefore a difference.
    if (got.size() >= given.size() || given.compare(0, got.size(), got) != 0 ||
        (static_cast<unsigned char>(given[got.size()]) & 0xC0) == 0x80 || FitsCell(given) ||
        !FitsCell(got)) {
        return false;
    }
    // The cut must be near the limit. An escape takes seven characters, so a writer may have to
    // stop up to six short of it; seven more characters of up to four bytes, 28 bytes in all, must
    // go past. The slice stops by itself at the end of the text.
    return !FitsCell(std::string_view(given).substr(0, got.size() + std::size_t{7} * 4));
}

// The count has an arbitrary start, so just the difference of two results means anything.
// 1900-03-01 gives 693960 and 1899-12-30 gives 693899, which are 61 days apart.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Counted by months from March, so that a leap day ends its year.
    const int64_t shifted = month <= 2 ? year - 1 : year;
    const int64_t month_from_march = (month + 9) % 12;
    // The first term is the number of days before the month, counted from March: 0 for March, 31
    // for April, 61 for May and 92 for June.
    const int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    return shifted * 365 + shifted / 4 - shifted / 100 + shifted / 400 + day_of_year;
}

// The tests run from the special to the general: blank cells, nulls, numbers, dates and times, and
// last plain text. A value that does not meet the conditions of its own kind, such as a decimal of
// 16 digits, falls through and is expected as text.
std::string CompareCell(const SheetCell* cell, const Column& column, const Given& given) {
    // A record with no value to show keeps its row by a blank cell: one of no
    // type and no value, which reads as empty.
    if (cell != nullptr && cell->type.empty() && cell->value.empty() &&
        (given.null || given.shown.empty())) {
        return "";
    }
    if (given.null) return cell == nullptr ? "" : "a null value has a cell";
    // Why the value's cell is not a number cell, or nullptr when it is one.
    const auto not_number_cell = [&]() -> const char* {
        if (cell == nullptr) return "a value has no cell";
        if (!cell->type.empty() && cell->type != "n") return "a value that is a number is not";
        return nullptr;
    };
    double number = 0;
    if (given.type == QAREADER_TYPE_DECIMAL &&
        (column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY) &&
        SignificantDigitsOf(given.typed) <= kExactDoubleDigits &&
        ParseDouble(given.typed, &number)) {
        if (const char* fault = not_number_cell()) return fault;
        double got = 0;
        // Both numbers are compared by their 15 digits, so the sheet may write the value shorter
        // or longer than the given text, as long as those digits agree.
        if (!ParseDouble(cell->value, &got) || Digits15(got) != Digits15(number)) {
            return Differs("a number differs", cell->value, given.typed);
        }
        return "";
    }
    const std::string& typed = given.typed;
    // Dates before March 1900 are expected as text. Spreadsheets count a 29 February 1900 that did
    // not exist, so serials counted from 1899-12-30 agree with them from 1900-03-01, serial 61,
    // onwards. The comparison works on text because the year and month come first.
    if (given.type == QAREADER_TYPE_DATE && column.kind == QAREADER_KIND_DATE &&
        typed.size() == 10 && typed.compare(0, 7, "1900-03") >= 0) {
        const int64_t serial =
            DaysFromCivil(std::atoi(typed.substr(0, 4).c_str()), std::atoi(typed.substr(5, 2).c_str()),
                          std::atoi(typed.substr(8, 2).c_str())) -
            DaysFromCivil(1899, 12, 30);
        if (const char* fault = not_number_cell()) return fault;
        // The serial is compared as text, so it has to be written as a whole number without a
        // point.
        if (cell->value != std::to_string(serial)) {
            return Differs("a date's serial differs", cell->value, typed);
        }
        return "";
    }
    if (given.type == QAREADER_TYPE_TIME && column.kind == QAREADER_KIND_TIME &&
        typed.size() == 5) {
        // A time is stored as a part of a day: 12:30 is 750 minutes, or about 0.520833 of the 1440
        // in a day. The tolerance below allows for that fraction being rounded.
        const int minutes = std::atoi(typed.substr(0, 2).c_str()) * 60 +
                            std::atoi(typed.substr(3, 2).c_str());
        if (const char* fault = not_number_cell()) return fault;
        double got = 0;
        if (!ParseDouble(cell->value, &got) || std::fabs(got * 1440 - minutes) > 1e-6) {
            return Differs("a time differs", cell->value, typed);
        }
        return "";
    }
    // An empty string is a blank cell, which a spreadsheet leaves out.
    if (cell == nullptr) return given.shown.empty() ? "" : "a value has no cell";
    // The text must be in the cell itself. A cell of type "s" holds an index into a string table
    // kept elsewhere in the workbook, which this check does not read.
    if (cell->type != "inlineStr" && cell->type != "str") {
        return "a value that is a text is a cell of type \"" + cell->type + "\"";
    }
    const std::string text = Unescaped(cell->value);
    return SameCellText(text, given.shown) ? "" : Differs("a text differs", text, given.shown);
}

std::string CheckXlsx(const std::string& path, const std::vector<Column>& columns,
                      const std::vector<GivenRecord>& records) {
    std::string xml;
    if (!ReadZipEntry(path, "xl/worksheets/sheet1.xml", &xml)) {
        return "the workbook has no first sheet, or it does not unzip";
    }
    SheetReader sheet;
    std::string fault = sheet.Read(xml);
    if (!fault.empty()) return fault;
    // Counts the cells that were looked up and found. Compared with the size of the map at the
    // end, it shows any cell outside the header and the records.
    std::size_t found = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The header is expected in row 1 whatever the header setting says, which is why this
        // function is not given the choice.
        const auto cell = sheet.cells.find({1, static_cast<uint32_t>(i)});
        if (cell == sheet.cells.end() || cell->second.type != "inlineStr" ||
            Unescaped(cell->second.value) != columns[i].name) {
            return "the header cell of column " + std::to_string(i + 1) + " is not its name";
        }
        ++found;
    }
    for (std::size_t index = 0; index < records.size(); ++index) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto cell =
                sheet.cells.find({static_cast<uint32_t>(index + 2), static_cast<uint32_t>(i)});
            const SheetCell* got = cell == sheet.cells.end() ? nullptr : &cell->second;
            fault = CompareCell(got, columns[i], records[index][i]);
            if (!fault.empty()) return fault + At(index, i);
            found += got != nullptr ? 1 : 0;
        }
    }
    if (found != sheet.cells.size()) return "the sheet has cells beyond the records";

    // The field sheet names every column.
    if (!ReadZipEntry(path, "xl/worksheets/sheet2.xml", &xml)) return "the workbook has no field sheet";
    // A second reader, because the first still holds the cells of the record sheet.
    SheetReader fields;
    fault = fields.Read(xml);
    if (!fault.empty()) return fault;
    // An empty string is a blank cell, which a spreadsheet leaves out.
    const auto text_at = [&fields](std::size_t row, uint32_t column) {
        const auto cell = fields.cells.find({static_cast<uint32_t>(row), column});
        return cell == fields.cells.end() ? std::string() : Unescaped(cell->second.value);
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The field sheet has a header row as well, so column 0 is described in row 2, with its
        // name first and its stored name next to it.
        if (text_at(i + 2, 0) != columns[i].name || text_at(i + 2, 1) != columns[i].stored_name) {
            return "row " + std::to_string(i + 2) + " of the field sheet does not name column " +
                   std::to_string(i + 1);
        }
    }
    return "";
}
#endif

// ---- The session ------------------------------------------------------------

class Opened {
public:
    // Closes the database on every way out of RunSession. It is declared there before the writer,
    // so the writer is gone before the database it was made with.
    ~Opened() { qareader_close(database); }
    qareader_database* database = nullptr;
};

int LibraryFormat(WriterFormat format) {
    switch (format) {
        case WriterFormat::kCsv: return QAWRITER_FORMAT_CSV;
        case WriterFormat::kTsv: return QAWRITER_FORMAT_TSV;
        case WriterFormat::kJson: return QAWRITER_FORMAT_JSON;
        case WriterFormat::kJsonLines: return QAWRITER_FORMAT_JSON_LINES;
        case WriterFormat::kSqlite: return QAWRITER_FORMAT_SQLITE;
        case WriterFormat::kXlsx: return QAWRITER_FORMAT_XLSX;
    }
    return QAWRITER_FORMAT_CSV;
}

// The writer, freed before its scratch file is removed.
class Writer {
public:
    ~Writer() { qawriter_free(writer); }
    // Returns a copy, so the message in a finding outlives the writer, which is freed as
    // RunSession returns.
    std::string error() const { return qawriter_error_message(writer); }
    qawriter_writer* writer = nullptr;
};

// Declared ahead because RunWriterSession, outside the unnamed namespace, calls it before its
// definition.
std::string RunSession(WriterFormat format, const uint8_t* data, std::size_t size,
                       const WriterChoice& choice);

}  // namespace

std::string RunWriterSession(WriterFormat format, const uint8_t* data, std::size_t size,
                             const WriterChoice& choice) {
    // The command line takes no t, n or r as TSV's delimiter: they are its escapes.
    WriterChoice chosen = choice;
    // Zero is ruled out first since strchr would find it as the end of "tnr". A letter from that
    // set falls back to 0, which means tab.
    if (format == WriterFormat::kTsv && chosen.delimiter != 0 &&
        std::strchr("tnr", chosen.delimiter) != nullptr) {
        chosen.delimiter = 0;
    }
    return RunSession(format, data, size, chosen);
}

namespace {

// Runs one input through the reader and the writer and then through the check of its format. An
// empty result means no finding, which covers input the reader refuses and trouble with scratch
// files; any other text describes a finding.
std::string RunSession(WriterFormat format, const uint8_t* data, std::size_t size,
                       const WriterChoice& choice) {
    const bool xlsx = format == WriterFormat::kXlsx;
    // Decides whether the output goes to a path or to the memory file, and so how it is read back.
    const bool file = xlsx || format == WriterFormat::kSqlite;
    if (xlsx && qawriter_format_available(QAWRITER_FORMAT_XLSX) == 0) return "";
    qawriter_options settings;
    qawriter_options_init(&settings);
    settings.format = LibraryFormat(format);
    settings.values = choice.typed ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY;
    settings.header = choice.header ? 1 : 0;
    settings.delimiter = static_cast<unsigned char>(choice.delimiter);
    settings.crlf = choice.crlf ? 1 : 0;
    settings.formula_guard = choice.formula_guard ? 1 : 0;
    // The line end setting also picks the SQLite table's name, so half of the choices use one with
    // a space and double quotes that must be quoted correctly. The settings keep a pointer to this
    // string, so it has to outlive them.
    const std::string table_name = choice.crlf ? "the \"records\"" : "records";
    settings.table_name = table_name.c_str();
    settings.title = "database.dtf";
    settings.keep_abandoned = 1;  // each session writes into a directory of its own

    qareader_options options;
    qareader_options_init(&options);
    // As qadump: typed values where the writer needs them.
    options.display_only = qawriter_options_need_typed(&settings) == 0 ? 1 : 0;
    Opened opened;
    qareader_error error{};
    if (qareader_open_memory(data, size, &options, &opened.database, &error) != QAREADER_OK) {
        // An input that is no readable database is the usual case in fuzzing and says nothing
        // about the writer.
        return "";
    }
    const int fields = qareader_field_count(opened.database);
    std::vector<Column> columns;
    for (int field = 0; field < fields; ++field) {
        qawriter_column column;
        if (qawriter_column_of(opened.database, field, &column) != QAWRITER_OK) {
            return "field " + std::to_string(field + 1) + " is not a column";
        }
        // The names are copied into strings, so the comparison does not depend on how long the
        // library keeps its own.
        columns.push_back(
            {column.name, column.stored_name, column.kind, column.decimals, column.field});
    }

    Scratch& scratch = TheScratch();
    // Declared first, so that the writer is gone before its file is removed.
    struct Removal {
        Scratch& scratch;
        // Locals are destroyed in reverse order: the writer first, then this removal, then the
        // database. Moving the declaration below the writer would delete the file while the writer
        // still exists.
        ~Removal() { scratch.RemoveFile(); }
    } removal{scratch};
    Writer writer;
    if (qawriter_new(&settings, opened.database, nullptr, 0, &writer.writer) != QAWRITER_OK) {
        return "no writer for the format";
    }
    std::string path;
    int opened_output = QAWRITER_OK;
    if (file) {
        path = scratch.FreshPath();
        // No finding, because a directory that cannot be made is the machine's trouble and not the
        // writer's.
        if (path.empty()) return "";
        opened_output = qawriter_open_path(writer.writer, path.c_str());
    } else {
        const int fd = scratch.EmptyMemory();
        if (fd < 0) return "";
        opened_output = qawriter_open_fd(writer.writer, fd);
    }
    if (opened_output != QAWRITER_OK) {
        // An SQLite table needs a column and holds a limited number of them:
        // refusing a database of none, or of more, is right.
        if (format == WriterFormat::kSqlite &&
            (opened_output == QAWRITER_ERROR_NO_COLUMNS ||
             opened_output == QAWRITER_ERROR_TOO_MANY_COLUMNS) &&
            (columns.empty() || MoreThanASqliteTable(columns.size()))) {
            return "";
        }
        return "the writer failed to begin: " + writer.error();
    }
    std::vector<GivenRecord> records;
    // One slot for each field of the database, filled again for every record, so what is needed
    // later has to be copied out.
    std::vector<qareader_value_parts> values(static_cast<std::size_t>(fields));
    // As qadump: a workbook reads typed values whatever it shows.
    const bool typed_reading = xlsx || choice.typed;
    std::size_t held = 0;
    // The limit is looked at before a record is read, so the last one may go past it. A read error
    // ends the loop just as the end of the data does, and the records read up to then are still
    // compared.
    while (held < kMostHeldBytes && qareader_next(opened.database) == QAREADER_OK) {
        const int count = qareader_record_values(opened.database, values.data(), fields);
        // The entry is filled through a reference into the list, which stays good until the next
        // record is added in the next round.
        GivenRecord& given = records.emplace_back(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const qareader_value_parts& value = values[static_cast<std::size_t>(columns[i].field)];
            // These are views of the reader's memory, and the assignments below copy them before
            // the reader moves on.
            const std::string_view display(value.display, value.display_length);
            const std::string_view typed = typed_reading
                                               ? std::string_view(value.typed, value.typed_length)
                                               : std::string_view();
            given[i].null = value.type == QAREADER_TYPE_NULL;
            given[i].type = value.type;
            // A value kept as text shows its display text even under typed settings, as it has no
            // typed form to show.
            given[i].shown =
                !choice.typed || value.type == QAREADER_TYPE_KEPT_AS_TEXT ? display : typed;
            given[i].typed = typed;
            // A field without a type is left out here: its text is judged by its column's kind,
            // through TextKind, and not as a value that failed to convert.
            given[i].kept_as_text =
                value.type == QAREADER_TYPE_KEPT_AS_TEXT && value.reason != QAREADER_REASON_NO_TYPE;
            held += display.size() + typed.size();
        }
        // The same values are handed to the writer after they were copied, so a change the writer
        // made to them would not alter what is expected.
        if (qawriter_write_values(writer.writer, values.data(), count,
                                  qareader_record_index(opened.database)) != QAWRITER_OK) {
            return "the writer failed on a record: " + writer.error();
        }
    }
    // The output must be complete from here on: the checks below read it while the writer object
    // still exists.
    if (qawriter_finish(writer.writer) != QAWRITER_OK) {
        return "the writer failed to finish: " + writer.error();
    }
    // By now any failure of the writer itself has been reported, so a build without the parser
    // loses the comparison and nothing else.
    if (!WriterCheckBuilt(format)) return "";

    const bool typed = choice.typed;
    std::string output;
    if (!file && !scratch.ReadMemory(&output)) return "";
    // Asked for all the stream formats at once. The file formats are compressed or binary, so
    // CheckSqlite tests single texts and the XML parser decodes the sheet.
    if (!file && !ValidUtf8(output)) return "the output is not valid UTF-8";
    switch (format) {
#if QAFUZZ_HAVE_CSV
        case WriterFormat::kCsv: return CheckCsv(output, columns, records, choice);
#endif
        case WriterFormat::kTsv: return CheckTsv(output, columns, records, choice);
#if QAFUZZ_HAVE_JSON
        case WriterFormat::kJson: return CheckJson(output, columns, records, typed);
        case WriterFormat::kJsonLines: return CheckJsonLines(output, columns, records, typed);
#endif
#if QAFUZZ_HAVE_SQLITE
        case WriterFormat::kSqlite: return CheckSqlite(path, table_name, columns, records, typed);
#endif
#if QAFUZZ_HAVE_XLSX
        case WriterFormat::kXlsx: return CheckXlsx(path, columns, records);
#endif
        // Formats whose check is not compiled in have no case of their own. They have already
        // returned above, so this mainly completes the switch.
        default: break;
    }
    (void)typed;
    return "";
}

}  // namespace

}  // namespace qafuzz
