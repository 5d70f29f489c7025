// host_test.cpp -- qadump's parts in-process: messages, the column selection
//
// (The writers, their typed values and the display settings in words are the
// writer library's, tested through its interface in tests/writers.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "column_names.h"
#include "messages.h"
#include "record.h"

namespace {

using qadump::Column;

TEST(Messages, ControlCharactersAndBrokenBytesArePrintable) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // A byte below 0x20 becomes U+2400 plus its code, so 0x1B gives U+241B, in UTF-8 E2 90 9B;
    // 0x7F gives U+2421. Bytes that form no valid UTF-8 give one U+FFFD each, so a cut-off E2 82
    // gives two, while the well-formed C1 character C2 9B gives one for its two bytes. Literals
    // are split before "2J" because the hex escape would take the 2 as another digit.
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

}  // namespace
