// database.cpp -- one database opened through the reader
#include "database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "interrupts.h"
#include "messages.h"
#include "qawriter.h"

namespace qadump {

namespace {

// The format's offsets are 32-bit: no file of 4 GiB or more can be read.
constexpr uint64_t kLargestInput = (uint64_t{1} << 32) - 1;
// Upper bound on what one read() asks for, 1 MiB, so input of unknown length grows in bounded
// steps.
constexpr size_t kInputChunk = size_t{1} << 20;

constexpr char kTooLargeText[] =
    "file is 4 GiB or larger; the format's offsets are 32-bit, so it cannot be read";
constexpr char kNotDatabaseText[] =
    "not a Q&A Database: a required part of the database was not found";

// A null message and an empty one both fall back to the general text of `status`, so callers need
// not check what the reader left.
std::string ReaderMessage(const char* message, int status) {
    if (message != nullptr && *message != '\0') return message;
    return qareader_status_text(status);
}

}  // namespace

// The handle is closed before the members are destroyed, so input_, whose bytes the reader was
// given, still exists during the close. It is null when nothing was opened.
Database::~Database() {
    if (database_ != nullptr) qareader_close(database_);
}

// Collects the input in input_ by growing the string, reading into its new tail and cutting it
// back to what arrived. False means `failure` is filled; empty input is not a failure here but is
// turned away by Open.
bool Database::ReadStandardInput(Failure* failure) {
    struct stat status;
    // Only a redirected regular file has a size to go by. For a pipe, or when fstat fails, the
    // loop starts without a reservation and the limit is checked as the bytes arrive.
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<uint64_t>(status.st_size);
        if (size > kLargestInput) {
            *failure = {name_, kTooLargeText};
            return false;
        }
        // A byte beyond the size leaves room to meet the end without growing.
        input_.reserve(static_cast<size_t>(size) + 1);
    }
    // Reading stops at the end of the input, or once the input is too large.
    while (true) {
        const size_t used = input_.size();
        const size_t room = input_.capacity() - used;
        // Uses up the capacity left before asking for more. With a capacity of 3,000,001 for a
        // file of 3,000,000 bytes, the requests are 1,048,576 twice, then 902,849, then 1, which
        // meets the end. With no room left a full chunk is asked for and the string reallocates.
        const size_t chunk = room > 0 && room < kInputChunk ? room : kInputChunk;
        input_.resize(used + chunk);
        const ssize_t count = read(STDIN_FILENO, input_.data() + used, chunk);
        if (count < 0) {
            // Drops the tail that was never filled, so that a retry continues at the same offset.
            input_.resize(used);
            // An interrupt stops reading here as it stops a conversion at its next record.
            if (errno == EINTR) {
                // A signal that did not ask the program to stop only cut the call short, so the
                // read is repeated.
                if (!InterruptRequested()) continue;
                *failure = {name_, "interrupted"};
                return false;
            }
            *failure = {name_, "read error: " + ErrnoText(errno)};
            return false;
        }
        input_.resize(used + static_cast<size_t>(count));
        if (count == 0) break;
        // Checked after every read, since input without a known size could otherwise grow without
        // end; at most one chunk beyond the limit is ever held.
        if (input_.size() > kLargestInput) {
            *failure = {name_, kTooLargeText};
            return false;
        }
    }
    return true;
}

// Both sources end in a reader status, which the switch turns into a failure; what is found before
// the reader is called returns early with its own text. The fields are described only on success.
bool Database::Open(const std::string& path, const OpenSettings& settings, Failure* failure) {
    const bool standard_input = path == kStandardInputArgument;
    name_ = standard_input ? kStandardInputName : path;
    // Kept because Next must name the filter library as the subject of a failure long after
    // `settings` was passed in.
    filter_ = settings.filter;
    qareader_options options;
    qareader_options_init(&options);
    options.encoding = settings.encoding.c_str();
    options.filter_path = settings.filter.empty() ? nullptr : settings.filter.c_str();
    options.strict = settings.strict ? 1 : 0;
    options.display_only = settings.display_only ? 1 : 0;

    // Zeroed, so that a system error of 0 and a null message mean that the reader gave no details.
    qareader_error error{};
    int status;
    // Reading standard input may grow a string to gigabytes; a failed allocation becomes an
    // ordinary failure of this one database.
    try {
        if (standard_input) {
            if (!ReadStandardInput(failure)) return false;
            if (input_.empty()) {
                *failure = {name_, "empty file"};
                return false;
            }
            // The reader gets a pointer into input_, so the string must not be changed while the
            // handle is open.
            status =
                qareader_open_memory(input_.data(), input_.size(), &options, &database_, &error);
        } else {
            // Opening a FIFO would wait for a writer, perhaps forever; only
            // regular files are read (and directories say what they are).
            struct stat named;
            // A path that stat cannot examine goes on to the reader, whose error then gives the
            // reason. Symbolic links are followed, so a link to a regular file is accepted.
            if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
                !S_ISDIR(named.st_mode)) {
                *failure = {name_, "not a regular file"};
                return false;
            }
            status = qareader_open_path(path.c_str(), &options, &database_, &error);
        }
    } catch (const std::bad_alloc&) {
        *failure = {name_, "out of memory"};
        return false;
    }
    switch (status) {
        case QAREADER_OK: DescribeFields(); return true;
        case QAREADER_ERROR_IO:
            *failure = {name_, error.system_error != 0 ? ErrnoText(error.system_error)
                                                       : ReaderMessage(error.message, status)};
            break;
        case QAREADER_ERROR_NOT_A_DATABASE: *failure = {name_, kNotDatabaseText}; break;
        case QAREADER_ERROR_TOO_LARGE: *failure = {name_, kTooLargeText}; break;
        case QAREADER_ERROR_EMPTY: *failure = {name_, "empty file"}; break;
        case QAREADER_ERROR_NO_MEMORY: *failure = {name_, "out of memory"}; break;
        // Here the option is at fault, and below it the filter library, so the subject is not the
        // database's name.
        case QAREADER_ERROR_ENCODING:
            *failure = {"--encoding", "unknown code page \"" + settings.encoding + "\""};
            break;
        case QAREADER_ERROR_FILTER:
            *failure = {settings.filter, ReaderMessage(error.message, status)};
            break;
        case QAREADER_ERROR_DAMAGED:
            *failure = {name_, "damaged: " + ReaderMessage(error.message, status), true};
            break;
        default: *failure = {name_, ReaderMessage(error.message, status)}; break;
    }
    return false;
}

