// database.h -- one database opened through the reader
//
// A Database opens a file (or standard input, read whole into memory, since
// the reader seeks) with the reader, describes its fields and reads its
// records one at a time, filling a RecordValues with views of the values the
// reader holds for the record just read.
#pragma once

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

    // Fills the values of `columns` of the record just read; under typed
    // values also their typed texts.  The views stay valid until the next
    // read.  `record` must hold a value per field.
    struct Filled {
        size_t display_bytes = 0;   // of the display texts
        bool kept_as_text = false;  // under typed values: a value was kept as text (not
                                    // for want of a type)
    };
    Filled Fill(const std::vector<Column>& columns, ValueMode mode, RecordValues* record) const;

    // Damage met so far, one line per kind ("the file ends inside a record
    // (1 record affected, the first is record 3)"); empty for a sound file.
    std::vector<std::string> DamageLines() const;

private:
    bool ReadStandardInput(Failure* failure);
    std::string DamageText() const;

    qareader_database* database_ = nullptr;
    std::vector<FieldDescription> fields_;
    std::string name_;
    std::string filter_;
    std::string input_;  // standard input's bytes
};

// What Database does with a database the reader has opened, for hosts that
// open it themselves: its fields, and the values of the record just read.
std::vector<FieldDescription> DescribeFields(const qareader_database* database);
Database::Filled FillRecord(const qareader_database* database, const std::vector<Column>& columns,
                            ValueMode mode, RecordValues* record);

}  // namespace qadump
