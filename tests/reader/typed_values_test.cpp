// typed_values_test.cpp -- stored numbers, dates and times to typed texts, or kept as text
#include "reader/typed_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qareader::TypedValue;

struct Row {
    const char* stored;
    // A null here makes CheckRows expect the kept-as-text type, so a row can't ask for an empty
    // typed text by leaving this null.
    const char* typed;  // null: kept as text
    // Compared only when `typed` is null; the 0 in the other rows is a filler that is never
    // checked.
    int reason;         // for a value kept as text
};

using Conversion = void (*)(const char*, int, TypedValue*);

// Runs one conversion over a table, with a fresh zeroed value for each row so that nothing carries
// over from the row before. The checks are non-fatal: a failing row is reported with its stored
// text and the rows after it still run.
void CheckRows(Conversion convert, const Row* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string("stored \"") + row.stored + "\"");
        TypedValue value{};
        // The length passed leaves out the terminating null, so "9:15" goes in as 4.
        convert(row.stored, static_cast<int>(std::string(row.stored).size()), &value);
        if (row.typed == nullptr) {
            EXPECT_EQ(value.type, QAREADER_TYPE_KEPT_AS_TEXT);
            EXPECT_EQ(value.reason, row.reason);
            EXPECT_EQ(value.length, 0);
        } else {
            EXPECT_NE(value.type, QAREADER_TYPE_KEPT_AS_TEXT) << "reason " << value.reason;
            EXPECT_EQ(std::string(value.text, value.length), row.typed);
            // The comparison above reads just `length` bytes and would miss a lost terminator,
            // which callers using `text` as a C string depend on.
            EXPECT_EQ(value.text[value.length], '\0');
        }
    }
}

constexpr int kNotANumber = QAREADER_REASON_NOT_A_NUMBER;

// Zero loses its minus but keeps its decimals, so "-0.00" gives "0.00", while
// "-000000000.000000001" stays negative because of its last digit. Surplus leading zeros go, a
// bare leading point gains a zero, and a point with nothing after it is dropped.
TEST(TypedValues, NumbersAreExactDecimalsOrKeptAsText) {
    const Row rows[] = {
        {"0", "0", 0},          {"-0", "0", 0},        {"-0.00", "0.00", 0},
        {"+5", "5", 0},         {"-12.50", "-12.50", 0}, {".5", "0.5", 0},
        {"-.5", "-0.5", 0},     {"1234.", "1234", 0},  {"007", "7", 0},
        {"00.10", "0.10", 0},   {"1,234", nullptr, kNotANumber},
        {" 12", nullptr, kNotANumber}, {"12 ", nullptr, kNotANumber},
        {"12a", nullptr, kNotANumber}, {"12a.5", nullptr, kNotANumber},
        {"1.2.3", nullptr, kNotANumber}, {"-", nullptr, kNotANumber},
        {".", nullptr, kNotANumber},  {"--5", nullptr, kNotANumber},
        {"+-5", nullptr, kNotANumber}, {"1e5", nullptr, kNotANumber},
        {"$12", nullptr, kNotANumber},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789", 0},
        {"-0000000000.000000000", "0.000000000", 0},
        {"-000000000.000000001", "-0.000000001", 0},
    };
    CheckRows(static_cast<Conversion>(&qareader::TypeNumber), rows, std::size(rows));
    // Digits are checked several at a time: a character next to the digits'
    // range, at any place of a long run, is not a number.
    for (char wrong : {'/', ':', '?', ' ', '\xB9'}) {
        for (size_t at = 0; at < 19; ++at) {
            std::string stored = "123456789.123456789";
            // The point is at index 9, which leaves 18 digit positions for each wrong character.
            if (stored[at] == '.') continue;
            // '/' and ':' are the direct neighbours of '0' and '9', and '\xB9' is '9' with its
            // high bit set, which a check that ignores that bit would accept.
            stored[at] = wrong;
            SCOPED_TRACE("stored \"" + stored + "\"");
            TypedValue value{};
            qareader::TypeNumber(stored.c_str(), static_cast<int>(stored.size()), &value);
            EXPECT_EQ(value.type, QAREADER_TYPE_KEPT_AS_TEXT);
            EXPECT_EQ(value.reason, kNotANumber);
        }
    }
}

// What counts is a digit after the point: "1234." has a point and is still an integer, "1234.0" is
// not. The value is reused, so the second call also has to clear the flag left by the first.
TEST(TypedValues, IntegerMeansNoDecimalPoint) {
    TypedValue value{};
    qareader::TypeNumber("1234.", 5, &value);
    EXPECT_TRUE(value.integer);
    qareader::TypeNumber("1234.0", 6, &value);
    EXPECT_FALSE(value.integer);
}

