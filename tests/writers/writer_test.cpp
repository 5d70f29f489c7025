// writer_test.cpp -- the writer library through its C interface: failures, the atomic file,
// typed values in JSON, SQLite and SQL, warnings as data, the texts hosts share
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database_builder.h"
#include "qareader.h"
#include "qawriter.h"

namespace {

// A directory of its own for each test, removed with what is in it.
class Scratch {
public:
    // mkdtemp rewrites the six X's in place, so the pattern has to be a writable local array and
    // not a pointer to a literal. The name it fills in is kept in path_, on which the other
    // methods build.
    Scratch() {
        char pattern[] = "/tmp/qawriter-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    // Files() returns a finished set before the first unlink, so nothing is deleted while the
    // directory is being listed. unlink takes away a link itself and not what it points to. rmdir
    // needs an empty directory, so a test may put files and links here but no subdirectory.
    ~Scratch() {
        for (const std::string& name : Files()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    // Two copies would share one path, and the first destroyed would delete the files of the
    // other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // The name is joined as it stands, with no check that it exists. The failure cases rely on
    // this: "." yields the directory itself and "missing/out.csv" a path whose parent is absent.
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    // The names in the directory (links too).
    std::set<std::string> Files() const {
        // A sorted set makes two listings comparable with ==, whatever order readdir gives the
        // names in.
        std::set<std::string> names;
        DIR* listing = opendir(path_.c_str());
        if (listing == nullptr) return names;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(listing);
        return names;
    }
    // ASSERT_NE leaves by a plain return, which is why this returns void. It ends this helper
    // alone: the calling test goes on, with the failure recorded.
    void Write(const std::string& name, const std::string& bytes) const {
        FILE* file = std::fopen(Path(name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    // A file that can't be opened reads as "(none)" and not as an empty string, so a comparison
    // tells a missing file from an empty one.
    std::string Read(const std::string& name) const {
        std::string bytes;
        FILE* file = std::fopen(Path(name).c_str(), "rb");
        if (file == nullptr) return "(none)";
        char buffer[4096];
        // Binary mode and append with a count keep NUL bytes and line ends as they are on disk.
        // The loop ends at the first read that yields nothing.
        for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes.append(buffer, count);
        }
        std::fclose(file);
        return bytes;
    }

private:
    std::string path_;
};

// A database built in memory and opened with the reader.
class Database {
public:
    // Builds the bytes and hands them to the constructor below. A test that wants damage calls
    // that one itself, with bytes it has cut short.
    explicit Database(const qabuild::DatabaseSpec& contents, bool typed = true)
        : Database(qabuild::BuildDatabase(contents), typed) {}
    // The bytes become a member before the reader opens them, and the destructor's body closes the
    // reader before members are destroyed, so the memory the reader was given is there for as long
    // as it is open.
    Database(std::vector<uint8_t> bytes, bool typed) : bytes_(std::move(bytes)) {
        qareader_options options;
        qareader_options_init(&options);
        options.display_only = typed ? 0 : 1;
        qareader_error error{};
        // A constructor can't use the ASSERT macros, which return, so a failed open is recorded
        // here and the test continues. A test that depends on the result checks get() itself.
        EXPECT_EQ(qareader_open_memory(bytes_.data(), bytes_.size(), &options, &database_, &error),
                  QAREADER_OK)
            << error.message;
    }
    ~Database() { qareader_close(database_); }
    // Copies would hold the same reader handle and close it twice.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    qareader_database* get() const { return database_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    qareader_database* database_ = nullptr;
};

// A writer, freed at the end of its scope.
class Writer {
public:
    // An empty list is passed as a null pointer with a count of 0. Tests that write from a
    // database pass {} together with that database; the SQLite case of no column passes {} with no
    // database at all.
    Writer(const qawriter_options& options, const qareader_database* database,
           const std::vector<qawriter_column>& columns) {
        EXPECT_EQ(qawriter_new(&options, database, columns.empty() ? nullptr : columns.data(),
                               static_cast<int>(columns.size()), &writer_),
                  QAWRITER_OK);
    }
    ~Writer() { qawriter_free(writer_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    qawriter_writer* get() const { return writer_; }
    std::string message() const { return qawriter_error_message(writer_); }
    // Frees before the end of the scope, so that a test can look at what is left on disk
    // afterwards. Clearing the pointer keeps the destructor from freeing the same writer again.
    void Free() {
        qawriter_free(writer_);
        writer_ = nullptr;
    }

private:
    qawriter_writer* writer_ = nullptr;
};

// Starts from the library's defaults, which also sets struct_size, and changes two options.
// Callers set the rest, such as replace or table_name, on the result before they make a writer.
qawriter_options OptionsOf(int format, int values = QAWRITER_VALUES_DISPLAY) {
    qawriter_options options;
    qawriter_options_init(&options);
    options.format = format;
    options.values = values;
    return options;
}

// The one name serves as the shown and the stored name. The column holds the pointer and not a
// copy, so the string must outlive it.
qawriter_column TextColumn(const char* name, int field = 0) {
    return {name, name, field, QAREADER_KIND_TEXT, 0, 0, 0};
}

// A text value that views `text`, which must outlive it.
qareader_value_parts TextValue(const char* text) {
    // Both the display and the typed view point at the same characters, so the value reads the
    // same whichever kind of values a writer is set to.
    const size_t length = std::char_traits<char>::length(text);
    return {QAREADER_TYPE_TEXT, 0, 0, text, length, text, length};
}

// A value as the reader gives it under typed values.
qareader_value_parts Typed(int type, const char* typed, const char* display = "shown") {
    // Zeroed first, so a null value returns with both text pointers null and both lengths 0.
    qareader_value_parts value{};
    value.type = type;
    if (type == QAREADER_TYPE_NULL) return value;
    value.display = display;
    value.display_length = std::char_traits<char>::length(display);
    // A value kept as text has no typed form: typed stays null and only display is set. That is
    // why callers pass the text of such a value as the third argument and "" as the second.
    if (type != QAREADER_TYPE_KEPT_AS_TEXT) {
        value.typed = typed;
        value.typed_length = std::char_traits<char>::length(typed);
    }
    // Set for a decimal whose text has no point: 1 for "1260", 0 for "0.5" and for a date. It
    // looks for the point alone, so "007" and "1e5" get 1 as well. The SQLite test uses it to tell
    // which numbers are bound as integers.
    value.integer = type == QAREADER_TYPE_DECIMAL && std::string(typed).find('.') == std::string::npos;
    return value;
}

// What a stream writer wrote, through a sink into a string.
struct Collected {
    std::string bytes;
    int answer = 0;  // what the sink says: 0 or an errno value
};

// With a nonzero answer nothing is appended, so bytes holds just what the sink accepted. The
// answer goes back to the writer as an errno value.
int Collect(void* context, const void* data, size_t size) {
    auto* collected = static_cast<Collected*>(context);
    if (collected->answer != 0) return collected->answer;
    collected->bytes.append(static_cast<const char*>(data), size);
    return 0;
}

// Runs a table of ways to fail. For each it checks the returned status, the status the writer
// keeps, the message, and that no file appeared, vanished or changed.
TEST(Failures, EachIsAStatusAndAMessageAndLeavesTheDirectoryAsItWas) {
    // 2,001 columns is one more than the limit named in the expected message. The columns point
    // into the strings of names, so that vector is static and gets its full size at once: its
    // strings outlive the lambda and don't move.
    const std::vector<qawriter_column> many = [] {
        static std::vector<std::string> names(2001);
        std::vector<qawriter_column> columns(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // Puts a 'c' before the number, giving "c0" up to "c2000", all different. The string
            // is finished before c_str() is taken on the next line, since a later change could
            // move its characters.
            names[i] = std::to_string(i).insert(0, 1, 'c');
            columns[i] = TextColumn(names[i].c_str(), static_cast<int>(i));
        }
        return columns;
    }();
    struct Case {
        const char* what;
        int format;
        std::vector<qawriter_column> columns;
        // How the case opens its output. It is a function because some cases need a descriptor or
        // a fixed path and not a name in the scratch directory.
        std::function<int(qawriter_writer*, const Scratch&)> open;
        int status;
        std::string message;  // a part of it
    };
    // Makes an open function for a name in the scratch directory. The directory doesn't exist yet
    // when the table is built, so the path is put together when the case runs. The closure keeps
    // the bare pointer, which is fine for the literals given here.
    const auto at = [](const char* name) {
        return [name](qawriter_writer* writer, const Scratch& scratch) {
            return qawriter_open_path(writer, scratch.Path(name).c_str());
        };
    };
    // The statuses listed here also steer the setup: the loop below turns replace on for the
    // refused cases, so a case's status decides more than what is compared.
    const std::vector<Case> cases = {
        {"an SQLite table of no column", QAWRITER_FORMAT_SQLITE, {}, at("out.db"),
         QAWRITER_ERROR_NO_COLUMNS, "an SQLite table needs a column"},
        {"more columns than SQLite holds", QAWRITER_FORMAT_SQLITE, many, at("out.db"),
         QAWRITER_ERROR_TOO_MANY_COLUMNS,
         "2,001 columns are more than an SQLite table holds (2,000 columns)"},
        {"a file that exists", QAWRITER_FORMAT_CSV, {TextColumn("a")}, at("earlier.csv"),
         QAWRITER_ERROR_EXISTS, "file exists"},
        {"a directory that does not exist", QAWRITER_FORMAT_CSV, {TextColumn("a")},
         at("missing/out.csv"), QAWRITER_ERROR_WRITE, "/missing: no such file or directory"},
        {"the database being read", QAWRITER_FORMAT_CSV, {TextColumn("a")}, at("db.dtf"),
         QAWRITER_ERROR_REFUSED, "is the database being read, which qawriter never writes over"},
        {"a link to nothing", QAWRITER_FORMAT_JSON, {TextColumn("a")}, at("link"),
         QAWRITER_ERROR_REFUSED, "which does not exist (qawriter creates no file through a link)"},
        {"a directory", QAWRITER_FORMAT_TSV, {TextColumn("a")}, at("."), QAWRITER_ERROR_REFUSED,
         "is a directory"},
        {"anything under /proc", QAWRITER_FORMAT_CSV, {TextColumn("a")},
         [](qawriter_writer* writer, const Scratch&) {
             // On Linux this file exists and a process may write its own, so neither a missing
             // file nor a permission would stop the open. The refusal has to come from where the
             // path lies.
             return qawriter_open_path(writer, "/proc/self/comm");
         },
         QAWRITER_ERROR_REFUSED, "lies under /proc"},
        {"an SQLite database on a descriptor", QAWRITER_FORMAT_SQLITE, {TextColumn("a")},
         [](qawriter_writer* writer, const Scratch&) { return qawriter_open_fd(writer, 1); },
         QAWRITER_ERROR_REFUSED, "an SQLite database is not a stream (write it to a file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that the listing taken below holds exactly the three
        // entries made here and nothing from the case before.
        Scratch scratch;
        scratch.Write("earlier.csv", "earlier\n");
        scratch.Write("db.dtf", "a database\n");
        // No file called "nowhere" is made, so the link dangles, which is what the "link to
        // nothing" case opens. In the other cases it is one more entry that has to survive.
        ASSERT_EQ(symlink(scratch.Path("nowhere").c_str(), scratch.Path("link").c_str()), 0);
        const std::set<std::string> before = scratch.Files();
        qawriter_options options = OptionsOf(c.format);
        // The options hold a pointer into this string, so it needs a name of its own. The c_str()
        // of a temporary would dangle by the time the writer is made.
        const std::string input = scratch.Path("db.dtf");
        options.input_path = input.c_str();
        // Refusals are tested with replacing allowed, to show that permission to replace doesn't
        // lift them. The other cases run with 0; otherwise the earlier.csv case would be free to
        // replace the file and wouldn't end in QAWRITER_ERROR_EXISTS.
        options.replace = c.status == QAWRITER_ERROR_REFUSED ? 1 : 0;
        Writer writer(options, nullptr, c.columns);
        EXPECT_EQ(c.open(writer.get(), scratch), c.status);
        EXPECT_EQ(qawriter_error_status(writer.get()), c.status);
        const std::string message = writer.message();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // A message stays on one line, so a host can print it after a prefix, as a command-line
        // tool does.
        EXPECT_EQ(message.find('\n'), std::string::npos);
        // Failed, the writer takes nothing more.
        EXPECT_EQ(qawriter_finish(writer.get()), c.status);
        // Freed before the directory is compared, so whatever the writer cleans up or leaves
        // behind when it is freed counts too.
        writer.Free();
        EXPECT_EQ(scratch.Files(), before);
        EXPECT_EQ(scratch.Read("earlier.csv"), "earlier\n");
        EXPECT_EQ(scratch.Read("db.dtf"), "a database\n");
    }
}

// Checks struct_size first, then the format and the columns, then calls made in the wrong state.
TEST(Failures, OptionsAndCallsOutOfOrderAreArgumentErrors) {
    qawriter_options options = OptionsOf(QAWRITER_FORMAT_CSV);
    qawriter_writer* writer = nullptr;
    options.struct_size = sizeof(qawriter_options) - 1;  // an older caller's, unknown here
    EXPECT_EQ(qawriter_new(&options, nullptr, nullptr, 0, &writer), QAWRITER_ERROR_ARGUMENT);
    // A refused qawriter_new leaves the caller's pointer null, so there is nothing to free after
    // it.
    EXPECT_EQ(writer, nullptr);
    // A host built with the 1.1 header passes the options up to stop_context:
    // taken, the later options at their defaults.
    qawriter_options older = OptionsOf(QAWRITER_FORMAT_SQL);
    // The offset of dialect is the size of the fields before it, so the library is told the
    // structure ends just where dialect begins.
    older.struct_size = offsetof(qawriter_options, dialect);
    older.dialect = 99;  // beyond its size: never read
    EXPECT_EQ(qawriter_new(&older, nullptr, nullptr, 0, &writer), QAWRITER_OK);
    qawriter_free(writer);
    // The freed address is dropped before the pointer is used again. The two calls below are
    // expected to fail, so nothing further needs freeing.
    writer = nullptr;
    options = OptionsOf(99);
    EXPECT_EQ(qawriter_new(&options, nullptr, nullptr, 0, &writer), QAWRITER_ERROR_ARGUMENT);
    options = OptionsOf(QAWRITER_FORMAT_CSV);
    // Everything about this column is ordinary except the field index of -1, so the refusal can
    // come from nothing else.
    const qawriter_column negative = {"a", "a", -1, QAREADER_KIND_TEXT, 0, 0, 0};
    EXPECT_EQ(qawriter_new(&options, nullptr, &negative, 1, &writer), QAWRITER_ERROR_ARGUMENT);
    // Records before the output is open, bytes into a format of the library's own.
    Writer csv(options, nullptr, {TextColumn("a")});
    // csv has not been given a path, a descriptor or a sink, so a well-formed value is refused
    // because of the order of calls and not because of its contents.
    const qareader_value_parts value = TextValue("x");
    EXPECT_EQ(qawriter_write_values(csv.get(), &value, 1, 1), QAWRITER_ERROR_ARGUMENT);
    EXPECT_EQ(qawriter_write_bytes(csv.get(), "x", 1), QAWRITER_ERROR_ARGUMENT);
}

// The same small CSV is written to a sink that answers with three errno values. A broken pipe has
// a status of its own; the other two share the general write error and differ in the message.
TEST(Failures, AStreamThatFailsIsTheWritersFailureFromThenOn) {
    struct Case {
        int answer;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {ENOSPC, QAWRITER_ERROR_WRITE, "write error: no space left on device"},
        {EIO, QAWRITER_ERROR_WRITE, "write error: input/output error"},
        {EPIPE, QAWRITER_ERROR_BROKEN_PIPE, "write error: broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Collected collected;
        collected.answer = c.answer;
        const qawriter_sink sink = {&collected, &Collect};
        Writer writer(OptionsOf(QAWRITER_FORMAT_CSV), nullptr, {TextColumn("a")});
        ASSERT_EQ(qawriter_open_sink(writer.get(), &sink), QAWRITER_OK);
        const qareader_value_parts value = TextValue("x");
        // One short value stays in the writer's buffer and the sink is not asked yet, so this
        // succeeds even though the sink would refuse.
        ASSERT_EQ(qawriter_write_values(writer.get(), &value, 1, 1), QAWRITER_OK);
        // The buffer goes out at the end: the failure shows there, and stays.
        EXPECT_EQ(qawriter_finish(writer.get()), c.status);
        EXPECT_EQ(writer.message(), c.message);
        // The sink's own number is kept beside the library's status, so a host can tell ENOSPC
        // from EIO although both are QAWRITER_ERROR_WRITE.
        EXPECT_EQ(qawriter_system_error(writer.get()), c.answer);
        // The second record is refused with the earlier status and not counted. The count stays at
        // 1 because the first record had been accepted before the failure showed.
        EXPECT_EQ(qawriter_write_values(writer.get(), &value, 1, 2), c.status);
        EXPECT_EQ(qawriter_records_written(writer.get()), 1u);
    }
}

// Amount holds one real number, "12", in the first record. The tests below depend on there being
// three records: stopping after one or two then leaves some unwritten, and "x1" is record 2.
qabuild::DatabaseSpec ThreeRecords() {
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeFreeDecimals)};
    contents.names = {"Name", "Amount"};
    contents.records = {{"Ann", "12"}, {"Bob", "x1"}, {"Cy", "=2"}};
    return contents;
}

// A stop routine that says stop once it has been asked `after` times; never for -1.
struct StopAfter {
    int after;
    int asked = 0;
    // Stores the address of this object in the options, so it must outlive the writer made from
    // them. The tests declare it before the writer, which is therefore destroyed first.
    void Install(qawriter_options* options) {
        options->stop_context = this;
        // A lambda without captures converts to the plain function pointer the C interface takes,
        // so the state has to come back through the context argument.
        options->stop = [](void* context) {
            auto* stop = static_cast<StopAfter*>(context);
            // The count is compared before it is raised: with after = 1 the first call compares 0
            // and answers 0, the second compares 1 and answers 1. For -1 the first test already
            // fails and nothing is counted.
            return stop->after >= 0 && stop->asked++ >= stop->after ? 1 : 0;
        };
    }
};

// The caller's file of a database: its bytes, of which a read sees `end`
// at most, and reads from `fail_from` on fail.
struct CallersFile {
    // A pointer and not a copy, so that several cases can share one built database. The vector
    // must outlive the reader.
    const std::vector<uint8_t>* bytes = nullptr;
    uint64_t at = 0;
    uint64_t end = 0;
    uint64_t fail_from = UINT64_MAX;
};

// Reads like a file: a count below the size asked for, or 0, with a return of 0 means the end was
// reached, while a nonzero return is an error number.
int ReadCallersFile(void* context, void* buffer, size_t size, size_t* count) {
    auto* file = static_cast<CallersFile*>(context);
    *count = 0;
    // Only the starting position is tested. A read that begins before fail_from and runs past it
    // still succeeds, and the next one fails.
    if (file->at >= file->fail_from) return EIO;
    // The inner min keeps the unsigned subtraction from wrapping when the position is past the
    // end. With end 100, a position of 40 leaves 60, and a position of 150 leaves 100 - 100 = 0.
    // This matters once a case has shrunk the file under the reader.
    const uint64_t left = file->end - std::min(file->at, file->end);
    *count = static_cast<size_t>(std::min<uint64_t>(size, left));
    if (*count > 0) std::memcpy(buffer, file->bytes->data() + file->at, *count);
    file->at += *count;
    return 0;
}

// Takes any offset, even one past the end; the next read then finds nothing left.
int SeekCallersFile(void* context, uint64_t offset) {
    static_cast<CallersFile*>(context)->at = offset;
    return 0;
}

// qawriter_write_database's failures: the reader's (a read error, damage met
// while strict, the file changed under it) are QAWRITER_ERROR_READ with
// qareader_next's status kept; the writer's own leave the read status OK.
TEST(Failures, TheReadersFailureIsItsStatusBesideTheWritersOwn) {
    // More records than the reader's first reads take in, so that reading them
    // reads the file again.
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField()};
    contents.names = {"Text"};
    for (int i = 0; i < 3000; ++i) {
        // Sixty equal letters per record, running through a to z. That is 180,000 bytes of text in
        // all, before anything the format adds.
        contents.records.push_back({std::string(60, static_cast<char>('a' + i % 26))});
    }
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    std::vector<uint8_t> cut = bytes;
    // Three bytes short at the very end, so the database still opens, strict or not, and the
    // damage is met while the records are read.
    cut.resize(bytes.size() - 3);
    // Half way is far enough in for the open to be over and early enough that records are still to
    // be read.
    const uint64_t half = bytes.size() / 2;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool strict;
        uint64_t fail_from;  // reads fail from here on
        uint64_t shrink_to;  // once opened, the file ends here (0: it keeps its size)
        int stop_after;      // records before the stop routine says stop; -1: never
        int sink_answer;     // what the output's sink answers
        int status;          // qawriter_write_database's, or else qawriter_finish's
        int read_status;
        const char* message;  // the start of the writer's message
    };
    const Case cases[] = {
        {"read whole", &bytes, false, UINT64_MAX, 0, -1, 0, QAWRITER_OK, QAREADER_OK, ""},
        {"a read fails", &bytes, false, half, 0, -1, 0, QAWRITER_ERROR_READ, QAREADER_ERROR_IO,
         "read error: "},
        {"damage met while strict", &cut, true, UINT64_MAX, 0, -1, 0, QAWRITER_ERROR_READ,
         QAREADER_ERROR_DAMAGED, "damaged: "},
        {"the same damage, not strict", &cut, false, UINT64_MAX, 0, -1, 0, QAWRITER_OK,
         QAREADER_OK, ""},
        {"the file changed while strict", &bytes, true, UINT64_MAX, half, -1, 0,
         QAWRITER_ERROR_READ, QAREADER_ERROR_DAMAGED, "damaged: "},
        {"stopped by the host", &bytes, false, UINT64_MAX, 0, 5, 0, QAWRITER_ERROR_STOPPED,
         QAREADER_OK, "stopped"},
        {"the output fails", &bytes, false, UINT64_MAX, 0, -1, ENOSPC, QAWRITER_ERROR_WRITE,
         QAREADER_OK, "write error: no space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallersFile file;
        file.bytes = c.bytes;
        file.end = c.bytes->size();
        // The size is fixed here at the full length. A case that shrinks the file later moves
        // file.end alone, so the reader goes on expecting bytes that the read function no longer
        // gives.
        const qareader_io io = {&file, &ReadCallersFile, &SeekCallersFile, c.bytes->size()};
        qareader_options reading;
        qareader_options_init(&reading);
        reading.strict = c.strict ? 1 : 0;
        qareader_database* opened = nullptr;
        ASSERT_EQ(qareader_open_io(&io, &reading, &opened, nullptr), QAREADER_OK);
        // Declared before the writer, so it is closed after the writer is freed, which is the
        // order convert.c keeps as well.
        const std::unique_ptr<qareader_database, void (*)(qareader_database*)> database(
            opened, &qareader_close);
        // Set after the open, because the open has to succeed for a failure to turn up during
        // qawriter_write_database.
        file.fail_from = c.fail_from;
        if (c.shrink_to != 0) file.end = c.shrink_to;

        qawriter_options options = OptionsOf(QAWRITER_FORMAT_CSV);
        StopAfter stop{c.stop_after};
        stop.Install(&options);
        Collected collected;
        collected.answer = c.sink_answer;
        const qawriter_sink sink = {&collected, &Collect};
        Writer writer(options, database.get(), {});
        ASSERT_EQ(qawriter_open_sink(writer.get(), &sink), QAWRITER_OK);
        EXPECT_EQ(qawriter_read_status(writer.get()), QAREADER_OK);
        int status =
            qawriter_write_database(writer.get(), database.get(), 0, QAWRITER_ALL_RECORDS);
        // A failing sink may show while records are written or not until the buffer goes out at
        // the end, so the status compared is the first that is not OK.
        if (status == QAWRITER_OK) status = qawriter_finish(writer.get());
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(qawriter_error_status(writer.get()), c.status);
        EXPECT_EQ(qawriter_read_status(writer.get()), c.read_status);
        // rfind with position 0 asks whether the message starts with the given text. For the cases
        // that end well that text is empty and matches whatever the message is.
        EXPECT_EQ(writer.message().rfind(c.message, 0), 0u) << writer.message();
        // Of these cases only the failed read gets here. Damage is left to the prefix check above,
        // since there the writer isn't held to the reader's exact wording.
        if (c.read_status != QAREADER_OK && c.read_status != QAREADER_ERROR_DAMAGED) {
            // The reader's own words.
            EXPECT_EQ(writer.message(), qareader_error_message(database.get()));
        }
    }
    EXPECT_EQ(qawriter_read_status(nullptr), QAREADER_ERROR_ARGUMENT);
}

TEST(AtomicFile, TheTargetChangesOnlyWhenTheWriterFinishes) {
    // Stopped after a record, or freed without finishing: the earlier file
    // stays and no temporary file is left; finished: the new file, alone.
    struct Case {
        const char* what;
        int format;
        int stop_after;  // records before the stop routine says stop; -1: never
        bool finish;
        bool replaced;
    };
    // The stopped and the unfinished cases end without qawriter_finish. They cover both a failed
    // writer and one in good order that is just given up.
    const Case cases[] = {
        {"CSV, stopped", QAWRITER_FORMAT_CSV, 1, false, false},
        {"SQLite, stopped", QAWRITER_FORMAT_SQLITE, 1, false, false},
        {"a workbook, stopped", QAWRITER_FORMAT_XLSX, 2, false, false},
        {"JSON, freed unfinished", QAWRITER_FORMAT_JSON, -1, false, false},
        {"SQLite, freed unfinished", QAWRITER_FORMAT_SQLITE, -1, false, false},
        {"JSON lines, finished", QAWRITER_FORMAT_JSON_LINES, -1, true, true},
        {"a workbook, finished", QAWRITER_FORMAT_XLSX, -1, true, true},
    };
    for (const Case& c : cases) {
        // A build may lack some formats, as one with the text writers alone does, so such a case
        // is passed over and not failed.
        if (qawriter_format_available(c.format) == 0) continue;
        SCOPED_TRACE(c.what);
        Scratch scratch;
        scratch.Write("out", "earlier\n");
        Database database(ThreeRecords());
        qawriter_options options = OptionsOf(c.format, QAWRITER_VALUES_TYPED);
        // The target exists already, so without this the open would end in QAWRITER_ERROR_EXISTS.
        options.replace = 1;
        StopAfter stop{c.stop_after};
        stop.Install(&options);
        Writer writer(options, database.get(), {});
        ASSERT_EQ(qawriter_open_path(writer.get(), scratch.Path("out").c_str()), QAWRITER_OK)
            << writer.message();
        const int written = qawriter_write_database(writer.get(), database.get(), 0,
                                                    QAWRITER_ALL_RECORDS);
        EXPECT_EQ(written, c.stop_after >= 0 ? QAWRITER_ERROR_STOPPED : QAWRITER_OK);
        // The stop routine is asked before each record, so its limit is also the number written: 1
        // for CSV and SQLite, 2 for the workbook, and all 3 when it doesn't stop.
        EXPECT_EQ(qawriter_records_written(writer.get()),
                  c.stop_after >= 0 ? static_cast<uint64_t>(c.stop_after) : 3u);
        // A temporary file beside the target while the writer works.
        EXPECT_EQ(scratch.Files().size(), 2u);
        // Just the two cases marked finish take this step, which is the one that puts the new file
        // in the target's place.
        if (c.finish) {
            EXPECT_EQ(qawriter_finish(writer.get()), QAWRITER_OK) << writer.message();
        }
        // Freed here and not at the end of the scope, because an unfinished writer removes its
        // temporary file when it is freed and the listing below must come after that.
        writer.Free();
        EXPECT_EQ(scratch.Files(), std::set<std::string>{"out"});
        EXPECT_EQ(scratch.Read("out") != "earlier\n", c.replaced);
    }
}

// The damage warning comes first and the kept-as-text one second, and the indices used below rely
// on that order.
TEST(Warnings, KeptAsTextAndDamageAreData) {
    // Typed values of a number field that are not numbers ("x1", "=2"), in a
    // database cut inside its last record.
    qabuild::DatabaseSpec contents = ThreeRecords();
    std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    bytes.resize(bytes.size() - 3);
    Database database(bytes, true);
    Collected collected;
    const qawriter_sink sink = {&collected, &Collect};
    Writer writer(OptionsOf(QAWRITER_FORMAT_CSV, QAWRITER_VALUES_TYPED), database.get(), {});
    ASSERT_EQ(qawriter_open_sink(writer.get(), &sink), QAWRITER_OK);
    ASSERT_EQ(qawriter_write_database(writer.get(), database.get(), 0, QAWRITER_ALL_RECORDS),
              QAWRITER_OK);
    ASSERT_EQ(qawriter_finish(writer.get()), QAWRITER_OK);
    ASSERT_EQ(qawriter_warning_count(writer.get()), 2);
    qawriter_warning damage;
    ASSERT_EQ(qawriter_warning_at(writer.get(), 0, &damage), QAWRITER_OK);
    EXPECT_EQ(damage.kind, QAWRITER_WARNING_DAMAGE);
    // For damage, detail is the index under which the reader lists the same damage, so the count,
    // first record and message can be fetched from the reader and compared.
    EXPECT_EQ(damage.count, qareader_damage_count(database.get(), damage.detail));
    EXPECT_EQ(damage.count, 1u);
    EXPECT_EQ(damage.first_record, qareader_damage_first_record(database.get(), damage.detail));
    EXPECT_EQ(std::string(damage.text),
              std::string(qareader_damage_message(database.get(), damage.detail)) +
                  " (1 record affected, the first is record " +
                  std::to_string(damage.first_record) + ")");
    // A host that reads the database without a writer gets the same sentence from this call, word
    // for word.
    char words[256];
    qawriter_damage_text(database.get(), damage.detail, words, sizeof words);
    EXPECT_EQ(std::string(words), damage.text);
    qawriter_warning kept;
    ASSERT_EQ(qawriter_warning_at(writer.get(), 1, &kept), QAWRITER_OK);
    EXPECT_EQ(kept.kind, QAWRITER_WARNING_KEPT_AS_TEXT);
    EXPECT_EQ(kept.column, 1);
    // "x1" in the second record counts in any case. "=2" lies in the record that was cut, so it
    // counts only if it survived, which the output tells: the expected count is 2 if "=2" was
    // written and 1 if not.
    EXPECT_EQ(kept.count, 1u + (collected.bytes.find("=2") != std::string::npos ? 1u : 0u));
    EXPECT_EQ(kept.first_record, 2u);
    // detail is a set of bits here, one for each reason, so several reasons can stand in one
    // warning. A single reason means a single bit.
    EXPECT_EQ(kept.detail, 1 << QAREADER_REASON_NOT_A_NUMBER);
    EXPECT_EQ(std::string(kept.text).rfind("field \"Amount\": ", 0), 0u) << kept.text;
    // Two warnings have the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(qawriter_warning_at(writer.get(), 2, &kept), QAWRITER_ERROR_ARGUMENT);
}

// What a writer of `format` wrote for `records`, through a sink.
std::string Written(int format, int values, const std::vector<qawriter_column>& columns,
                    const std::vector<std::vector<qareader_value_parts>>& records) {
    Collected collected;
    const qawriter_sink sink = {&collected, &Collect};
    Writer writer(OptionsOf(format, values), nullptr, columns);
    EXPECT_EQ(qawriter_open_sink(writer.get(), &sink), QAWRITER_OK);
    for (size_t i = 0; i < records.size(); ++i) {
        // Record numbers start at 1, so the record at index 0 is given as 1.
        EXPECT_EQ(qawriter_write_values(writer.get(), records[i].data(),
                                        static_cast<int>(records[i].size()), i + 1),
                  QAWRITER_OK);
    }
    EXPECT_EQ(qawriter_finish(writer.get()), QAWRITER_OK);
    // Read after qawriter_finish, since until then part of the output may still be in the writer's
    // buffer.
    return collected.bytes;
}

TEST(Writers, TypedValuesInJsonAreNumbersOnlyWhenTheirTextIsOne) {
    // The reader's decimals are JSON numbers; anything else would break the
    // document, so it goes as a string.
    struct Case {
        qareader_value_parts value;
        std::string json;
    };
    // The long decimal goes out digit for digit, which a trip through a double would not allow.
    // "007", ".5", "1." and "-" break JSON's number grammar. "1e5" is within it but is quoted too:
    // what counts as a number here is a sign, digits and a fraction, without an exponent.
    const Case cases[] = {
        {Typed(QAREADER_TYPE_DECIMAL, "-0.5"), "-0.5"},
        {Typed(QAREADER_TYPE_DECIMAL, "12345678901234567890.123456789"),
         "12345678901234567890.123456789"},
        {Typed(QAREADER_TYPE_DECIMAL, "0"), "0"},
        {Typed(QAREADER_TYPE_DECIMAL, "007"), "\"007\""},
        {Typed(QAREADER_TYPE_DECIMAL, ".5"), "\".5\""},
        {Typed(QAREADER_TYPE_DECIMAL, "1."), "\"1.\""},
        {Typed(QAREADER_TYPE_DECIMAL, "-"), "\"-\""},
        {Typed(QAREADER_TYPE_DECIMAL, "1e5"), "\"1e5\""},
        {Typed(QAREADER_TYPE_DATE, "1998-02-05"), "\"1998-02-05\""},
        {Typed(QAREADER_TYPE_KEPT_AS_TEXT, "", "1998/13/01"), "\"1998/13/01\""},
        {Typed(QAREADER_TYPE_NULL, ""), "null"},
    };
    const std::vector<qawriter_column> columns = {{"v", "v", 0, QAREADER_KIND_NUMBER, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The inner braces make one record of one value, so the expected text is a single line.
        EXPECT_EQ(Written(QAWRITER_FORMAT_JSON_LINES, QAWRITER_VALUES_TYPED, columns, {{c.value}}),
                  "{\"v\":" + c.json + "}\n");
        // Display values are always the display text.
        EXPECT_EQ(Written(QAWRITER_FORMAT_JSON_LINES, QAWRITER_VALUES_DISPLAY, columns, {{c.value}}),
                  c.value.type == QAREADER_TYPE_NULL
                      ? "{\"v\":null}\n"
                      : "{\"v\":\"" + std::string(c.value.display, c.value.display_length) + "\"}\n");
    }
}

// The SQL a writer of statements for `dialect` wrote for `records`, each
// first read for the plan (as a host reads them twice).
std::string SqlWritten(int dialect, const std::vector<qawriter_column>& columns,
                       const std::vector<std::vector<qareader_value_parts>>& records) {
    // Declared before the writer, as the sink points to it and it has to outlive the writer.
    Collected collected;
    const qawriter_sink sink = {&collected, &Collect};
    qawriter_options options = OptionsOf(QAWRITER_FORMAT_SQL, QAWRITER_VALUES_TYPED);
    options.dialect = dialect;
    options.table_name = "t";
    // The SQLite dialect can name its column types without seeing the values; PostgreSQL and MySQL
    // need the first reading. Planning is done below for every dialect all the same and has to
    // succeed.
    EXPECT_EQ(qawriter_options_need_plan(&options), dialect == QAWRITER_DIALECT_SQLITE ? 0 : 1);
    Writer writer(options, nullptr, columns);
    EXPECT_EQ(qawriter_open_sink(writer.get(), &sink), QAWRITER_OK);
    for (const auto& record : records) {
        EXPECT_EQ(qawriter_plan_record(writer.get(), record.data(), nullptr, 0,
                                       static_cast<int>(record.size())),
                  QAWRITER_OK);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(qawriter_write_values(writer.get(), records[i].data(),
                                        static_cast<int>(records[i].size()), i + 1),
                  QAWRITER_OK);
    }
    // The plan is read before the first record is written, never after.
    EXPECT_EQ(qawriter_plan_record(writer.get(), records[0].data(), nullptr, 0, 1),
              QAWRITER_ERROR_ARGUMENT);
    EXPECT_EQ(qawriter_finish(writer.get()), QAWRITER_OK);
    return collected.bytes;
}

// Each list of values is planned and written as one column, and the type is looked for in the
// CREATE TABLE statement.
TEST(Writers, SqlColumnsAreTypedByEveryValueTheFirstReadingSaw) {
    // The widest value decides a NUMERIC's precision and scale; a whole part of
    // none ("0.50") counts no digit; one value past 64 bits or kept as text
    // changes the column's type.
    struct Case {
        std::vector<const char*> values;  // typed decimals; "" a value kept as text
        const char* postgresql;
        const char* mysql;
    };
    // Whole digits and decimals are each taken at their widest and added: "1234.5" has 4 whole
    // digits and "-0.125" has 3 decimals, so NUMERIC(7,3). "1.5" beside 31 decimals gives (32,31),
    // which is past MySQL's limit of 30 decimals, hence LONGTEXT. The lowest 64-bit integer
    // already leaves BIGINT for 19 digits.
    const Case cases[] = {
        {{"1", "-9223372036854775807", "12"}, "BIGINT", "BIGINT"},
        {{"1", "9223372036854775808"}, "NUMERIC(19,0)", "DECIMAL(19,0)"},
        {{"-9223372036854775808"}, "NUMERIC(19,0)", "DECIMAL(19,0)"},
        {{"0.50", "0.25"}, "NUMERIC(2,2)", "DECIMAL(2,2)"},
        {{"1234.5", "-0.125"}, "NUMERIC(7,3)", "DECIMAL(7,3)"},
        {{"1.5", "0.0000000000000000000000000000001"}, "NUMERIC(32,31)", "LONGTEXT"},
        {{"1", ""}, "TEXT", "LONGTEXT"},
    };
    const std::vector<qawriter_column> columns = {{"n", "n", 0, QAREADER_KIND_NUMBER, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.postgresql);
        std::vector<std::vector<qareader_value_parts>> records;
        for (const char* value : c.values) {
            // An empty string in the table stands for a value kept as text, whose display is then
            // "12a".
            records.push_back({*value == '\0' ? Typed(QAREADER_TYPE_KEPT_AS_TEXT, "", "12a")
                                              : Typed(QAREADER_TYPE_DECIMAL, value)});
        }
        const std::string postgresql = SqlWritten(QAWRITER_DIALECT_POSTGRESQL, columns, records);
        // The search takes in the line break and the closing bracket after the type, so a longer
        // type that merely starts the same way doesn't match.
        EXPECT_NE(postgresql.find("CREATE TABLE \"t\" (\n  \"n\" " + std::string(c.postgresql) +
                                  "\n);"),
                  std::string::npos)
            << postgresql;
        const std::string mysql = SqlWritten(QAWRITER_DIALECT_MYSQL, columns, records);
        EXPECT_NE(mysql.find("`n` " + std::string(c.mysql) + "\n)"), std::string::npos) << mysql;
    }
}

// Writes each value to a database of its own, then compares three things: the warnings, the
// binding qawriter_sqlite_value_of reports, and what SQLite says it stored.
TEST(Writers, SqliteBindsEachNumberAsTheTypeThatHoldsItExactly) {
    // Integers fit in 64 bits; doubles keep 15 significant digits; anything
    // longer keeps its exact text in a BLOB (a REAL column would round text).
    struct Case {
        int kind;
        int decimals;
        qareader_value_parts value;
        std::string type;  // typeof() of what was stored
        std::string text;  // CAST(... AS TEXT) of it
    };
    // Significant digits decide, not length: "999999999999999" has 15 and is a real,
    // "12345678.12345678" has 16 and is a blob, and "0.000000000000001" has 1 and is a real. Of
    // the texts kept in a money column, "1e5" goes as a blob because SQLite would turn it into the
    // number 100000.0, while "$1,,234.00" can't be read as a number and stays text.
    const Case cases[] = {
        {QAREADER_KIND_NUMBER, 0, Typed(QAREADER_TYPE_DECIMAL, "9223372036854775807"), "integer",
         "9223372036854775807"},
        {QAREADER_KIND_NUMBER, 0, Typed(QAREADER_TYPE_DECIMAL, "-9223372036854775808"), "integer",
         "-9223372036854775808"},
        {QAREADER_KIND_NUMBER, 0, Typed(QAREADER_TYPE_DECIMAL, "9223372036854775808"), "blob",
         "9223372036854775808"},
        {QAREADER_KIND_NUMBER, 0, Typed(QAREADER_TYPE_DECIMAL, "0.5"), "real", "0.5"},
        {QAREADER_KIND_NUMBER, 2, Typed(QAREADER_TYPE_DECIMAL, "999999999999999"), "real",
         "999999999999999.0"},
        {QAREADER_KIND_NUMBER, 2, Typed(QAREADER_TYPE_DECIMAL, "1234567890123456"), "blob",
         "1234567890123456"},
        {QAREADER_KIND_NUMBER, QAREADER_DECIMALS_AS_STORED,
         Typed(QAREADER_TYPE_DECIMAL, "0.000000000000001"), "real", "1.0e-15"},
        {QAREADER_KIND_NUMBER, QAREADER_DECIMALS_AS_STORED,
         Typed(QAREADER_TYPE_DECIMAL, "12345678.12345678"), "blob", "12345678.12345678"},
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_DECIMAL, "1260"), "real", "1260.0"},
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_DECIMAL, "-0.10"), "real", "-0.1"},
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_KEPT_AS_TEXT, "", "$1,,234.00"), "text",
         "$1,,234.00"},
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_KEPT_AS_TEXT, "", "1e5"), "blob", "1e5"},
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_NULL, ""), "null", ""},
        {QAREADER_KIND_DATE, 0, Typed(QAREADER_TYPE_DATE, "1998-02-05"), "text", "1998-02-05"},
        {QAREADER_KIND_TEXT, 0, Typed(QAREADER_TYPE_TEXT, "", ""), "text", ""},
    };
    // One directory serves all cases, so from the second case on out.db already exists, which is
    // why replace is set below.
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.text);
        const std::string path = scratch.Path("out.db");
        qawriter_options options = OptionsOf(QAWRITER_FORMAT_SQLITE, QAWRITER_VALUES_TYPED);
        options.table_name = "t";
        options.replace = 1;
        Writer writer(options, nullptr, {{"v", "v", 0, c.kind, c.decimals, 0, 0}});
        ASSERT_EQ(qawriter_open_path(writer.get(), path.c_str()), QAWRITER_OK) << writer.message();
        ASSERT_EQ(qawriter_write_values(writer.get(), &c.value, 1, 1), QAWRITER_OK);
        ASSERT_EQ(qawriter_finish(writer.get()), QAWRITER_OK) << writer.message();
        // A number kept as its text is said, as data and in words, after a
        // value kept as text.
        const bool inexact = c.type == "blob" && c.value.type == QAREADER_TYPE_DECIMAL;
        const bool kept = c.value.type == QAREADER_TYPE_KEPT_AS_TEXT;
        // No case is both, so there is at most one warning and index 0 is the right one to read
        // below.
        ASSERT_EQ(qawriter_warning_count(writer.get()), (inexact ? 1 : 0) + (kept ? 1 : 0));
        if (inexact) {
            qawriter_warning warning;
            ASSERT_EQ(qawriter_warning_at(writer.get(), 0, &warning), QAWRITER_OK);
            EXPECT_EQ(warning.kind, QAWRITER_WARNING_INEXACT_NUMBERS);
            EXPECT_EQ(warning.count, 1u);
            char text[256];
            // Asks for the same sentence by kind, column name and count, as a host without a
            // writer would, and expects it to equal the writer's.
            qawriter_warning_text(QAWRITER_WARNING_INEXACT_NUMBERS, "v", 1, text, sizeof text);
            EXPECT_EQ(std::string(warning.text), text);
        }
        // What the extension and the SQL dump are given is what the export bound.
        qawriter_sqlite_value bound;
        ASSERT_EQ(qawriter_sqlite_value_of(&c.value, c.kind, c.decimals, QAWRITER_VALUES_TYPED,
                                           &bound),
                  QAWRITER_OK);
        // In the order of the storage codes, which serve as the index. The names are spelled as
        // SQLite's typeof() gives them, so they compare directly with the type in the table.
        static const char* const kStorage[] = {"null", "integer", "real", "text", "blob"};
        // A whole number bound as an integer, which a REAL column stores as a real.
        EXPECT_EQ(kStorage[bound.storage],
                  c.type == "real" && c.value.integer == 1 ? "integer" : c.type);

        sqlite3* database = nullptr;
        // Opened after qawriter_finish, when the file stands under its own name, and read-only so
        // that the check can't change it.
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        // typeof(v) shows the storage class. The cast makes a blob's bytes and a real readable as
        // text: the amount "1260" in a money column comes back as "1260.0".
        ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT typeof(v), CAST(v AS TEXT) FROM t", -1,
                                     &query, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        // SQL NULL comes back as a null pointer and is given as "". An empty text gives "" too;
        // the two are told apart by typeof in the first column.
        const auto column_text = [&](int column) {
            const unsigned char* text = sqlite3_column_text(query, column);
            return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "";
        };
        EXPECT_EQ(column_text(0), c.type);
        EXPECT_EQ(column_text(1), c.text);
        // The statement goes first: sqlite3_close won't close a connection that still has one.
        sqlite3_finalize(query);
        sqlite3_close(database);
    }
}

