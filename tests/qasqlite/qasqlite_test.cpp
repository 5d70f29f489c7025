// qasqlite_test.cpp -- the virtual table judged by SQLite against qadump's export
//
// Every sample, in both modes, holds the same columns, declared types and
// values (quote() shows each value's SQLite type) as the table that
// `qadump -f sqlite` writes; rowids, their ranges, LIMIT and OFFSET select
// the same records from a database of several thousand records; damage is a
// warning in SQLite's log, or with strict=1 the query's error; writes and
// bad arguments are refused in words.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Creates qa virtual tables in an in-memory SQLite connection and compares their answers, as text,
// with those from the table qadump exports out of the same database, attached as x. The databases
// are samples, or are made from descriptions by the fixture tool in a Scratch directory. Query
// turns rows or a failure into one string, so a single comparison judges both. SQLite's log is set
// up in main before the first connection and is shared by the whole process: Log gathers its
// warnings in LogLines, and the damage test clears them before it counts.
std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

// Only the code SQLITE_WARNING is kept; other messages, such as those for queries that fail on
// purpose, would upset the counts. The text is copied into a string, since SQLite's buffer does
// not outlast the call.
void Log(void*, int code, const char* message) {
    if (code == SQLITE_WARNING) LogLines().push_back(message);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A new directory for each object, removed with its contents at the end. Tests declare it before
// their Connection, so it is destroyed after it, when SQLite has closed the files inside.
class Scratch {
public:
    Scratch() {
        // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qasqlite-XXXXXX";
        directory_ = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(directory_); }
    fs::path operator/(const std::string& name) const { return directory_ / name; }

private:
    fs::path directory_;
};

void RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    // WIFEXITED comes first because the exit status means something only if the command was not
    // ended by a signal. A failed ASSERT leaves just this function, and the test that called it
    // goes on.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

class Connection {
public:
    Connection() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite keeps extension loading off by default, so it must be allowed before the next
        // call.
        sqlite3_enable_load_extension(db_, 1);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_load_extension(db_, QASQLITE_PATH, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // The message is allocated by SQLite and must go back through its own free, which accepts
        // null when there was no error.
        sqlite3_free(error);
    }
    // Queries run through sqlite3_exec, which finalizes its statements, so none is left open to
    // hold up the close.
    ~Connection() { sqlite3_close(db_); }

    // Runs `sql`; the rows as "a|b" lines, or "error: ..." for a failure.
    std::string Query(const std::string& sql) {
        std::string rows;
        char* error = nullptr;
        // The lambda captures nothing, so it can be passed as a C function pointer; the string to
        // fill comes in through the void pointer instead.
        auto add = [](void* out, int count, char** values, char**) {
            std::string& text = *static_cast<std::string*>(out);
            // SQL nulls arrive as null pointers and are shown as NULL, which looks the same as a
            // text "NULL". Where types matter, Quote is used.
            for (int i = 0; i < count; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            text += "\n";
            // Any value but 0 would make SQLite abort the query.
            return 0;
        };
        if (sqlite3_exec(db_, sql.c_str(), add, &rows, &error) != SQLITE_OK) {
            // Rows gathered before the failure are dropped, so a query that breaks off half way
            // shows just its error. A statement without rows gives "", which is how the tests see
            // that a CREATE or ATTACH worked.
            rows = std::string("error: ") + (error ? error : "");
        }
        sqlite3_free(error);
        return rows;
    }

    // Every value of `table` in `schema`, in rowid order, each with its SQLite type.
    std::string Quote(const std::string& schema, const std::string& table) {
        // The column names are asked from the table itself, so the same code serves the virtual
        // table and the export without a list of columns.
        std::string columns;
        const std::string names =
            Query("SELECT name FROM " + schema + ".pragma_table_info('" + table + "')");
        // Each name ends with a newline, also the last, so `at` reaches the size exactly when all
        // are read. A name may not hold a newline itself.
        for (size_t at = 0; at < names.size();) {
            const size_t end = names.find('\n', at);
            std::string name = names.substr(at, end - at);
            std::string escaped;
            // Inside a quoted SQL name a quote mark is doubled: the name a"b becomes "a""b".
            for (char c : name) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
            columns += ", quote(\"" + escaped + "\")";
            at = end + 1;
        }
        // The rowid comes first in each row, so a difference in numbering shows as well as one in
        // values.
        return Query("SELECT rowid" + columns + " FROM " + schema + "." + table + " ORDER BY rowid");
    }

private:
    sqlite3* db_ = nullptr;
};

TEST(VirtualTable, HoldsWhatTheExportHolds) {
    Scratch scratch;
    // The samples, and the fixtures of qadump's own tests.
    std::vector<fs::path> databases;
    for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) {
        if (entry.path().extension() == ".dtf") databases.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(FIXTURES_DIR)) {
        // Each fixture description is turned into a database of its own in the scratch directory,
        // named after its stem.
        const fs::path database = scratch / (entry.path().stem().string() + ".dtf");
        RunCommand(std::string(MAKE_FIXTURE_PATH) + " " + entry.path().string() + " " +
                   database.string());
        databases.push_back(database);
    }
    // An empty or wrong directory would leave the loop below with nothing to compare, and the test
    // would pass without this.
    ASSERT_GT(databases.size(), 10u);
    for (const fs::path& database : databases) {
        for (const std::string values : {"typed", "display"}) {
            SCOPED_TRACE(database.filename().string() + " " + values);
            // The name depends only on the mode, so each database writes over the export of the
            // one before it, which is why the command has --force.
            const fs::path exported = scratch / ("export-" + values + ".db");
            RunCommand(std::string(QADUMP_PATH) + " -q --force --values " + values +
                " -f sqlite --table t -o " + exported.string() + " " + database.string());
            // A connection for each pair, so the attached export is closed before the next run
            // replaces it, and the names v and x are free again.
            Connection connection;
            ASSERT_EQ(connection.Query("ATTACH " + Quoted(exported) + " AS x"), "");
            ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE v USING qa(" + Quoted(database) +
                                       ", values=" + values + ")"),
                      "");
            // Names and declared types are compared before the values, because Quote takes its
            // columns from the table it reads.
            EXPECT_EQ(connection.Query("SELECT name, type FROM pragma_table_info('v')"),
                      connection.Query("SELECT name, type FROM x.pragma_table_info('t')"));
            const std::string rows = connection.Quote("main", "v");
            EXPECT_EQ(rows, connection.Quote("x", "t"));
            // Two empty results would be equal too; this asks for at least some content.
            EXPECT_GT(rows.size(), 3u);
        }
    }
}

