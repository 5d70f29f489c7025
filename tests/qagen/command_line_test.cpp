// The qagen program: the committed samples, exit statuses and messages, the
// output file, and --records read back through the filter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_document.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started or did not exit normally, a value no
// test expects, so such a run fails the comparison.
struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error
};

// The arguments go to the shell as they are, so callers put single quotes round paths and may add
// redirections of their own.
Outcome RunQagen(const std::string& arguments) {
    Outcome outcome;
    // With this redirection last, standard error follows standard output wherever the caller sent
    // it: after "> 'piped.dtf'" messages land in that file too, and the captured output stays
    // empty.
    std::string command = std::string("'") + QAGEN_PROGRAM + "' " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) outcome.output.append(chunk, got);
    // The pipe is drained before this call, which waits for the child. Its result is a wait
    // status, so the exit code has to be taken out of it, and is there only after a normal exit.
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A file that cannot be opened gives an empty vector rather than a failure, so a missing output
// shows up as a difference in the comparison.
std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before qagen is run on it.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern must be writable and
        // holds the real directory name afterwards.
        std::string pattern = testing::TempDir() + "qagen_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { fs::remove_all(directory_); }

    // An empty name gives the directory itself with a trailing slash, which one row below uses as
    // a description that cannot be read.
    std::string In(const std::string& name) const { return (directory_ / name).string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory_;
};

TEST_F(CommandLine, SamplesAreWhatTheirDescriptionsMake) {
    int samples = 0;
    for (const auto& entry : fs::directory_iterator(QAGEN_SAMPLES)) {
        if (entry.path().extension() != ".qagen") continue;
        ++samples;
        fs::path committed = fs::path(entry.path()).replace_extension(".dtf");
        SCOPED_TRACE(committed.filename().string() + " (rewrite it with the samples target)");
        std::string made = In(committed.filename().string());
        Outcome outcome = RunQagen("'" + entry.path().string() + "' -o '" + made + "'");
        ASSERT_EQ(outcome.status, 0) << outcome.output;
        std::vector<uint8_t> expected = Bytes(committed);
        std::vector<uint8_t> got = Bytes(made);
        // The form with both ends given stops at the shorter vector, so files of unequal length
        // are not read past their end. If one is a prefix of the other, the offset reported below
        // is the shorter length.
        auto [differs, unused] =
            std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "first difference at offset " << (differs - got.begin());
    }
    // Without this a samples directory with no descriptions would pass, since the loop would
    // compare nothing.
    EXPECT_GE(samples, 3);
}