TEST(DisplaySettings, ExamplesAreWhatTheDatabaseShows) {
    // Every date and time format, and the amount 1234.5 in money and numbers
    // under several settings: the example the field table gives each field is
    // what the reader shows for the stored example value.
    struct Case {
        uint8_t date_format;
        uint8_t time_format;
        uint8_t currency;
        uint8_t placement;
        uint8_t blank;
        uint8_t stored_money_decimals;
        uint8_t convention;
    };
    std::vector<Case> cases;
    // Twenty-six date codes, with the time codes 0 to 4 taken in turn by the remainder: date code
    // 7 goes with time code 2. The money settings stay the same throughout.
    for (uint8_t code = 0; code <= 25; ++code) {
        cases.push_back({code, static_cast<uint8_t>(code % 5), '$', 1, 0, 3, 1});
    }
    cases.push_back({1, 1, 0x9E, 2, 1, 1, 2});  // pesetas after with a blank, a decimal comma
    cases.push_back({1, 3, 0x9C, 1, 0, 4, 1});  // pounds before, three decimals
    cases.push_back({1, 0, 'F', 3, 1, 2, 2});   // no placement: no symbol
    cases.push_back({1, 0, 0, 1, 1, 3, 1});     // no symbol character: no symbol and no blank
    // The order fixes the field numbers used below: field 0 is the date, and the names and the
    // values of the record follow the same order.
    const std::vector<qabuild::Descriptor> fields = {
        qabuild::NumericField(qabuild::kSubtypeDate),
        qabuild::NumericField(qabuild::kSubtypeTime),
        qabuild::NumericField(qabuild::kSubtypeMoney),
        qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
        qabuild::NumericField(qabuild::kSubtypeFreeDecimals),
        qabuild::NumericField(qabuild::kSubtypeNoDecimals),
        qabuild::NumericField(qabuild::DecimalsSubtype(2, false)),
        qabuild::NumericField(qabuild::DecimalsSubtype(3, true)),
    };
    constexpr int kExampleCell = 8;
    // Ties the number 8 to the heading "example", so the test stops here if the table's cells are
    // ever rearranged.
    ASSERT_EQ(std::string(qawriter_field_table_heading(kExampleCell, nullptr)), "example");
    for (const Case& c : cases) {
        qabuild::DatabaseSpec contents;
        contents.fields = fields;
        contents.names = {"D", "T", "M", "G", "F", "N", "P", "Q"};
        contents.settings.date_format = c.date_format;
        contents.settings.time_format = c.time_format;
        contents.settings.currency_char = c.currency;
        contents.settings.currency_placement = c.placement;
        contents.settings.currency_space = c.blank;
        contents.settings.stored_money_decimals = c.stored_money_decimals;
        contents.settings.decimal_convention = c.convention;
        contents.records = {
            {"1998/02/05", "13:05", "1234.5", "1234.5", "1234.5", "1234.5", "1234.5", "1234.5"}};
        Database database(contents);
        ASSERT_NE(database.get(), nullptr);
        // Moves to the single record; the values shown below are those of the current record.
        ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
        qawriter_display display;
        qawriter_display_of(database.get(), &display);
        ASSERT_EQ(display.known, 1);
        for (int field = 0; field < static_cast<int>(fields.size()); ++field) {
            SCOPED_TRACE("date format " + std::to_string(c.date_format) + ", time format " +
                         std::to_string(c.time_format) + ", currency byte " +
                         std::to_string(c.currency) + ", field " + contents.names[field]);
            qawriter_column column;
            ASSERT_EQ(qawriter_column_of(database.get(), field, &column), QAWRITER_OK);
            const char* cells[QAWRITER_FIELD_TABLE_WIDTH];
            char buffer[1024];
            // The return value is the room the row needs, so a result no larger than the buffer
            // means that no cell was cut short.
            ASSERT_LE(qawriter_field_table_row(&display, &column, "TEXT", cells, buffer,
                                               sizeof buffer),
                      sizeof buffer);
            ASSERT_NE(cells[kExampleCell], nullptr);
            EXPECT_EQ(std::string(cells[kExampleCell]),
                      qareader_value_display(database.get(), field, nullptr));
        }
        // True for the 26 cases made in the loop and for none of the four added after it, so each
        // date format is checked once. The wording in words must begin with the date as the reader
        // shows it in field 0.
        if (c.placement == 1 && c.currency == '$') {
            char words[128];
            qawriter_display_text(&display, QAWRITER_DISPLAY_DATE_WORDS, words, sizeof words);
            EXPECT_EQ(std::string(words).rfind(qareader_value_display(database.get(), 0, nullptr),
                                               0),
                      0u);
        }
    }
    // A host's own settings may hold codes no database does: a negative code has
    // no example (it once read before the table of examples), a code past the
    // named ones shows as the last.
    struct Odd {
        int date_format;
        int item;
        const char* text;
    };
    // Minus one and minus thirty both give an empty text. Code 300 shows the date of the last
    // named format, and the words give both numbers.
    const Odd odd_cases[] = {
        {-1, QAWRITER_DISPLAY_DATE_EXAMPLE, ""},
        {-30, QAWRITER_DISPLAY_DATE_WORDS, ""},
        {300, QAWRITER_DISPLAY_DATE_EXAMPLE, "02-05-1998"},
        {300, QAWRITER_DISPLAY_DATE_WORDS, "02-05-1998 (format 300, shown as format 16)"},
    };
    for (const Odd& c : odd_cases) {
        // Filled by hand and not from a database, since these codes come from a host. The rest is
        // zero, but the symbol is set to an empty string so that it isn't a null pointer.
        qawriter_display display{};
        display.known = 1;
        display.date_format = c.date_format;
        display.currency_symbol = "";
        char words[128];
        EXPECT_EQ(qawriter_display_text(&display, c.item, words, sizeof words), std::strlen(c.text))
            << c.date_format;
        EXPECT_EQ(std::string(words), c.text);
    }
}