TEST(TypedValues, ValuesLongerThanWhatTheFilterKeepsAreNotGuessedAt) {
    const std::string digits(99, '1');
    const Conversion conversions[] = {&qareader::TypeNumber, &qareader::TypeDate,
                                      &qareader::TypeTime};
    for (Conversion convert : conversions) {
        TypedValue value{};
        // The length claims 120 characters where the buffer holds 99 and a null, so the expected
        // answer has to come from the length, not from reading that far.
        convert(digits.c_str(), 120, &value);
        EXPECT_EQ(value.type, QAREADER_TYPE_KEPT_AS_TEXT);
        EXPECT_EQ(value.reason, QAREADER_REASON_TOO_LONG);
    }
    TypedValue value{};
    // Here length and buffer agree at 99, and the whole text is expected back with no digit lost.
    qareader::TypeNumber(digits.c_str(), 99, &value);
    EXPECT_EQ(std::string(value.text), digits);
}

constexpr int kBadYear = QAREADER_REASON_BAD_YEAR;
constexpr int kBadMonth = QAREADER_REASON_BAD_MONTH;
constexpr int kBadDay = QAREADER_REASON_BAD_DAY;
constexpr int kNotADate = QAREADER_REASON_NOT_A_DATE;

// Leap years follow the Gregorian rule: 2000 has a 29 February, 1900 does not. A missing part or
// another separator is not a date at all, whereas an empty or malformed part is blamed on that
// part, as "1998//05" is on its month.
TEST(TypedValues, DatesAreRealCalendarDates) {
    const Row rows[] = {
        {"1998/02/05", "1998-02-05", 0}, {"1998-02-05", "1998-02-05", 0},
        {"1998/2/5", "1998-02-05", 0},   {"2000/02/29", "2000-02-29", 0},
        {"1996/02/29", "1996-02-29", 0}, {"1900/02/29", nullptr, kBadDay},
        {"2023/02/29", nullptr, kBadDay}, {"2023/04/31", nullptr, kBadDay},
        {"2023/12/31", "2023-12-31", 0}, {"1998/00/05", nullptr, kBadMonth},
        {"1998/13/01", nullptr, kBadMonth}, {"1998/1a/01", nullptr, kBadMonth},
        {"1998/02/00", nullptr, kBadDay}, {"1998/01/32", nullptr, kBadDay},
        {"1998/02/051", nullptr, kBadDay}, {"8/02/05", nullptr, kBadYear},
        {"98/02/05", nullptr, kBadYear},  {"998/02/05", nullptr, kBadYear},
        {"0000/01/01", nullptr, kBadYear}, {"19980/01/01", nullptr, kBadYear},
        {"1998/02", nullptr, kNotADate},  {"1998", nullptr, kNotADate},
        {"19980205", nullptr, kNotADate}, {"1998.02.05", nullptr, kNotADate},
        {"1998/02/05 ", nullptr, kBadDay}, {"1998//05", nullptr, kBadMonth},
    };
    CheckRows(static_cast<Conversion>(&qareader::TypeDate), rows, std::size(rows));
}

constexpr int kBadHour = QAREADER_REASON_BAD_HOUR;
constexpr int kBadMinutes = QAREADER_REASON_BAD_MINUTES;
constexpr int kNotATime = QAREADER_REASON_NOT_A_TIME;

// "24:00" becomes "00:00", but "24:30" is refused for its hour. When both parts are wrong, as in
// "25:70", the hour is the reason expected. Minutes need two digits, though the hour may have one.
TEST(TypedValues, TimesAreRealTimesOfDay) {
    const Row rows[] = {
        {"0:00", "00:00", 0},      {"00:00", "00:00", 0},   {"9:15", "09:15", 0},
        {"23:59", "23:59", 0},     {"24:00", "00:00", 0},   {"24:30", nullptr, kBadHour},
        {"25:00", nullptr, kBadHour}, {" 9:15", nullptr, kBadHour},
        {"-1:00", nullptr, kBadHour}, {":30", nullptr, kBadHour},
        {"7", nullptr, kNotATime}, {"12:5", nullptr, kBadMinutes},
        {"12:60", nullptr, kBadMinutes}, {"12:", nullptr, kBadMinutes},
        {"25:70", nullptr, kBadHour}, {"12:00:00", nullptr, kBadMinutes},
        {"123:00", nullptr, kBadHour},
    };
    CheckRows(static_cast<Conversion>(&qareader::TypeTime), rows, std::size(rows));
}

}  // namespace
