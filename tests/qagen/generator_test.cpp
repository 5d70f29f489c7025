// Generated records: the stored form of every kind, realistic text, the seed, the block limit.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "database_builder.h"
#include "description.h"
#include "encoder.h"
#include "record_generator.h"

namespace {

// Makes records from a short description and checks them in memory against regular expressions,
// size limits and a second run, with no database written. Generate parses the text with a CP437
// encoder, gives the result and a seed to one RecordGenerator and calls Next once for each record,
// so the order of the calls is part of the outcome. What it returns keeps the encoder, the
// description and the records together; value i of a record belongs to field i of the description,
// and the tests index both alike.
struct Generated {
    std::unique_ptr<qagen::Encoder> encoder = std::make_unique<qagen::Encoder>();
    qagen::Description description;
    std::vector<std::vector<std::string>> records;
};

Generated Generate(const std::string& text, int count, uint64_t seed = 1) {
    Generated generated;
    std::string fault;
    generated.encoder->Open("CP437", &fault);
    std::vector<std::string> faults;
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(
        qagen::ParseDescription(text, "d", *generated.encoder, &generated.description, &faults));
    qagen::RecordGenerator generator(generated.description, seed, *generated.encoder);
    generated.records.resize(static_cast<size_t>(count));
    for (auto& record : generated.records) generator.Next(&record);
    return generated;
}

// Takes YYYY/MM/DD by fixed positions and checks no form itself: a month outside 1 to 12 would
// index past kDays. Callers match the value against its regular expression first.
bool IsRealDate(const std::string& value) {
    int year = std::stoi(value.substr(0, 4));
    int month = std::stoi(value.substr(5, 2));
    int day = std::stoi(value.substr(8, 2));
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February has 29 in the table, so the 29th needs the extra test: 2000/02/29 passes,
    // 1998/02/29 and 1900/02/29 do not.
    return day <= kDays[month - 1] && !(month == 2 && day == 29 && !leap);
}

// The forms depend on the field's name as well as its kind: text named "Zip code" is five digits,
// and a "Date of birth" lies in 1920 to 2005 where "Ordered" lies in 1980 to 2025.
TEST(RecordGenerator, ValuesHaveTheStoredFormOfTheirField) {
    struct Row {
        const char* field;
        const char* form;
    };
    const Row rows[] = {
        {"field \"Order no\" text", R"([A-Z]-\d{5})"},
        {"field Customer text", R"(\S+ \S+)"},
        {"field \"E-mail\" text", R"([a-z]+\.[a-z]+@[a-z.]+)"},
        {"field Phone text", R"(\(\d{3}\) \d{3}-\d{4}|\+\d{2}( \d{2}){4})"},
        {"field \"Zip code\" text", R"(\d{5})"},
        {"field Street text", R"([1-9]\d* \S.*)"},
        {"field Notes wholetext", R"([\s\S]{0,300})"},
        {"field Quantity number decimals=0", R"([1-9]\d?|1\d\d|2[0-4]\d|250)"},
        {"field Weight number decimals=3", R"(-?\d+\.\d{3})"},
        {"field Ratio number", R"(-?\d+(\.\d{1,3})?)"},
        {"field Price money grouped", R"(-?\d+\.\d{2})"},
        {"field \"Date of birth\" date",
         R"((19[2-9]\d|200[0-5])/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]))"},
        {"field Ordered date",
         R"((198\d|199\d|20[01]\d|202[0-5])/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]))"},
        {"field At time", R"(([01]\d|2[0-3]):[0-5][05])"},
    };
    std::string text = "settings money-decimals=2\n";
    // All rows go into one description in table order, so a row's index is also its field's index
    // in each record.
    for (const Row& row : rows) text += std::string(row.field) + "\n";
    Generated generated = Generate(text, 400);
    for (size_t field = 0; field < std::size(rows); ++field) {
        SCOPED_TRACE(rows[field].field);
        std::regex form(rows[field].form);
        int empty = 0;
        for (const auto& record : generated.records) {
            const std::string& value = record[field];
            // Empty values are let through and counted, except in the first field, where an empty
            // one goes on to the match and fails.
            if (value.empty() && field > 0) {
                ++empty;
                continue;
            }
            ASSERT_TRUE(std::regex_match(value, form)) << "\"" << value << "\"";
            if (generated.description.fields[field].kind == qagen::FieldKind::kDate) {
                EXPECT_TRUE(IsRealDate(value)) << value;
            }
        }
        // Fewer than 100 of 400 means less than a quarter of the values are empty.
        EXPECT_LT(empty, 100) << "most values are filled";
    }
}

TEST(RecordGenerator, MoneyCarriesTheDatabaseDecimals) {
    const std::pair<const char*, const char*> rows[] = {
        {"settings money-decimals=0\nfield Price money", R"(-?\d+)"},
        {"settings money-decimals=1\nfield Price money", R"(-?\d+\.\d)"},
        {"settings money-decimals=9\nfield Price money", R"(-?\d+\.\d{4})"},  // four stored at most
    };
    for (const auto& [text, form] : rows) {
        SCOPED_TRACE(text);
        // The records belong to a temporary; binding its member to the loop's reference keeps the
        // whole Generated alive until the loop ends.
        for (const auto& record : Generate(text, 50).records) {
            EXPECT_TRUE(std::regex_match(record[0], std::regex(form))) << record[0];
        }
    }
}

TEST(RecordGenerator, TextHasAccentedLettersAndNotesOfEveryLength) {
    Generated generated = Generate("field Name text\nfield Notes text", 500);
    bool accented_name = false;
    bool accented_note = false;
    size_t longest = 0;
    // Starts at the greatest length allowed, so the first note can only lower it.
    size_t shortest = 300;
    for (const auto& record : generated.records) {
        // Accented letters have bytes from 0x80 up in CP437; the unsigned loop variable keeps that
        // comparison right where char is signed.
        for (unsigned char c : record[0]) accented_name |= c >= 0x80;
        for (unsigned char c : record[1]) accented_note |= c >= 0x80;
        longest = std::max(longest, record[1].size());
        shortest = std::min(shortest, record[1].size());
    }
    EXPECT_TRUE(accented_name);
    EXPECT_TRUE(accented_note);
    EXPECT_LE(longest, 300u);
    // Two pieces hold 2 * 128 = 256 bytes, so a longer note needs a third.
    EXPECT_GT(longest, 256u) << "notes run to several pieces of 128 bytes";
    EXPECT_EQ(shortest, 0u);
}

// The same seed must give equal records from two separate generators, and a neighbouring seed must
// not, which rules out a seed that is ignored.
TEST(RecordGenerator, TheSeedDecidesTheRecords) {
    const char* text = "field Name text\nfield Price money\nfield Day date\nfield Notes text";
    auto first = Generate(text, 50, 7).records;
    EXPECT_EQ(first, Generate(text, 50, 7).records);
    EXPECT_NE(first, Generate(text, 50, 8).records);
}

TEST(RecordGenerator, RecordsAlwaysFitTheirBlock) {
    // 300 notes of up to 300 bytes would mostly overflow a block.
    std::string text;
    for (int field = 0; field < 300; ++field) text += "field Notes wholetext\n";
    size_t largest = 0;
    for (const auto& record : Generate(text, 20).records) {
        // The size is measured on the payload the builder would store, so the overhead of 300
        // values counts too, not just their text.
        size_t size = qabuild::DatabaseBuilder::RecordPayload(record).size();
        EXPECT_LE(size, qabuild::kMaxPayloadSize);
        largest = std::max(largest, size);
    }
    // Equality shows that at least one record was cut to exactly the limit; cutting too much would
    // pass the check above but fail here.
    EXPECT_EQ(largest, qabuild::kMaxPayloadSize) << "values are shortened only as far as needed";
}

}  // namespace