TEST(Texts, JsonStringsInEachFormAndTextsThatDoNotFit) {
    // The writers' values, their keys and listings, and a journal's paths.
    struct Case {
        std::string text;
        int flags;
        std::string json;
    };
    const Case cases[] = {
        {"a\"b\\c", 0, "\"a\\\"b\\\\c\""},
        {"\n\t\x01", 0, "\"\\u000a\\u0009\\u0001\""},
        {"\n\t\x01", QAWRITER_JSON_SHORT_ESCAPES, "\"\\n\\t\\u0001\""},
        {"\x7F\xC3\xA9", 0, "\"\x7F\xC3\xA9\""},
        {"\x7F\xC3\xA9", QAWRITER_JSON_ESCAPE_DELETE, "\"\\u007f\xC3\xA9\""},
        {"\xFF\xC3\xA9\xE2\x82", QAWRITER_JSON_BYTES_AS_SURROGATES,
         "\"\\udcff\xC3\xA9\\udce2\\udc82\""},
        {"\xFF", 0, "\"\xFF\""},
    };
    for (const Case& c : cases) {
        char json[64];
        // The length returned leaves out the ending NUL, so it equals the size of the expected
        // string.
        EXPECT_EQ(qawriter_json_string(c.text.data(), c.text.size(), c.flags, json, sizeof json),
                  c.json.size());
        EXPECT_EQ(std::string(json), c.json);
    }
    // Too small a buffer: a NUL-ended start, and the length to ask for.
    char small[4];
    // The escape byte becomes a visible sign of three bytes and "[2J" adds three more, so 6 is the
    // full length. Four bytes of room hold that sign and the NUL.
    EXPECT_EQ(qawriter_printable("\x1B[2J", 4, small, sizeof small), 6u);  // ␛[2J
    EXPECT_EQ(std::string(small), "\xE2\x90\x9B");
    // Without a database there is no damage to describe: the length is 0, and the buffer is still
    // ended, so the text left by the call above is gone.
    EXPECT_EQ(qawriter_damage_text(nullptr, 1, small, sizeof small), 0u);
    EXPECT_EQ(std::string(small), "");
}

