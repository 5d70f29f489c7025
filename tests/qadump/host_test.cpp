// host_test.cpp -- qadump's parts in-process: settings in words, writers' typed values, messages
//
// The display examples are checked against what the reader shows for the same
// settings, so that --info and the SQLite field table never describe a
// format the database does not use.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "column_names.h"
#include "database_builder.h"
#include "display_settings.h"
#include "messages.h"
#include "output_stream.h"
#include "qareader.h"
#include "record.h"
#include "writers.h"

namespace {

using qadump::Column;
using qadump::RecordValues;
using qadump::Value;
using qadump::ValueMode;

// One database in memory, opened with the reader, its first record read.
class OpenedDatabase {
public:
    explicit OpenedDatabase(const qabuild::DatabaseSpec& contents)
        : bytes_(qabuild::BuildDatabase(contents)) {
        qareader_error error{};
        EXPECT_EQ(qareader_open_memory(bytes_.data(), bytes_.size(), nullptr, &database_, &error),
                  QAREADER_OK)
            << error.message;
        if (database_ != nullptr) {
            EXPECT_EQ(qareader_next(database_), QAREADER_OK);
        }
    }
    ~OpenedDatabase() { qareader_close(database_); }
    OpenedDatabase(const OpenedDatabase&) = delete;
    OpenedDatabase& operator=(const OpenedDatabase&) = delete;

    const qareader_database* handle() const { return database_; }
    std::string display(int field) const {
        const char* text = qareader_value_display(database_, field, nullptr);
        return text != nullptr ? text : "(null)";
    }
    Column column(int field) const {
        Column column;
        column.kind = qareader_field_kind(database_, field);
        column.decimals = qareader_field_decimals(database_, field);
        column.grouping = qareader_field_grouping(database_, field) == 1;
        return column;
    }

private:
    std::vector<uint8_t> bytes_;
    qareader_database* database_ = nullptr;
};

TEST(DisplaySettings, ExamplesAreWhatTheDatabaseShows) {
    // Every date and time format, and the amount 1234.5 in money and numbers
    // under several settings: the example for each field is what the reader
    // shows for the stored example value.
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
    for (uint8_t code = 0; code <= 25; ++code) {
        cases.push_back({code, static_cast<uint8_t>(code % 5), '$', 1, 0, 3, 1});
    }
    cases.push_back({1, 1, 0x9E, 2, 1, 1, 2});  // pesetas after with a blank, a decimal comma
    cases.push_back({1, 3, 0x9C, 1, 0, 4, 1});  // pounds before, three decimals
    cases.push_back({1, 0, 'F', 3, 1, 2, 2});   // no placement: no symbol
    cases.push_back({1, 0, 0, 1, 1, 3, 1});     // no symbol character: no symbol and no blank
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
        OpenedDatabase database(contents);
        ASSERT_NE(database.handle(), nullptr);
        const qadump::DisplaySettings settings = qadump::ReadDisplaySettings(database.handle());
        ASSERT_TRUE(settings.known);
        for (int field = 0; field < static_cast<int>(fields.size()); ++field) {
            SCOPED_TRACE("date format " + std::to_string(c.date_format) + ", time format " +
                         std::to_string(c.time_format) + ", currency byte " +
                         std::to_string(c.currency) + ", field " + contents.names[field]);
            EXPECT_EQ(qadump::ColumnExample(settings, database.column(field)),
                      database.display(field));
        }
        if (c.placement == 1 && c.currency == '$') {
            EXPECT_EQ(qadump::DateWords(c.date_format).rfind(database.display(0), 0), 0u);
        }
    }
}

TEST(Messages, ControlCharactersAndBrokenBytesArePrintable) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\x1B]0;title\x07z", "a\xE2\x90\x9B]0;title\xE2\x90\x87z"},  // ␛ and ␇
        {std::string("\0\t\n\r", 4), "\xE2\x90\x80\xE2\x90\x89\xE2\x90\x8A\xE2\x90\x8D"},
        {"\x7F", "\xE2\x90\xA1"},  // ␡
        {"caf\xC3\xA9 \xE2\x82\xA7 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xA7 \xF0\x9F\x98\x80"},
        {"\xC2\x9B"
         "2J",
         "\xEF\xBF\xBD"
         "2J"},  // C1 CSI
        {"\x9B"
         "2J",
         "\xEF\xBF\xBD"
         "2J"},                                                    // a lone byte of C1
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qadump::Printable(c.text), c.shown) << c.shown;
    }
    EXPECT_EQ(qadump::WarningLine("a\x1B.dtf", "field \"\x1B[2J\""),
              "qadump: a\xE2\x90\x9B.dtf: warning: field \"\xE2\x90\x9B[2J\"");
}