// The end of the records is a result of its own and leaves `failure` untouched; every other status
// except success fills it.
Database::Step Database::Next(Failure* failure) {
    const int status = qareader_next(database_);
    if (status == QAREADER_OK) return Step::kRecord;
    if (status == QAREADER_END) return Step::kEnd;
    const std::string message = ReaderMessage(qareader_error_message(database_), status);
    switch (status) {
        // Damage is described from the counts per kind rather than from the reader's message, and
        // the flag lets callers tell it from other failures.
        case QAREADER_ERROR_DAMAGED: *failure = {name_, "damaged: " + DamageText(), true}; break;
        case QAREADER_ERROR_NO_MEMORY: *failure = {name_, "out of memory"}; break;
        case QAREADER_ERROR_FILTER: *failure = {filter_, message}; break;
        default: *failure = {name_, message}; break;
    }
    return Step::kFailed;
}

bool Database::Rewind(Failure* failure) {
    const int status = qareader_rewind(database_);
    if (status == QAREADER_OK) return true;
    *failure = {name_, ReaderMessage(qareader_error_message(database_), status)};
    return false;
}

void Database::ReadValues(RecordValues* record) const {
    // The whole record in one call; the columns pick their fields from it.
    const int count =
        qareader_record_values(database_, record->parts(), static_cast<int>(record->size()));
    // A negative count is an error and leaves the record with no values held, so that stale parts
    // are not taken for this record's.
    record->set_held(count < 0 ? 0 : static_cast<size_t>(count));
    // Typed values are fetched only when the record has an array for them. The element size passed
    // along gives the reader the stride of that array.
    if (record->data() != nullptr) {
        qareader_record_data(database_, record->data(), static_cast<int>(record->size()),
                             sizeof(qareader_data));
    }
}

// Kinds are numbered from 1 up to and including QAREADER_DAMAGE_KINDS; one without text was not
// met and adds no line.
std::vector<std::string> Database::DamageLines() const {
    std::vector<std::string> lines;
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        std::string line = LibraryText([&](char* buffer, size_t size) {
            return qawriter_damage_text(database_, kind, buffer, size);
        });
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// Joins the lines with "; " into the single line a Failure holds: "a" and "b" give "a; b". With no
// lines a general text stands in.
std::string Database::DamageText() const {
    std::string text;
    for (const std::string& line : DamageLines()) text += (text.empty() ? "" : "; ") + line;
    return text.empty() ? "the file is damaged" : text;
}

// Copies the reader's field descriptions in its own order, so an index into fields_ is also the
// field number the reader's calls take.
void Database::DescribeFields() {
    const int count = qareader_field_count(database_);
    fields_.clear();
    // A negative count would become a huge size_t, so it reserves nothing; the loop below then
    // does not run either.
    fields_.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        FieldDescription field;
        const char* name = qareader_field_name(database_, i);
        const char* column = qareader_field_column_name(database_, i);
        // Building a std::string from a null pointer is undefined, so a missing name becomes an
        // empty one.
        field.name = name != nullptr ? name : "";
        field.column_name = column != nullptr ? column : "";
        field.kind = qareader_field_kind(database_, i);
        field.style = static_cast<uint32_t>(qareader_field_style(database_, i));
        field.decimals = qareader_field_decimals(database_, i);
        // Compared with 1 so that an error value, which is not zero either, does not count as
        // grouping.
        field.grouping = qareader_field_grouping(database_, i) == 1;
        fields_.push_back(std::move(field));
    }
}

// A column whose field lies beyond the values held adds nothing, and a field chosen by two columns
// counts twice.
size_t DisplayBytes(const RecordValues& record, const std::vector<Column>& columns) {
    size_t bytes = 0;
    for (const Column& column : columns) {
        if (column.field < record.held()) bytes += record.parts()[column.field].display_length;
    }
    return bytes;
}

// Device and inode together identify a file, so two different paths or hard links to it compare
// equal. Terminals, pipes and other non-regular files never match, even with themselves.
bool SameRegularFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace qadump