TEST_F(CommandLine, StatusMessagesAndOutputFile) {
    WriteText(In("good.qagen"), "field Name text\nrecord Ann\n");
    WriteText(In("bad.qagen"), "field Name text\nrecord Ann|Lee\n");
    WriteText(In("kept.dtf"), "kept");
    struct Row {
        std::string arguments;
        int status;
        std::string says;                // part of what qagen prints
        std::vector<std::string> files;  // the directory afterwards
    };
    const std::vector<std::string> inputs = {"bad.qagen", "good.qagen", "kept.dtf"};
    auto with = [&](const std::string& extra) {
        std::vector<std::string> files = inputs;
        files.push_back(extra);
        std::sort(files.begin(), files.end());
        return files;
    };
    // Status 2 goes with a faulty command line, 1 with a file or description that fails. The rows
    // share one directory, so the one that writes a file there comes last: its new.dtf would
    // appear in the list of a later row.
    const Row rows[] = {
        {"--help", 0, "Usage: qagen DESCRIPTION -o OUT", inputs},
        {"--version", 0, "qagen ", inputs},
        {"", 2, "qagen: no description given\nTry 'qagen --help'", inputs},
        {"'" + In("good.qagen") + "'", 2, "qagen: no output given (-o OUT)", inputs},
        {"'" + In("good.qagen") + "' -o x --records many", 2,
         "qagen: --records takes a count, not \"many\"", inputs},
        {"'" + In("good.qagen") + "' -o x --seed -1", 2, "--seed takes a whole number", inputs},
        {"'" + In("good.qagen") + "' -o x --colour", 2, "qagen: unknown option --colour", inputs},
        {"'" + In("good.qagen") + "' -o x -e NO-SUCH-PAGE", 2,
         "qagen: unknown code page \"NO-SUCH-PAGE\"", inputs},
        {"'" + In("none.qagen") + "' -o '" + In("x.dtf") + "'", 1,
         "none.qagen: No such file or directory", inputs},
        {"'" + In("") + "' -o '" + In("x.dtf") + "'", 1, "is a directory", inputs},
        {"'" + In("bad.qagen") + "' -o '" + In("kept.dtf") + "'", 1,
         "bad.qagen:2: the record has 2 values for 1 field", inputs},
        {"'" + In("good.qagen") + "' -o '" + In("none/x.dtf") + "'", 1,
         "none/x.dtf: No such file or directory", inputs},
        {"'" + In("good.qagen") + "' -o '" + In("new.dtf") + "' --records 2 --seed 9", 0, "",
         with("new.dtf")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        Outcome outcome = RunQagen(row.arguments);
        EXPECT_EQ(outcome.status, row.status) << outcome.output;
        EXPECT_NE(outcome.output.find(row.says), std::string::npos) << outcome.output;
        EXPECT_EQ(Files(), row.files) << "no partial or temporary file is left";
        EXPECT_EQ(Bytes(In("kept.dtf")), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    }
}

TEST_F(CommandLine, OutputReplacesAnEarlierFileAndStandardOutputWorks) {
    WriteText(In("good.qagen"), "field Name text\nrecord Ann\n");
    WriteText(In("out.dtf"), "old");
    ASSERT_EQ(RunQagen("'" + In("good.qagen") + "' -o '" + In("out.dtf") + "'").status, 0);
    // In the sum below the 11s are block headers, "Name" gives the 4 in the name block and "Ann"
    // the 3 in the record block. The total is 3790 bytes.
    std::vector<uint8_t> written = Bytes(In("out.dtf"));
    // The preamble, then the version, name, descriptor, settings and record
    // blocks and the header that ends the chain.
    EXPECT_EQ(written.size(), 3584u + 47 + (11 + 10 + 4) + (11 + 30) + 63 + (11 + 1 + 4 + 3) + 11);
    Outcome piped = RunQagen("'" + In("good.qagen") + "' -o - > '" + In("piped.dtf") + "'");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(Bytes(In("piped.dtf")), written);
    Outcome from_stdin = RunQagen("- -o '" + In("stdin.dtf") + "' < '" + In("good.qagen") + "'");
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.output;
    EXPECT_EQ(Bytes(In("stdin.dtf")), written);
}

TEST_F(CommandLine, RecordsOptionAppendsGeneratedRecords) {
    WriteText(In("mix.qagen"),
              "layout newer\n"
              "field Name text\nfield City text\nfield Qty number decimals=0\n"
              "field Price money grouped\nfield Ordered date\nfield At time\nfield Notes text\n"
              "record Ann Lee|Bern|3|19.99|1998/02/05|13:05|A first note\n");
    Outcome outcome =
        RunQagen("'" + In("mix.qagen") + "' -o '" + In("mix.dtf") + "' --records 1000 --seed 3");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    qatest::TestDocument document(Bytes(In("mix.dtf")));
    ASSERT_EQ(document.Open(), 0);
    document.Section();
    EXPECT_EQ(document.host.fields.size(), 7u);
    document.Read();
    int breaks = 0;
    // rfind from position 0 matches only at the start of the line. The one written record and the
    // 1000 generated ones make the 1001 expected.
    for (const std::string& line : document.host.log) breaks += line.rfind("EmitBreak(5,", 0) == 0;
    EXPECT_EQ(breaks, 1001);
    EXPECT_EQ(document.host.log.back(), "EmitBreak(2,0)");
}

}  // namespace