TEST(ColumnNames, SelectionByNameCaseOrNumber) {
    std::vector<qadump::FieldDescription> fields(3);
    fields[0].column_name = "Name";
    fields[1].column_name = "name_2";
    fields[2].column_name = "3";  // a name that reads as a number wins over the number
    struct Case {
        std::vector<std::string> wanted;
        std::vector<size_t> chosen;  // empty: an error
        std::string error;
    };
    const Case cases[] = {
        {{}, {0, 1, 2}, ""},
        {{"NAME_2", "Name"}, {1, 0}, ""},
        {{"3", "1"}, {2, 0}, ""},
        {{"2"}, {1}, ""},
        {{"Nope"}, {}, "--columns: no field named \"Nope\"; the fields are: Name, name_2, 3"},
        {{"nmae"}, {}, "--columns: no field named \"nmae\" (did you mean Name?); the fields are: Name, name_2, 3"},
        {{"4"}, {}, "--columns: no field named \"4\" (did you mean 3?); the fields are: Name, name_2, 3"},
        {{"name", "1"}, {}, "--columns: field \"Name\" is named twice"},
    };
    for (const Case& c : cases) {
        std::vector<Column> columns;
        std::string error;
        const bool selected = qadump::SelectColumns(fields, c.wanted, &columns, &error);
        EXPECT_EQ(selected, c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
        std::vector<size_t> chosen(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) chosen[i] = columns[i].field;
        if (selected) {
            EXPECT_EQ(chosen, c.chosen);
        }
    }
}

// A value as the reader gives it under typed values.
Value Typed(int type, std::string_view typed, std::string_view display = "shown") {
    Value value;
    value.type = type;
    value.display = type == QAREADER_TYPE_NULL ? std::string_view() : display;
    value.typed = typed;
    value.integer = type == QAREADER_TYPE_DECIMAL && typed.find('.') == std::string_view::npos;
    return value;
}

Column ColumnOfKind(int kind, int decimals, const std::string& name) {
    Column column;
    column.name = name;
    column.stored_name = name;
    column.kind = kind;
    column.decimals = decimals;
    return column;
}

// What a writer wrote into a temporary file.
std::string Written(qadump::Format format, ValueMode mode, const std::vector<Column>& columns,
                    const std::vector<RecordValues>& records) {
    FILE* file = std::tmpfile();
    std::string text;
    {
        qadump::OutputStream out(fileno(file));
        qadump::WriterSettings settings;
        settings.values = mode;
        auto writer = qadump::MakeStreamWriter(format, settings, out);
        EXPECT_TRUE(writer->Begin(columns));
        for (const RecordValues& record : records) EXPECT_TRUE(writer->Accept(record));
        EXPECT_TRUE(writer->Finish());
    }
    std::rewind(file);
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, count);
    }
    std::fclose(file);
    return text;
}

TEST(Writers, TypedValuesInJsonAreNumbersOnlyWhenTheirTextIsOne) {
    // The reader's decimals are JSON numbers; anything else would break the
    // document, so it goes as a string.
    struct Case {
        Value value;
        std::string json;
    };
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
    const std::vector<Column> columns = {ColumnOfKind(QAREADER_KIND_NUMBER, 0, "v")};
    for (const Case& c : cases) {
        RecordValues record;
        record.Reset(1);
        record.at(0) = c.value;
        EXPECT_EQ(Written(qadump::Format::kJsonLines, ValueMode::kTyped, columns, {record}),
                  "{\"v\":" + c.json + "}\n")
            << c.value.typed;
        // Display values are always the display text.
        EXPECT_EQ(Written(qadump::Format::kJsonLines, ValueMode::kDisplay, columns, {record}),
                  c.value.null() ? "{\"v\":null}\n"
                                 : "{\"v\":\"" + std::string(c.value.display) + "\"}\n");
    }
}