// Numbers at the edges of what SQLite holds exactly: 64-bit integers at and
// past their limits, 15 and 16 significant digits, negative zeros, in an
// INTEGER column and in REAL ones.
TEST(VirtualTable, NumbersAtTheEdgesHoldWhatTheExportHolds) {
    Scratch scratch;
    const fs::path description = scratch / "edges.txt";
    std::ofstream out(description);
    // Each number below goes into all three columns of its record, so it is met as a whole number,
    // a free one and money.
    out << "field number0 Whole\nfield number Free\nfield money Money\n";
    for (const char* value :
         {"9223372036854775807", "-9223372036854775808", "9223372036854775808",
          "-9223372036854775809", "18446744073709551616", "999999999999999", "9999999999999999",
          "9007199254740993", "-0", "-0.00", "0.1", "12345678901234.5", "123456789012345.6",
          "0.000000000000001", "00000000000000000000012", "1234."}) {
        out << "record " << value << "|" << value << "|" << value << "\n";
    }
    // The file must be complete on disk before the fixture tool, a separate process, reads it.
    out.close();
    const fs::path database = scratch / "edges.dtf";
    RunCommand(std::string(MAKE_FIXTURE_PATH) + " " + description.string() + " " +
               database.string());
    const fs::path exported = scratch / "edges.db";
    RunCommand(std::string(QADUMP_PATH) + " -q --values typed -f sqlite --table t -o " +
               exported.string() + " " + database.string());
    Connection connection;
    ASSERT_EQ(connection.Query("ATTACH " + Quoted(exported) + " AS x"), "");
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE v USING qa(" + Quoted(database) + ")"), "");
    const std::string rows = connection.Quote("main", "v");
    EXPECT_EQ(rows, connection.Quote("x", "t"));
    // Each kind of SQLite value is met: integers, reals and exact texts in a BLOB.
    EXPECT_NE(rows.find("|9223372036854775807|"), std::string::npos) << rows;
    // The number 9223372036854775808 is one past the largest 64-bit integer, and a REAL would
    // round it, so its digits come back as a BLOB.
    EXPECT_NE(rows.find("X'39323233333732303336383534373735383038'"), std::string::npos) << rows;
    EXPECT_NE(rows.find("|0.1|"), std::string::npos) << rows;
}

