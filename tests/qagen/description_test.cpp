// Descriptions: field descriptors, settings bytes, stored values and faults with their lines.
#include "description.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder.h"

namespace {

using qagen::Description;

// Runs short description texts through the parser and compares the fields, settings, records or
// fault lines that result with tables of expected values. Parse is the common path: it opens an
// encoder for one code page, calls qagen::ParseDescription under the source name "d" and joins the
// faults into one string, so "" stands for success and the faults of a line begin with "d:LINE:".
// The tests of good input assert that "" first, then look into the Description the parser filled.
// Byte strings are compared through Hex, so a mismatch prints readably.
std::unique_ptr<qagen::Encoder> Encoder(const std::string& code_page = "CP437") {
    std::string fault;
    auto encoder = std::make_unique<qagen::Encoder>();
    EXPECT_TRUE(encoder->Open(code_page, &fault)) << fault;
    return encoder;
}

// Parses `text`; the faults, one a line, are "" when there are none.
std::string Parse(const std::string& text, Description* out,
                  const std::string& code_page = "CP437") {
    // A new encoder for each call keeps the rows independent: one row in CP850 leaves nothing
    // behind for the next in CP437.
    auto encoder = Encoder(code_page);
    std::vector<std::string> faults;
    qagen::ParseDescription(text, "d", *encoder, out, &faults);
    std::string joined;
    // The newline goes in front of each fault but the first, so n faults hold n - 1 newlines and
    // none at the end. FaultsStopAfterTwenty counts on this.
    for (const std::string& fault : faults) joined += (joined.empty() ? "" : "\n") + fault;
    return joined;
}

// Printable ASCII stays as it is and other bytes become \xNN. The backslash is escaped too, as
// \x5C, so a byte 0x82 and the four characters \x82 cannot give the same text, and two results are
// equal only if the bytes are.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string shown;
    // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers and c >> 4
    // stays a valid index; a signed char could give a negative one.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            // The std::string on the left makes both + signs append characters. For 0x82 the
            // digits are 0x82 >> 4 = 8 and 0x82 & 15 = 2.
            shown += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
        }
    }
    return shown;
}

// One field statement with the type byte and format byte its descriptor must have; `unnamed`
// decides the other two bytes checked.
struct FieldRow {
    const char* statement;
    uint8_t type_byte;
    uint8_t format_byte;
    bool unnamed;
};

// The format byte is a code plus the style times 0x20, so style=3 adds 0x60. A plain number has
// code 4 for no decimals, 5 for free ones and 5 + n for n from 1 (decimals=7 gives 12). A grouped
// number has 15 + n, and without decimals= it counts as n = 0, hence 15. Money is 13, or 23 when
// grouped.
TEST(Description, FieldStatementsGiveTheirDescriptors) {
    const FieldRow rows[] = {
        {"field Name text", 0x00, 0x00, false},
        {"field Name text style=3", 0x00, 0x60, false},
        {"field Memo wholetext style=1", 0x20, 0x20, false},
        {"field Count number", 0x10, 5, false},  // free decimals unless told
        {"field Count number decimals=0", 0x10, 4, false},
        {"field Count number decimals=1", 0x10, 6, false},
        {"field Count number decimals=7 style=1", 0x10, 12 | 0x20, false},
        {"field Count number grouped", 0x10, 15, false},
        {"field Count number decimals=2 grouped", 0x10, 17, false},
        {"field Count number decimals=7 grouped", 0x10, 22, false},
        {"field Price money", 0x10, 13, false},
        {"field Price money grouped style=3", 0x10, 23 | 0x60, false},
        {"field Day date", 0x10, 24, false},
        {"field Day date style=2", 0x10, 24 | 0x40, false},
        {"field At time", 0x10, 25, false},
        {"field \"\" text unnamed", 0x00, 0x00, true},
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.statement);
        Description description;
        ASSERT_EQ(Parse(row.statement, &description), "");
        // This stops the row if no field came out, since fields[0] is read next.
        ASSERT_EQ(description.fields.size(), 1u);
        qabuild::Descriptor descriptor = qagen::DescriptorOf(description.fields[0]);
        EXPECT_EQ(descriptor.type_byte, row.type_byte);
        EXPECT_EQ(descriptor.format_byte, row.format_byte);
        // An unnamed field is marked in two places, 64 in the marker and 1 in byte4; both are 0
        // for a named one.
        EXPECT_EQ(descriptor.marker, row.unnamed ? 64 : 0);
        EXPECT_EQ(descriptor.byte4, row.unnamed ? 1 : 0);
    }
}

struct SettingsRow {
    const char* statement;
    qabuild::Settings stored;  // currency, placement, space, money decimals + 1, mark, time, date
};

