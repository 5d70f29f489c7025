// database.h -- one database opened through the reader
//
// A Database opens a file (or standard input, read whole into memory, since
// the reader seeks) with the reader, describes its fields and reads its
// records one at a time, filling a RecordValues with views of the values the
// reader holds for the record just read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qareader.h"
#include "record.h"

namespace qadump {

// What the command line says about opening.
struct OpenSettings {
    std::string encoding;  // the database's code page
    std::string filter;    // an outside filter library, or empty for the reader's own
    bool strict = false;   // damage fails reading
    bool display_only = false;  // no typed values are wanted
};

// The name standard input goes by as a DATABASE, in messages, and as the stem
// of its output file.
inline constexpr char kStandardInputArgument[] = "-";
inline constexpr char kStandardInputName[] = "standard input";
inline constexpr char kStandardInputStem[] = "stdin";

// The result of opening or reading, with what to say about a failure.
struct Failure {
    std::string subject;  // what failed: the database, the filter library, an option
    std::string text;     // one line without the subject
    bool damage = false;  // damage met while strict
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens `path` ("-" for standard input).  On failure fills `failure`.
    bool Open(const std::string& path, const OpenSettings& settings, Failure* failure);

    const qareader_database* handle() const { return database_; }
    const std::vector<FieldDescription>& fields() const { return fields_; }
    // The name of the database in messages: its path, or "standard input".
    const std::string& name() const { return name_; }
    uint64_t size() const { return qareader_file_size(database_); }

    enum class Step { kRecord, kEnd, kFailed };
    // Reads the next record.  On kFailed fills `failure`.
    Step Next(Failure* failure);
    // Back to the first record.  On failure fills `failure`.
    bool Rewind(Failure* failure);
    // Records read so far.
    uint64_t records_read() const { return qareader_record_index(database_); }

    // Takes every value of the record just read into `record`'s parts (which
    // hold a value per field), as the reader hands them over; views of what
    // the reader holds, valid until the next read.
    void ReadValues(RecordValues* record) const;

    // Damage met so far, one line per kind ("the file ends inside a record
    // (1 record affected, the first is record 3)"); empty for a sound file.
    std::vector<std::string> DamageLines() const;

private:
    bool ReadStandardInput(Failure* failure);
    void DescribeFields();
    std::string DamageText() const;

    qareader_database* database_ = nullptr;
    std::vector<FieldDescription> fields_;
    std::string name_;
    std::string filter_;
    std::string input_;  // standard input's bytes
};

// The bytes of the display texts of `columns` in the parts of `record`.
size_t DisplayBytes(const RecordValues& record, const std::vector<Column>& columns);

// Whether two stat results are one regular file.
bool SameRegularFile(const struct stat& a, const struct stat& b);

}  // namespace qadump