TEST(VirtualTable, RowidsLimitsAndOffsetsSelectTheExportsRecords) {
    Scratch scratch;
    const fs::path description = scratch / "many.txt";
    // The stream is a temporary and closes at the end of this statement, before the tool runs. The
    // # in the repeated record becomes its number, so record 3999 holds r3999 and 3999.
    std::ofstream(description) << "field text N\nfield number V\nrepeat 5000 r#|#\n";
    const fs::path database = scratch / "many.dtf";
    RunCommand(std::string(MAKE_FIXTURE_PATH) + " " + description.string() + " " + database.string());
    const fs::path exported = scratch / "many.db";
    RunCommand(std::string(QADUMP_PATH) + " -q --values typed -f sqlite --table t -o " +
        exported.string() + " " + database.string());
    Connection connection;
    ASSERT_EQ(connection.Query("ATTACH " + Quoted(exported) + " AS x"), "");
    // Rowids run from 1 to 5000, so 0, 5001 and -3 find nothing, nor does 2.5, while '17' is
    // converted and finds a record. Bounds may be fractions: > 1023.5 and <= 1026.9 selects 1024
    // to 1026. LIMIT -1 means no limit, so OFFSET 4998 leaves two records. An offset counts only
    // rows that pass every condition: with V > 3000, LIMIT 2 OFFSET 3 gives 3004 and 3005, so
    // records may not be skipped before V is tested.
    const char* tails[] = {
        "WHERE rowid = 1",
        "WHERE rowid = 4321",
        "WHERE rowid = 0",
        "WHERE rowid = 5001",
        "WHERE rowid = 2.5",
        "WHERE rowid = '17'",
        "WHERE rowid = 'x'",
        "WHERE rowid = -3",
        "WHERE rowid BETWEEN 1020 AND 1030",
        "WHERE rowid > 4990",
        "WHERE rowid < 3",
        "WHERE rowid >= 2047 AND rowid < 2050",
        "WHERE rowid > 1023.5 AND rowid <= 1026.9",
        "WHERE rowid IN (3, 3000, 1025)",
        "WHERE rowid = 7 OR rowid = 4000",
        "LIMIT 3 OFFSET 2048",
        "LIMIT 0",
        "LIMIT -1 OFFSET 4998",
        "LIMIT 2 OFFSET 9999",
        "WHERE rowid > 10 LIMIT 2 OFFSET 3",
        "WHERE rowid > 10 AND V > 3000 LIMIT 2 OFFSET 3",
        "WHERE N = 'r3999'",
        "ORDER BY rowid DESC LIMIT 2 OFFSET 1",
        "ORDER BY rowid LIMIT 2 OFFSET 1030",
        "ORDER BY V DESC LIMIT 2 OFFSET 5",
    };
    // Every column, some, none: only the values of the columns a query uses
    // are made, and the records before the first wanted are passed over.
    const char* selections[] = {"rowid, *", "N", "V, rowid", "rowid", "count(*)", "sum(V), max(N)"};
    // Each selection has its own table, so its first pass does not profit from positions kept
    // while another selection was read.
    for (size_t table = 0; table < std::size(selections); ++table) {
        const std::string name = "v" + std::to_string(table);
        ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE " + name + " USING qa(" +
                                   Quoted(database) + ")"),
                  "");
        // Twice: the first time on a new table, the second from the positions the first kept.
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* tail : tails) {
                const std::string query = std::string("SELECT ") + selections[table] + " FROM ";
                SCOPED_TRACE(query + tail);
                const std::string ours = connection.Query(query + name + " " + tail);
                EXPECT_EQ(ours, connection.Query(query + "x.t " + tail));
                // If both queries failed with the same words they would compare equal, so an error
                // is ruled out separately.
                EXPECT_EQ(ours.rfind("error", 0), std::string::npos) << ours;
            }
        }
    }
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE v USING qa(" + Quoted(database) + ")"), "");
    EXPECT_EQ(connection.Query("SELECT count(*) FROM (SELECT N FROM v LIMIT 3 OFFSET 4000)"), "3\n");
    // The values 1 to 5000 add up to 5000 * 5001 / 2 = 12502500; the ".0" shows that the column
    // holds reals.
    EXPECT_EQ(connection.Query("SELECT count(*), sum(V) FROM v"), "5000|12502500.0\n");
    // A join reads the table through two cursors at once.
    EXPECT_EQ(connection.Query("SELECT count(*) FROM v AS a JOIN v AS b ON b.rowid = a.rowid + 1"),
              "4999\n");
}