// The first row, an empty text, fixes the defaults; the other rows show that a setting changes its
// own byte and leaves the rest at them. Money decimals are stored one higher: the default 2 as 3,
// 0 as 1, and 254 as 255, the most a byte holds. Times 12, 24 and 24dot are stored as 1, 2 and 3.
// The pound sign is given as UTF-8 and stored as its CP437 byte 0x9C, while \x9E is taken as the
// byte itself.
TEST(Description, SettingsGiveTheStoredBytes) {
    const SettingsRow rows[] = {
        {"", {'$', 1, 0, 3, 1, 2, 9}},
        {"settings currency=£ placement=after space=yes", {0x9C, 2, 1, 3, 1, 2, 9}},
        {"settings currency=\\x9E placement=none", {0x9E, 0, 0, 3, 1, 2, 9}},
        {"settings money-decimals=0 decimal=comma", {'$', 1, 0, 1, 2, 2, 9}},
        {"settings money-decimals=254", {'$', 1, 0, 255, 1, 2, 9}},
        {"settings time=12 date=1", {'$', 1, 0, 3, 1, 1, 1}},
        {"settings time=24dot\nsettings date=20 # two lines", {'$', 1, 0, 3, 1, 3, 20}},
        {"settings time=24 space=no", {'$', 1, 0, 3, 1, 2, 9}},
    };
    for (const SettingsRow& row : rows) {
        SCOPED_TRACE(row.statement);
        Description description;
        ASSERT_EQ(Parse(row.statement, &description), "");
        const qabuild::Settings& got = description.settings;
        EXPECT_EQ(got.currency_char, row.stored.currency_char);
        EXPECT_EQ(got.currency_placement, row.stored.currency_placement);
        EXPECT_EQ(got.currency_space, row.stored.currency_space);
        EXPECT_EQ(got.stored_money_decimals, row.stored.stored_money_decimals);
        EXPECT_EQ(got.decimal_convention, row.stored.decimal_convention);
        EXPECT_EQ(got.time_format, row.stored.time_format);
        EXPECT_EQ(got.date_format, row.stored.date_format);
    }
}

// The expected values are std::string and not C strings because one of them holds a zero byte.
struct ValuesRow {
    const char* record;
    std::vector<std::string> stored;
};

