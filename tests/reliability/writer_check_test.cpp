// qadump's writers over the samples and over texts of every control byte, each output read back
// by a strict parser of its format, under the settings that change how values are protected.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database_builder.h"
#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

#if QAFUZZ_WRITERS

using qafuzz::WriterChoice;
using qafuzz::WriterFormat;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Texts that each writer must protect: every control byte, a bare CR, the
// delimiters, quotes and backslashes, formula starts (in texts and in values
// kept as text), spreadsheet escapes and what looks like one;
// and numbers, dates and times at the edges of what the formats hold.
std::vector<uint8_t> ControlTextDatabase() {
    std::string controls;
    for (char c = 1; c < 0x20; ++c) controls += c;
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField(),
                   qabuild::TextField(),
                   qabuild::NumericField(qabuild::kSubtypeFreeDecimals),
                   qabuild::NumericField(qabuild::kSubtypeMoney),
                   qabuild::NumericField(qabuild::kSubtypeDate),
                   qabuild::NumericField(qabuild::kSubtypeTime)};
    contents.names = {"Text", "Note", "Amount", "Price", "Day", "Clock"};
    contents.records = {
        {controls, "a\rb", "1234.5", "12.50", "1998/02/05", "13:05"},
        {"=1+1", "\"quoted\", \\t and \\ tab\t", "-0", "-7", "1899/12/31", "24:00"},
        {"-5", "line\r\nend\n", "12345678901234567890", "0.999", "1900/02/28", "0:00"},
        {"@x;y|z t n r a 0 # ' \x1f", "_x0041_ stays", "007", "", "2000/02/29", ""},
        {"", "\x80\xAE\xFF", "1e5", "1e5", "", "12:"},
        {"x", "y", "=2+2", "-1a", "+1998/1/1", "@1:00"},  // formula starts kept as text
        // Escape-like runs ended by a character that is itself written as an escape.
        {"_x0041\x01 _xF213\r", std::string("_x00e9\0_x1234\x1f", 14), "1", "2", "", ""},
    };
    return qabuild::BuildDatabase(contents);
}

// The choices that change a delimited output: every delimiter, each with
// other flags, and every flag with the format's own delimiter.
std::vector<WriterChoice> Choices(WriterFormat format) {
    std::vector<uint8_t> bytes;
    if (format == WriterFormat::kCsv || format == WriterFormat::kTsv) {
        for (int byte = 0; byte < 16; ++byte) bytes.push_back(static_cast<uint8_t>(byte));
        for (int delimiter = 1; delimiter < 16; ++delimiter) {
            bytes.push_back(static_cast<uint8_t>(delimiter << 4 | (delimiter * 7 & 15)));
        }
    } else {
        bytes = {0, 1, 4, 5};  // display and typed values, each table name
    }
    std::vector<WriterChoice> choices;
    choices.reserve(bytes.size());
    for (const uint8_t byte : bytes) choices.push_back(qafuzz::WriterChoiceOf(&byte, 1));
    return choices;
}

TEST(WriterChecks, EveryOutputReadsBackAsGiven) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> databases;
    for (const fs::directory_entry& entry : fs::directory_iterator(QAFILTER_SAMPLES_DIR)) {
        if (entry.path().extension() == ".dtf") {
            databases.emplace_back(entry.path().filename().string(), ReadFile(entry.path()));
        }
    }
    ASSERT_FALSE(databases.empty());
    databases.emplace_back("control texts", ControlTextDatabase());
    const WriterFormat formats[] = {WriterFormat::kCsv,  WriterFormat::kTsv,
                                    WriterFormat::kJson, WriterFormat::kJsonLines,
                                    WriterFormat::kSqlite, WriterFormat::kXlsx};
    for (const WriterFormat format : formats) {
        if (!qafuzz::WriterCheckBuilt(format)) {
            std::printf("writer format %d is not read back in this build\n",
                        static_cast<int>(format));
        }
        for (const WriterChoice& choice : Choices(format)) {
            for (const auto& [name, bytes] : databases) {
                EXPECT_EQ(qafuzz::RunWriterSession(format, bytes.data(), bytes.size(), choice), "")
                    << name << ", format " << static_cast<int>(format) << ", delimiter "
                    << static_cast<int>(choice.delimiter) << (choice.typed ? ", typed" : "")
                    << (choice.header ? ", header" : "") << (choice.crlf ? ", crlf" : "")
                    << (choice.formula_guard ? ", formula guard" : "");
            }
        }
    }
}

#endif

}  // namespace