TEST(VirtualTable, DamageIsAWarningAndWithStrictTheQuerysError) {
    Scratch scratch;
    const fs::path sample = fs::path(SAMPLES_DIR) / "orders.dtf";
    const fs::path cut = scratch / "cut.dtf";
    fs::copy_file(sample, cut);
    // Taking 40 bytes off the end leaves the cut inside record 20, the last one, as the warning
    // below says.
    fs::resize_file(cut, fs::file_size(sample) - 40);
    Connection connection;
    // The lines live as long as the process, so those of earlier tests must go before
    // LogLines()[0] is read.
    LogLines().clear();
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE v USING qa(" + Quoted(cut) + ")"), "");
    const std::string rows = connection.Query("SELECT * FROM v");
    // The damaged record still gives a row: without strict all 20 are returned and the damage is
    // only logged.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 20);
    ASSERT_FALSE(LogLines().empty());
    EXPECT_EQ(LogLines()[0], "qa: " + cut.string() +
                                 ": the file ends inside a record (1 record affected, the first "
                                 "is record 20)");
    // Logged once for the table, however often it is read.
    const size_t logged = LogLines().size();
    connection.Query("SELECT * FROM v");
    EXPECT_EQ(LogLines().size(), logged);
    // The same damage that was a warning for v stops the query here, and Query shows the error in
    // place of the rows read before it.
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE s USING qa(" + Quoted(cut) + ", strict=1)"), "");
    EXPECT_EQ(connection.Query("SELECT * FROM s"),
              "error: qa: " + cut.string() +
                  ": the database is damaged: the file ends inside a record (record 20)");
    // count(*) makes no value, so the damage inside the values is not looked
    // for: only the chain's end, which points past the file, is met.
    LogLines().clear();
    // A new table is needed, because v has already logged its damage and would stay silent.
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE c USING qa(" + Quoted(cut) + ")"), "");
    EXPECT_EQ(connection.Query("SELECT count(*) FROM c"), "20\n");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"qa: " + cut.string() +
                                                   ": the block chain points past the end of the "
                                                   "file (1 record affected, the first is "
                                                   "record 20)"});
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE cs USING qa(" + Quoted(cut) + ", strict=1)"), "");
    EXPECT_EQ(connection.Query("SELECT count(*) FROM cs"),
              "error: qa: " + cut.string() +
                  ": the database is damaged: the block chain points past the end of the file "
                  "(record 20)");
    // An aggregate gives one row, so this LIMIT changes nothing: the error must be the same as
    // without it.
    EXPECT_EQ(connection.Query("SELECT count(*) FROM cs LIMIT 1 OFFSET 0"),
              connection.Query("SELECT count(*) FROM cs"));
    // A sound file logs nothing.
    LogLines().clear();
    // strict=1 on the undamaged sample shows that strictness alone refuses nothing.
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE o USING qa(" + Quoted(sample) + ", strict=1)"), "");
    EXPECT_EQ(connection.Query("SELECT count(*) FROM o"), "20\n");
    EXPECT_TRUE(LogLines().empty());
}