// Spaces after the word record are skipped, but those beside a '|' belong to the values: "Apt \#4
// | 2 # a comment" gives "Apt #4 " and " 2". Spaces and a carriage return at the end of the line,
// or before a comment, are dropped unless written as \x20. Quotes have no meaning in a record,
// unlike in a field name.
TEST(Description, RecordValuesAreTheStoredBytes) {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte in "x\xFF\0y"s; a plain literal would end there when made
    // into a string.
    const ValuesRow rows[] = {
        {"record a|b", {"a", "b"}},
        {"record   José|Zürich", {"Jos\x82", "Z\x81rich"}},
        {"record a\\|b|c\\\\", {"a|b", "c\\"}},
        {"record x\\xFF\\x00y|\\x41", {"x\xFF\0y"s, "A"}},
        {"record Apt \\#4 | 2 # a comment", {"Apt #4 ", " 2"}},
        {"record |", {"", ""}},
        {"record a|b\\x20   \r", {"a", "b "}},
        {"record \"quoted\"|#", {"\"quoted\"", ""}},
    };
    for (const ValuesRow& row : rows) {
        SCOPED_TRACE(row.record);
        Description description;
        // The two fields must stand before the record, because a record with more or fewer values
        // than fields is a fault.
        ASSERT_EQ(Parse(std::string("field A text\nfield B text\n") + row.record, &description),
                  "");
        ASSERT_EQ(description.records.size(), 1u);
        ASSERT_EQ(description.records[0].size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(Hex(description.records[0][i]), Hex(row.stored[i]));
    }
}

TEST(Description, NamesAreStoredInTheCodePage) {
    struct Row {
        const char* code_page;
        const char* statement;
        std::string stored_name;
        const char* fault;
    };
    // The literal "Stra\xE1\x65 Nr." writes its e as \x65 because a plain e after \xE1 would be
    // read as a third hexadecimal digit. The letter Ø is met twice: CP850 has it as 0x9D, CP437
    // has no form for it and gives a fault.
    const Row rows[] = {
        {"CP437", "field \"Straße Nr.\" text", "Stra\xE1\x65 Nr.", ""},
        {"CP437", "field Caf\\x82 text", "Caf\x82", ""},
        {"CP437", "field \"say \\\"hi\\\"\" text", "say \"hi\"", ""},
        {"CP850", "field Ørsted text", "\x9Drsted", ""},
        {"CP437", "field Ørsted text", "", "d:1: \"Ø\" has no form in code page CP437"},
        {"CP437", "field \xE9t\xE9 text", "",
         "d:1: byte 233 does not begin a UTF-8 character (write \\xNN for a byte as stored)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.statement);
        Description description;
        EXPECT_EQ(Parse(row.statement, &description, row.code_page), row.fault);
        // Rows that expect a fault stop here; their stored_name is empty and is not compared.
        if (row.fault[0] == '\0') {
            ASSERT_EQ(description.fields.size(), 1u);
            EXPECT_EQ(Hex(description.fields[0].name), Hex(row.stored_name));
        }
    }
}

// `line` must bring its own newline; with `times` 0 the text is empty.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// The whole fault text is compared, so a row also proves that no further fault follows. An unknown
// kind still counts as a field: the record with two values after "field A txt" gives no second
// fault about its missing field count.
TEST(Description, FaultsNameTheirLine) {
    struct Row {
        std::string text;
        std::string faults;
    };
    const Row rows[] = {
        {"layout older\nfeild A text",
         "d:2: unknown statement \"feild\" (known: layout, settings, field, record)"},
        {"field A txt",
         "d:1: unknown field kind \"txt\" (known: text, wholetext, number, money, date, time)"},
        {"field A", "d:1: field needs a NAME and a KIND, as in: field \"Zip code\" text"},
        {"field \"A text", "d:1: a quoted name has no closing '\"'"},
        {"field A money decimals=2",
         "d:1: decimals belong to number fields (money takes money-decimals from the settings)"},
        {"field A number grouped decimals=free",
         "d:1: a grouped number has no free decimals; give decimals=0..7"},
        {"field A date grouped", "d:1: grouped belongs to number and money fields"},
        {"field A text style=4", "d:1: style is 1, 2 or 3"},
        {"field A text style=1 style=2", "d:1: style is given twice"},
        {"field A text wide",
         "d:1: unknown field option \"wide\" (known: style=1|2|3, decimals=0..7|free, grouped, "
         "unnamed)"},
        {"field A text\nrecord a|b", "d:2: the record has 2 values for 1 field"},
        {"field A text\nrecord a\nfield B text",
         "d:3: fields come before the first record (line 2)"},
        {"field A txt\nrecord a|b",
         "d:1: unknown field kind \"txt\" (known: text, wholetext, number, money, date, time)"},
        {"layout older\nlayout newer", "d:2: the layout is already given on line 1"},
        {"layout sideways", "d:1: layout takes one word: older or newer"},
        {"settings date=9\n\nsettings date=3", "d:3: date is already set on line 1"},
        {"settings date=0 time=25",
         "d:1: date is a format code from 1 to 20\nd:1: time is 24, 24dot or 12"},
        {"settings currency=Fr",
         "d:1: currency is one character of the code page, as in currency=$"},
        {"settings money-decimals=255", "d:1: money-decimals is a number from 0 to 254"},
        {"settings colour=red",
         "d:1: unknown setting \"colour\" (known: currency, placement, space, "
         "money-decimals, decimal, time, date)"},
        {"field A text\nrecord a\\n", "d:2: unknown escape \\n (known: \\| \\\\ \\# \\\" \\xNN)"},
        {"field A text\nrecord \\x4", "d:2: \\x needs two hexadecimal digits, as in \\xFF"},
        {"field A text\nrecord a\\", "d:2: a '\\' ends the text; write \\\\ for a backslash"},
        {"field A text\nrecord " + std::string(32754, 'x'),
         "d:2: the record takes 32759 bytes; a record block holds at most 32756"},
        {"field " + std::string(256, 'N') + " text",
         "d:1: the name is 256 bytes; the older layout stores at most 255"},
        {"layout newer\n" + Repeated("field " + std::string(250, 'N') + " text\n", 131),
         "d:131: the names so far take 32765 bytes; the newer layout's name block holds at most "
         "32756"},
        {Repeated("field F number\n", 1092), "d:1092: the older layout holds at most 1091 fields"},
        {"layout newer\n" + Repeated("field F number\n", 1024),
         "d:1025: the newer layout holds at most 1023 fields"},
    };
    for (const Row& row : rows) {
        // Only the start of the text is traced, since some rows are over 30000 bytes long.
        SCOPED_TRACE(row.text.substr(0, 60));
        Description description;
        EXPECT_EQ(Parse(row.text, &description), row.faults);
    }
    // Unnamed fields keep no name in the older layout, so its length does not count.
    Description description;
    EXPECT_EQ(Parse("field " + std::string(300, 'N') + " text unnamed", &description), "");
}

TEST(Description, FaultsStopAfterTwenty) {
    Description description;
    std::string faults = Parse(Repeated("nonsense\n", 30), &description);
    // Thirty bad lines give twenty faults and a closing line, 21 lines with 20 newlines between
    // them.
    EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), 20);
    EXPECT_NE(faults.find("d:20: unknown statement"), std::string::npos);
    // The closing line names the source without a line number, as it belongs to the whole text.
    EXPECT_EQ(faults.substr(faults.rfind('\n') + 1), "d: more faults follow; stopping here");
}

// A record without values is right when there are no fields, and is kept as an empty record.
// Without a layout statement the older layout is taken.
TEST(Description, EmptyDescriptionIsAnOlderDatabaseWithoutFields) {
    Description description;
    ASSERT_EQ(Parse("# nothing but a comment\n\n   \nrecord\n", &description), "");
    EXPECT_FALSE(description.newer_layout);
    EXPECT_TRUE(description.fields.empty());
    ASSERT_EQ(description.records.size(), 1u);
    EXPECT_TRUE(description.records[0].empty());
}

}  // namespace