TEST(Writers, SqliteBindsEachNumberAsTheTypeThatHoldsItExactly) {
    // Integers fit in 64 bits; doubles keep 15 significant digits; anything
    // longer keeps its exact text in a BLOB (a REAL column would round text).
    struct Case {
        int kind;
        int decimals;
        Value value;
        std::string type;  // typeof() of what was stored
        std::string text;  // CAST(... AS TEXT) of it
    };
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
        {QAREADER_KIND_MONEY, 2, Typed(QAREADER_TYPE_NULL, ""), "null", ""},
        {QAREADER_KIND_DATE, 0, Typed(QAREADER_TYPE_DATE, "1998-02-05"), "text", "1998-02-05"},
        {QAREADER_KIND_TEXT, 0, Typed(QAREADER_TYPE_TEXT, ""), "text", ""},
    };
    char directory[] = "/tmp/qadump-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value.typed) + " " + std::string(c.value.display));
        const std::string path = std::string(directory) + "/" + std::to_string(++made) + ".db";
        qadump::WriterSettings settings;
        settings.values = ValueMode::kTyped;
        settings.table_name = "t";
        auto writer = qadump::MakeSqliteWriter(path, settings);
        ASSERT_TRUE(writer->Begin({ColumnOfKind(c.kind, c.decimals, "v")})) << writer->error();
        RecordValues record;
        record.Reset(1);
        record.at(0) = c.value;
        ASSERT_TRUE(writer->Accept(record)) << writer->error();
        ASSERT_TRUE(writer->Finish()) << writer->error();
        EXPECT_EQ(writer->warnings().size(), c.type == "blob" ? 1u : 0u);

        sqlite3* database = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT typeof(v), CAST(v AS TEXT) FROM t", -1,
                                     &query, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        const auto column_text = [&](int column) {
            const unsigned char* text = sqlite3_column_text(query, column);
            return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "";
        };
        EXPECT_EQ(column_text(0), c.type);
        EXPECT_EQ(column_text(1), c.text);
        sqlite3_finalize(query);
        sqlite3_close(database);
        unlink(path.c_str());
    }
    rmdir(directory);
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
    const qadump::FourBytes csv_bytes('"', '\r', '\n', ',');
    const qadump::FourBytes tsv_bytes('\\', '\t', '\n', '\r');
    for (char filler : {'a', '\xE9', ' '}) {
        for (char byte :
             {'"', '\r', '\n', ',', '\\', '\t', '\0', '\x1F', '\x7F', '\x80', '\xFF', '#'}) {
            for (const std::string& text : TextsWithByteAt(filler, byte)) {
                size_t csv = text.size();
                size_t tsv = text.size();
                size_t json = text.size();
                for (size_t at = text.size(); at-- > 0;) {
                    const char c = text[at];
                    if (c == sought[0] || c == sought[1] || c == sought[2] || c == sought[3]) {
                        csv = at;
                    }
                    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') tsv = at;
                    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') json = at;
                }
                SCOPED_TRACE("text \"" + Shown(text) + "\"");
                EXPECT_EQ(qadump::FindAnyOf(text.data(), text.size(), '"', '\r', '\n', ','), csv);
                EXPECT_EQ(qadump::FindAnyOf(text.data(), text.size(), tsv_bytes), tsv);
                EXPECT_EQ(qadump::FindJsonEscape(text.data(), text.size()), json);
                // The copying scans give the same position with the text before it copied.
                std::string copied(text.size() + 8, '#');
                EXPECT_EQ(
                    qadump::CopyUntilAnyOf(text.data(), text.size(), copied.data(), csv_bytes),
                    csv);
                EXPECT_EQ(copied.substr(0, csv), text.substr(0, csv));
                copied.assign(text.size() + 8, '#');
                EXPECT_EQ(qadump::CopyUntilJsonEscape(text.data(), text.size(), copied.data()),
                          json);
                EXPECT_EQ(copied.substr(0, json), text.substr(0, json));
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

}  // namespace