TEST(VirtualTable, WritesAndBadArgumentsAreRefusedInWords) {
    const std::string sample = Quoted(fs::path(SAMPLES_DIR) / "orders.dtf");
    Connection connection;
    ASSERT_EQ(connection.Query("CREATE VIRTUAL TABLE o USING qa(" + sample + ")"), "");
    // SAMPLES_DIR is a string literal and joins its neighbours when compiled. The message names
    // the table and the file, and the same words answer insert, update and delete.
    const std::string refused = "error: qa: o is read-only: it reads " SAMPLES_DIR
                                "/orders.dtf in place (export it with qadump -f sqlite to "
                                "change it)";
    EXPECT_EQ(connection.Query("INSERT INTO o(\"Order no\") VALUES ('x')"), refused);
    EXPECT_EQ(connection.Query("UPDATE o SET Total = 0"), refused);
    EXPECT_EQ(connection.Query("DELETE FROM o"), refused);
    struct Case {
        std::string arguments;
        std::string error;
    };
    // The errors come from different stages: arguments that are missing, unknown or one too many,
    // a file that does not exist, a code page that is not known, and a file that is there but is
    // no database.
    const Case cases[] = {
        {"", "qa: no database file given: CREATE VIRTUAL TABLE t USING qa('file.dtf')"},
        {"'/no/such.dtf'", "qa: /no/such.dtf: no such file or directory"},
        {sample + ", values=numbers", "qa: values=numbers: values are typed or display"},
        {sample + ", strict=yes", "qa: strict=yes: strict is 0 or 1"},
        {sample + ", encoding=NO-SUCH-PAGE", "qa: " SAMPLES_DIR "/orders.dtf: unknown code page \"NO-SUCH-PAGE\""},
        {sample + ", 'other.dtf'",
         "qa: \"other.dtf\": one database file, then options values=typed|display, "
         "encoding=NAME, strict=0|1"},
        {"'" SAMPLES_DIR "/orders.qagen'", "qa: " SAMPLES_DIR
                                           "/orders.qagen: not a Q&A Database: a required part of "
                                           "the database was not found"},
    };
    int table = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Each case has a new table name, b0, b1 and so on, so a name already in use cannot be the
        // reason for a refusal. The CREATE statement itself must fail, not the first query.
        const std::string created = connection.Query("CREATE VIRTUAL TABLE b" +
                                                     std::to_string(table++) + " USING qa(" +
                                                     c.arguments + ")");
        EXPECT_EQ(created, "error: " + c.error);
    }
}

}  // namespace

// A main of its own is needed because sqlite3_config works only before the library is initialized,
// which the first sqlite3_open does; later it would return SQLITE_MISUSE and no warning would
// reach LogLines.
int main(int argc, char** argv) {
    // The log is configured before SQLite starts.
    sqlite3_config(SQLITE_CONFIG_LOG, Log, nullptr);
    // Takes GoogleTest's own flags, such as a filter, out of the arguments before the tests run.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
