// host_test.cpp -- qadump's document driver, column names, text conversion and scans
//
// The document tests load the built filter as qadump does and drive it over a
// database written to a temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "column_names.h"
#include "database_builder.h"
#include "document.h"
#include "filter_library.h"
#include "source_file.h"
#include "text_converter.h"

namespace {

using qadump::Document;
using qadump::RecordValues;

// A database file that lives as long as the object.
class DatabaseFile {
public:
    explicit DatabaseFile(const std::vector<uint8_t>& bytes) {
        char pattern[] = "/tmp/qadump-host-test-XXXXXX";
        int fd = mkstemp(pattern);
        path_ = pattern;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~DatabaseFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class CollectingSink : public qadump::RecordSink {
public:
    bool Accept(const RecordValues& record) override {
        firsts.push_back(std::string(record.value(0)));
        return true;
    }
    std::vector<std::string> firsts;
};

std::vector<uint8_t> NumberedRecords(int count) {
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField()};
    contents.names = {"N"};
    for (int i = 1; i <= count; ++i) contents.records.push_back({"r" + std::to_string(i)});
    return qabuild::BuildDatabase(contents);
}

TEST(DocumentRead, StopsReadingThroughTheAnswerToTheRecordBreak) {
    qadump::FilterLibrary filter;
    std::string error;
    ASSERT_TRUE(filter.Load(QADUMP_TEST_FILTER, &error)) << error;
    DatabaseFile file(NumberedRecords(500));
    struct Case {
        uint64_t offset;
        std::optional<uint64_t> limit;
        uint64_t breaks;  // record breaks the filter sent
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {0, 2, 2, {"r1", "r2"}},
        {5, 2, 7, {"r6", "r7"}},
        {499, 5, 500, {"r500"}},
        {0, 0, 0, {}},  // nothing asked: nothing read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        auto converter = qadump::TextConverter::Create("CP437", &error);
        qadump::SourceFile source;
        ASSERT_TRUE(source.Open(file.path(), &error)) << error;
        Document document(filter.routines(), *converter);
        ASSERT_TRUE(document.Open(source, &error)) << error;
        CollectingSink sink;
        document.Read(c.offset, c.limit, &sink);
        EXPECT_EQ(document.records_read(), c.breaks);
        EXPECT_EQ(sink.firsts, c.delivered);
    }
}

TEST(ColumnNames, EmptyAndRepeatedNamesBecomeUnique) {
    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"A", "B"}, {"A", "B"}},
        {{"Name", "Name", "name"}, {"Name", "Name_2", "name_3"}},  // SQLite ignores case
        {{"", "x", ""}, {"Field 1", "x", "Field 3"}},
        {{"Name", "Name", "Name_2"}, {"Name", "Name_3", "Name_2"}},  // stored names come first
        {{"Field 2", ""}, {"Field 2", "Field 2_2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qadump::UniqueColumnNames(c.stored), c.expected)
            << "first stored name: " << c.stored[0];
    }
}

TEST(TextConverter, ConvertsThroughTheTableOrIconvAndCountsReplacements) {
    struct Case {
        const char* code_page;
        std::string bytes;
        std::string utf8;
        uint64_t replaced;
        bool single_byte;
    };
    const Case cases[] = {
        {"CP437", "caf\x82 \xB0", "caf\xC3\xA9 \xE2\x96\x91", 0, true},
        {"CP437", std::string("a\0b", 3), std::string("a\0b", 3), 0, true},
        {"ASCII", "a\x82z", "a\xEF\xBF\xBDz", 1, true},
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9", 0, false},
        {"UTF-8", "\xC3(\xC3", "\xEF\xBF\xBD(\xEF\xBF\xBD", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code_page) + " " + c.utf8);
        std::string error;
        auto converter = qadump::TextConverter::Create(c.code_page, &error);
        ASSERT_TRUE(converter) << error;
        EXPECT_EQ(converter->single_byte(), c.single_byte);
        EXPECT_EQ(converter->Convert(c.bytes.data(), c.bytes.size()), c.utf8);
        EXPECT_EQ(converter->replaced(), c.replaced);
    }
    std::string error;
    EXPECT_FALSE(qadump::TextConverter::Create("NO-SUCH-CODE-PAGE", &error));
    EXPECT_EQ(error, "unknown code page \"NO-SUCH-CODE-PAGE\"");
}

// Texts of every length up to a few words, with the byte of interest at every
// position: the word-at-a-time paths (short words, last partial words) must
// give what a look at one byte at a time gives.
std::vector<std::string> TextsWithByteAt(char filler, char byte) {
    std::vector<std::string> texts;
    for (size_t length = 0; length <= 27; ++length) {
        texts.emplace_back(length, filler);
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, filler);
            text[at] = byte;
            if (at + 3 < length) text[at + 3] = byte;  // a second one after it
            texts.push_back(text);
        }
    }
    return texts;
}

std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        shown += hex;
    }
    return shown;
}

TEST(ByteScan, FindsTheFirstSoughtByteAtEveryPositionAndLength) {
    const char sought[] = {'"', '\r', '\n', ','};
    for (char filler : {'a', '\xE9', ' '}) {
        for (char byte :
             {'"', '\r', '\n', ',', '\\', '\t', '\0', '\x1F', '\x7F', '\x80', '\xFF', '#'}) {
            for (const std::string& text : TextsWithByteAt(filler, byte)) {
                size_t csv = text.size();
                size_t json = text.size();
                for (size_t at = text.size(); at-- > 0;) {
                    const char c = text[at];
                    if (c == sought[0] || c == sought[1] || c == sought[2] || c == sought[3]) {
                        csv = at;
                    }
                    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') json = at;
                }
                SCOPED_TRACE("text \"" + Shown(text) + "\"");
                EXPECT_EQ(qadump::FindAnyOf(text.data(), text.size(), '"', '\r', '\n', ','), csv);
                EXPECT_EQ(qadump::FindJsonEscape(text.data(), text.size()), json);
            }
        }
    }
    // A sought NUL: the zero bytes that fill out a short last word lie past
    // the text's end and are never found.
    for (size_t length = 0; length <= 9; ++length) {
        const std::string text(length, 'a');
        EXPECT_EQ(qadump::FindAnyOf(text.data(), length, '\0', 'x', 'y', 'z'), length);
    }
}

TEST(TextConverter, TextsOfEveryLengthConvertAsTheirBytesOneByOne) {
    for (const char* code_page : {"CP437", "ASCII", "IBM037"}) {
        std::string error;
        auto whole = qadump::TextConverter::Create(code_page, &error);
        auto by_byte = qadump::TextConverter::Create(code_page, &error);
        ASSERT_TRUE(whole && by_byte) << error;
        for (char filler : {'a', '\x82'}) {
            for (char byte : {'z', '\x82', '\xB0', '\xFF', '\0'}) {
                for (const std::string& text : TextsWithByteAt(filler, byte)) {
                    std::string expected;
                    for (char c : text) expected += by_byte->Convert(&c, 1);
                    SCOPED_TRACE(std::string(code_page) + " text \"" + Shown(text) + "\"");
                    EXPECT_EQ(whole->Convert(text.data(), text.size()), expected);
                    EXPECT_EQ(whole->replaced(), by_byte->replaced());
                }
            }
        }
    }
}

}  // namespace