// The counts of warnings and of qadump's messages, in one wording.
TEST(Texts, CountsAreGroupedByThreesWithTheirNoun) {
    struct Case {
        uint64_t count;
        const char* singular;
        const char* plural;
        const char* text;
    };
    // Only a count of 1 takes the singular, and 0 takes the plural. Without nouns the number
    // stands alone, with no blank after it. The largest 64-bit count needs the most separators.
    const Case cases[] = {
        {0, "record", "records", "0 records"},
        {1, "record", "records", "1 record"},
        {999, "record", "records", "999 records"},
        {1000, "value", "values", "1,000 values"},
        {1234567, "value", "values", "1,234,567 values"},
        {1, nullptr, nullptr, "1"},
        {123456, nullptr, nullptr, "123,456"},
        {UINT64_MAX, nullptr, nullptr, "18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) {
        char text[64];
        EXPECT_EQ(qawriter_count_text(c.count, c.singular, c.plural, text, sizeof text),
                  std::strlen(c.text));
        EXPECT_EQ(std::string(text), c.text);
    }
    char small[4];
    // "12,345 files" is 12 characters long. The buffer keeps the first three and a NUL, so the cut
    // may fall right after a separator.
    EXPECT_EQ(qawriter_count_text(12345, "file", "files", small, sizeof small), 12u);
    EXPECT_EQ(std::string(small), "12,");
}

TEST(Texts, Utf8IsDecodedStrictlyAndEncodedBack) {
    struct Case {
        std::string bytes;
        int length;
        uint32_t code;
    };
    // A length of 0 means refused. ED A0 80 would be a surrogate (U+D800), E2 82 lacks its last
    // byte, 80 is a continuation byte with nothing before it, and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"A", 1, 0x41},           {"\xC3\xA9", 2, 0xE9},    {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},                   {"\xC0\xAF", 0, 0},  // overlong
        {"\xED\xA0\x80", 0, 0},   {"\xE2\x82", 0, 0},       {"\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(qawriter_utf8_decode(c.bytes.data(), c.bytes.size(), &code), c.length);
        // A refused sequence has no code to compare or to encode back.
        if (c.length == 0) continue;
        EXPECT_EQ(code, c.code);
        char encoded[4];
        ASSERT_EQ(qawriter_utf8_encode(code, encoded), c.length);
        // The encoder fills in bytes without an ending NUL, so the string is built from the
        // length. E2 82 AC decodes to 0x20AC and has to come back as the same three bytes.
        EXPECT_EQ(std::string(encoded, static_cast<size_t>(c.length)), c.bytes);
    }
}

}  // namespace
