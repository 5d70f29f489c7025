// value_data_test.cpp -- values as data, and each field's display as data, held against the
// typed texts and the display texts the filter makes
#include "reader/value_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "database_builder.h"
#include "fixtures.h"
#include "reader_support.h"

namespace {

using readertest::Handle;

// Fills with zeros on the left up to width and never cuts: 5 in width 2 gives 05, 1998 in width 2
// stays 1998. The comparison comes before the subtraction because the sizes are unsigned and a
// longer text would wrap. Meant for values of 0 and above, as a minus sign would end up behind the
// zeros.
std::string Padded(int value, size_t width) {
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// A double's bits: a double compared bit for bit (0 is not -0).
uint64_t Bits(double number) { return std::bit_cast<uint64_t>(number); }

// Data of nothing but a type and a reason.
qareader_data Only(int type, int reason) {
    // The braces set every other member to zero or null, so comparing with this through SameData
    // also proves that nothing else was filled in.
    qareader_data only{};
    only.type = type;
    only.reason = reason;
    return only;
}

// Goes member by member because padding bytes may differ between equal structs. The digit runs are
// compared as pointers, not as text: two decimals are the same here only when both point into the
// same typed text, as two calls for one current record do. Data from ReadAll has null in both.
bool SameData(const qareader_data& a, const qareader_data& b) {
    return a.type == b.type && a.reason == b.reason && a.flags == b.flags && a.scale == b.scale &&
           a.int64 == b.int64 && Bits(a.number) == Bits(b.number) &&
           a.integer_digits == b.integer_digits && a.integer_length == b.integer_length &&
           a.fraction_digits == b.fraction_digits && a.precision == b.precision &&
           a.stored_integer_digits == b.stored_integer_digits && a.days == b.days &&
           a.year == b.year && a.month == b.month && a.day == b.day && a.minutes == b.minutes &&
           a.stored_sign == b.stored_sign;
}

// One value as read: its texts and its data, with the data's digit runs
// copied (the reader's texts live only until the next record).
struct Read {
    int type = QAREADER_TYPE_NULL;
    int reason = QAREADER_REASON_NONE;
    std::string display;
    std::string typed;
    // Once ReadAll has copied the digit runs into integer and fraction, the two pointers in here
    // are null; the lengths and counts stay valid. The helpers below therefore take digits from
    // the strings and everything else from data.
    qareader_data data;
    std::string integer;
    std::string fraction;
};

// ---- The documented rules, written out once more from qareader.h ----------------

// A date's display from the field's pattern and the value's data.
std::string ShowDate(std::string_view pattern, const qareader_data& data) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // The month must be 1 to 12, so this may be called only for data of type date; the zero month
    // of other data would index before the table.
    const std::string month_name = kMonths[data.month - 1];
    // The flags tell that the stored date had a single digit there. They change only what MM and
    // DD show: 1998/2/5 under MM/DD/YY gives 2/5/98, while 1998/02/05 gives 02/05/98.
    const bool short_month = (data.flags & QAREADER_DATA_SHORT_MONTH) != 0;
    const bool short_day = (data.flags & QAREADER_DATA_SHORT_DAY) != 0;
    std::string shown;
    for (size_t at = 0; at < pattern.size();) {
        // Moves at past the name when it matches, so each test in the chain below also consumes
        // its token. Longer names have to be tried before their own beginnings: with MM first,
        // MMMM would be shown as the month number twice.
        auto token = [&](std::string_view name) {
            if (pattern.substr(at, name.size()) != name) return false;
            at += name.size();
            return true;
        };
        if (token("YYYY")) {
            shown += Padded(data.year, 4);
        } else if (token("YY")) {
            // Only years of the 1900s are shortened. 1998 gives 98, but 2005 stays 2005 and 998
            // becomes 0998, so that a two-digit year can be read in one way.
            shown += data.year >= 1900 && data.year <= 1999 ? Padded(data.year % 100, 2)
                                                            : Padded(data.year, 4);
        } else if (token("MMMM")) {
            shown += month_name;
        } else if (token("MMM")) {
            shown += month_name.substr(0, 3);
        } else if (token("MM")) {
            // Width 1 adds no zero and cuts nothing, so a month of 12 shows both digits under
            // either width.
            shown += Padded(data.month, short_month ? 1 : 2);
        } else if (token("M")) {
            shown += std::to_string(data.month);
        } else if (token("DD")) {
            shown += Padded(data.day, short_day ? 1 : 2);
        } else if (token("D")) {
            shown += std::to_string(data.day);
        } else {
            // Separators, spaces and commas stand for themselves.
            shown += pattern[at++];
        }
    }
    return shown;
}

// A time's display from the field's pattern and the value's data.
std::string ShowTime(std::string_view pattern, const qareader_data& data) {
    // 24:00 is told from 0:00 by this flag, not by the minutes, so the hour is set from it before
    // any token is shown.
    const bool hour_24 = (data.flags & QAREADER_DATA_HOUR_24) != 0;
    const int hour = hour_24 ? 24 : data.minutes / 60;
    const int minute = data.minutes % 60;
    std::string shown;
    for (size_t at = 0; at < pattern.size();) {
        // The two-letter token has to be looked for before a single character is taken, or each m
        // would be copied as plain text.
        if (pattern.substr(at, 2) == "mm") {
            shown += Padded(minute, 2);
            at += 2;
            continue;
        }
        const char token = pattern[at++];
        if (token == 'H') {
            shown += std::to_string(hour);
        } else if (token == 'h') {
            // Hours 0, 12 and 24 all show as 12, and 13 shows as 1.
            shown += std::to_string(hour % 12 == 0 ? 12 : hour % 12);
        } else if (token == 'a') {
            // The order of the tests matters. 12:00 exactly is N while 12:30 is pm, and 24:00 must
            // be caught as M before the test for 12 and above would call it pm. 0:00 falls through
            // to am.
            shown += hour == 12 && minute == 0 ? "N" : hour_24 ? "M" : hour >= 12 ? "pm" : "am";
        } else {
            shown += token;
        }
    }
    return shown;
}

// A number's or money's display from the field's display and the value's data.
std::string ShowNumber(const qareader_display& display, const Read& value) {
    // Builds the text from left to right: sign, leading currency, whole digits, mark, decimals,
    // trailing currency. A stored -1234.5 in a grouped field with a leading $ and two decimals
    // thus gives -$1,234.50, with the sign outside the symbol.
    const qareader_data& data = value.data;
    std::string shown;
    // The sign as it was stored, not the negative flag: +5 keeps its plus and -0 its minus in the
    // display, although neither is negative as a value.
    if (data.stored_sign != 0) shown += data.stored_sign;
    const std::string blank = display.currency_blank != 0 ? " " : "";
    if (display.currency_place == QAREADER_CURRENCY_BEFORE) {
        shown += display.currency_symbol + blank;
    }
    std::string integer;
    // The digit run has its leading zeros removed, and the stored count brings them back: 007 has
    // the run 7 and a count of 3, so two zeros are put in front. For .5 the run is 0 but the count
    // is 0, so nothing stands before the mark.
    if (data.stored_integer_digits > 0) {
        integer = std::string(static_cast<size_t>(data.stored_integer_digits) - data.integer_length,
                              '0') +
                  value.integer;
    }
    if (display.grouping != 0) {
        // Works from the right, so an insertion does not shift the places still to come. 1234567
        // becomes 1234,567 at 7 and 1,234,567 at 4, and the loop stops at 1. Three digits or fewer
        // get no separator.
        for (size_t at = integer.size(); at > 3; at -= 3) {
            integer.insert(at - 3, 1, display.group_separator);
        }
    }
    shown += integer;
    const bool as_stored = display.decimals == QAREADER_DECIMALS_AS_STORED;
    const int places = as_stored ? data.scale : display.decimals;
    // A field that shows values as stored keeps a mark with nothing behind it, as in 1234. with
    // its point. With a fixed number of places the mark appears only if there are any.
    const bool mark = as_stored ? (data.flags & QAREADER_DATA_STORED_MARK) != 0 : places > 0;
    if (mark) shown += display.decimal_mark;
    std::string fraction = value.fraction;
    // Fills up or cuts off, without rounding: at two places 5 becomes 50 and 891 becomes 89. For a
    // field shown as stored, places is the scale, and the run already has that length.
    fraction.resize(static_cast<size_t>(places), '0');
    shown += fraction;
    if (display.currency_place == QAREADER_CURRENCY_AFTER) shown += blank + display.currency_symbol;
    return shown;
}

// The typed text once more from the data.
std::string TypedFromData(const Read& value) {
    const qareader_data& data = value.data;
    switch (data.type) {
        case QAREADER_TYPE_DECIMAL: {
            // Here the sign comes from the negative flag, so a stored -0.00 gives 0.00 and +5
            // gives 5. Compare ShowNumber, which keeps the stored sign.
            std::string text = (data.flags & QAREADER_DATA_NEGATIVE) != 0 ? "-" : "";
            text += value.integer;
            // Depends on the scale, not on a stored mark: 1234. has scale 0 and gives 1234.
            if (data.scale > 0) text += "." + value.fraction;
            return text;
        }
        case QAREADER_TYPE_DATE:
            return Padded(data.year, 4) + "-" + Padded(data.month, 2) + "-" + Padded(data.day, 2);
        case QAREADER_TYPE_TIME:
            return Padded(data.minutes / 60, 2) + ":" + Padded(data.minutes % 60, 2);
        // Text, null and values kept as text have no data from which a typed text could be made.
        default: return "";
    }
}

int32_t DaysOf(int year, int month, int day) {
    using namespace std::chrono;
    // The day count of the standard calendar, with 1970-01-01 as day 0 and earlier dates negative.
    // It is worked out apart from the reader, so the days it reports are checked against a second
    // source.
    const sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)}};
    return static_cast<int32_t>(days.time_since_epoch().count());
}

double Parsed(const std::string& decimal) {
    double value = 0;
    // from_chars rounds to the nearest double and does not depend on the locale. It takes a
    // leading minus but no plus, which is why callers pass typed or built texts and not stored
    // ones. On failure the check reports the text and 0 is returned.
    const auto result = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
    EXPECT_EQ(result.ec, std::errc()) << decimal;
    return value;
}

// The calls that give one piece of the data give what the data holds.
void CheckPieces(const qareader_database* database, int index, const qareader_data& data) {
    SCOPED_TRACE("value " + std::to_string(index));
    const bool decimal = data.type == QAREADER_TYPE_DECIMAL;
    // Starts at -1 because the call has to write 0 even when it returns 0. The comparison with
    // data.int64 below would otherwise fail for any value that does not fit.
    int64_t int64 = -1;
    EXPECT_EQ(qareader_value_int64(database, index, &int64),
              (data.flags & QAREADER_DATA_INT64) != 0 ? 1 : 0);
    EXPECT_EQ(int64, data.int64);
    const double number = qareader_value_double(database, index);
    if (decimal) {
        EXPECT_EQ(Bits(number), Bits(data.number));
    } else {
        // The struct holds number 0 for a value that is no decimal, but the single call has no
        // type beside it and answers with NaN, which cannot be taken for a real zero.
        EXPECT_TRUE(std::isnan(number));
    }
    // Again -1 as a start: for anything but a date, all four have to be overwritten with the zeros
    // that the data holds.
    int32_t parts[4] = {-1, -1, -1, -1};
    EXPECT_EQ(qareader_value_date(database, index, &parts[0], &parts[1], &parts[2], &parts[3]),
              data.type == QAREADER_TYPE_DATE ? 1 : 0);
    EXPECT_EQ(parts[0], data.days);
    EXPECT_EQ(parts[1], data.year);
    EXPECT_EQ(parts[2], data.month);
    EXPECT_EQ(parts[3], data.day);
    // 0 minutes is midnight, a real time, so no time is told by -1.
    EXPECT_EQ(qareader_value_minutes(database, index),
              data.type == QAREADER_TYPE_TIME ? data.minutes : -1);
}

std::vector<std::vector<Read>> ReadAll(qareader_database* database) {
    const int fields = qareader_field_count(database);
    std::vector<std::vector<Read>> records;
    // The two arrays are reused for each record, so what is kept must be copied out before the
    // next turn of the loop.
    std::vector<qareader_value_parts> parts(static_cast<size_t>(fields));
    std::vector<qareader_data> data(static_cast<size_t>(fields));
    while (qareader_next(database) == QAREADER_OK) {
        EXPECT_EQ(qareader_record_values(database, parts.data(), fields), fields);
        EXPECT_EQ(qareader_record_data(database, data.data(), fields, sizeof(qareader_data)),
                  fields);
        std::vector<Read> record(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            Read& value = record[i];
            value.type = parts[i].type;
            value.reason = parts[i].reason;
            if (parts[i].display != nullptr) {
                value.display.assign(parts[i].display, parts[i].display_length);
            }
            if (parts[i].typed != nullptr)
                value.typed.assign(parts[i].typed, parts[i].typed_length);
            value.data = data[i];
            // Has to run inside the loop, while this record is the current one; the single calls
            // answer from the handle and not from data.
            CheckPieces(database, static_cast<int>(i), data[i]);
            // Only decimals have digit runs, so a null pointer here means another type. The
            // fraction has no length of its own: the scale is its length, 0 for a whole number.
            if (data[i].integer_digits != nullptr) {
                value.integer.assign(data[i].integer_digits, data[i].integer_length);
                value.fraction.assign(data[i].fraction_digits, static_cast<size_t>(data[i].scale));
                // The views lie in the typed text.
                EXPECT_EQ(data[i].integer_digits,
                          parts[i].typed + (parts[i].typed[0] == '-' ? 1 : 0));
                // After the next qareader_next the pointers would refer to texts that are gone.
                // With null, a decimal kept in a Read can still be compared and copied.
                value.data.integer_digits = nullptr;
                value.data.fraction_digits = nullptr;
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

const std::string& DisplayOf(const Read& value) { return value.display; }

qareader_display DisplayOfField(const qareader_database* database, int field) {
    qareader_display display{};
    EXPECT_EQ(qareader_field_display(database, field, &display, sizeof display), QAREADER_OK);
    return display;
}

// A database of one field of `descriptor` holding one value a record.
std::vector<uint8_t> OneField(qabuild::Descriptor descriptor,
                              const std::vector<std::string>& values,
                              const qabuild::Settings& settings = {}) {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.fields = {descriptor};
    contents.names = {"Value"};
    contents.settings = settings;
    // Each value becomes a record of its own, so record i of the file read back belongs to
    // values[i] and the tests can pair them by index.
    for (const std::string& value : values) contents.records.push_back({value});
    return qabuild::BuildDatabase(contents);
}

// ---- Decimals -------------------------------------------------------------------

struct DecimalRow {
    // The text put into the field. The members after it are what the reader must report for it.
    const char* stored;
    const char* integer;  // the digit runs
    const char* fraction;
    // The value where it is whole and in range, otherwise 0. A scale above 0 rules it out even if
    // all decimals are zeros, as for -0.00.
    int64_t int64;
    // Digits from the first one that is not zero, across both runs: 0.050 has 2, 1234.50 has 6 and
    // zero has 0.
    int precision;
    // Whole digits as stored, leading zeros counted: 3 for 007, 0 for .5.
    int stored_integer_digits;
    // The sign of the value, so false for -0 and -0.00 while stored_sign is still a minus.
    bool negative;
    bool fits;  // QAREADER_DATA_INT64
    char stored_sign;
    bool stored_mark;
};

TEST(ValueData, DecimalsTakenApartWithTheirInt64AndNearestDouble) {
    // Both ends of the int64 range stand next to their neighbours just outside.
    // 9223372036854775808 fits only with a minus, so the range cannot be judged from the digits
    // alone. 9007199254740993 is 2^53 + 1: exact as int64, but between two doubles.
    const DecimalRow rows[] = {
        {"0", "0", "", 0, 0, 1, false, true, 0, false},
        {"-0", "0", "", 0, 0, 1, false, true, '-', false},
        {"-0.00", "0", "00", 0, 0, 1, false, false, '-', true},
        {"+5", "5", "", 5, 1, 1, false, true, '+', false},
        {"007", "7", "", 7, 1, 3, false, true, 0, false},
        {".5", "0", "5", 0, 1, 0, false, false, 0, true},
        {"-.5", "0", "5", 0, 1, 0, true, false, '-', true},
        {"1234.", "1234", "", 1234, 4, 4, false, true, 0, true},
        {"-1234.50", "1234", "50", 0, 6, 4, true, false, '-', true},
        {"0.050", "0", "050", 0, 2, 1, false, false, 0, true},
        {"9223372036854775807", "9223372036854775807", "", INT64_MAX, 19, 19, false, true, 0,
         false},
        {"-9223372036854775808", "9223372036854775808", "", INT64_MIN, 19, 19, true, true, '-',
         false},
        {"9223372036854775808", "9223372036854775808", "", 0, 19, 19, false, false, 0, false},
        {"-9223372036854775809", "9223372036854775809", "", 0, 19, 19, true, false, '-', false},
        {"18446744073709551616", "18446744073709551616", "", 0, 20, 20, false, false, 0, false},
        {"00000000000000000000000012", "12", "", 12, 2, 26, false, true, 0, false},
        {"9007199254740993", "9007199254740993", "", 9007199254740993, 16, 16, false, true, 0,
         false},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890", "123456789",
         0, 39, 30, false, false, 0, true},
        {"0.000000000000000000000000000001", "0", "000000000000000000000000000001", 0, 1, 1, false,
         false, 0, true},
        {"-1.7976931348623157", "1", "7976931348623157", 0, 17, 1, true, false, '-', true},
    };
    std::vector<std::string> stored;
    for (const DecimalRow& row : rows) stored.push_back(row.stored);
    // A field of free decimals, so that the display does not fix the number of places and all
    // stored forms can share one field.
    const std::vector<uint8_t> bytes =
        OneField(qabuild::NumericField(qabuild::kSubtypeFreeDecimals), stored);
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const auto records = ReadAll(database.get());
    // Stops here if a record is missing, as the loop pairs records and rows by index.
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const DecimalRow& row = rows[i];
        const Read& value = records[i][0];
        const qareader_data& data = value.data;
        SCOPED_TRACE(std::string("stored ") + row.stored);
        ASSERT_EQ(data.type, QAREADER_TYPE_DECIMAL);
        const std::string& typed = value.typed;
        EXPECT_EQ(TypedFromData(value), typed);
        EXPECT_EQ(value.integer, row.integer);
        EXPECT_EQ(value.fraction, row.fraction);
        EXPECT_EQ(data.scale, static_cast<int>(value.fraction.size()));
        EXPECT_EQ((data.flags & QAREADER_DATA_NEGATIVE) != 0, row.negative);
        EXPECT_EQ((data.flags & QAREADER_DATA_INT64) != 0, row.fits);
        EXPECT_EQ(data.int64, row.int64);
        EXPECT_EQ(data.precision, row.precision);
        EXPECT_EQ(data.stored_integer_digits, row.stored_integer_digits);
        EXPECT_EQ(data.stored_sign, row.stored_sign);
        EXPECT_EQ((data.flags & QAREADER_DATA_STORED_MARK) != 0, row.stored_mark);
        // The double nearest to the exact decimal, bit for bit; no negative zero.
        const double expected = Parsed(typed);
        EXPECT_EQ(Bits(data.number), Bits(expected)) << data.number << " against " << expected;
        // A decimal leaves the members of dates and times at zero.
        EXPECT_EQ(data.days, 0);
        EXPECT_EQ(data.minutes, 0);
    }
}

// Decimals of up to 99 digits, half of them past the quick conversion, and
// halfway cases: the double is the correctly rounded one.
TEST(ValueData, NearestDoubleIsCorrectlyRoundedForAnyDigits) {
    // A fixed seed makes every run try the same numbers, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    auto digits = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    // The first entries lie at the edge of what 53 bits hold. 9007199254740993 is midway between
    // two doubles and goes to the even one, 9007199254740992; 9007199254740995 is midway as well
    // and goes up to 9007199254740996.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"9007199254740993", ""},
        {"9007199254740995", ""},
        {"9007199254740992", "5"},
        {"0", "1"},
        {"1", "5"},
        {"123456789012345678", "5"},
        {std::string(99, '9'), ""},
        {"0", std::string(98, '9')},
        {"0", std::string(98, '0') + "1"},
        // Halfway between 1 and the next double, 1 + 2^-53, and just past it.
        {"1", "00000000000000011102230246251565404236316680908203125"},
        {"1", "000000000000000111022302462515654042363166809082031250000001"},
    };
    for (int i = 0; i < 4000; ++i) {
        // At most 39 whole digits, and decimals that keep the total at 98 or below: 39 whole
        // digits leave random() % 60, so up to 59 decimals.
        const size_t whole = random() % 40;
        const size_t part = random() % (99 - whole);
        std::string integer = digits(whole);
        while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
        // No whole digits at all still needs the run 0, the form in which the reader gives .5. The
        // line above likewise strips leading zeros down to one digit.
        if (integer.empty()) integer = "0";
        cases.emplace_back(integer, digits(part));
    }
    for (const auto& [integer, fraction] : cases) {
        for (bool negative : {false, true}) {
            const std::string decimal =
                (negative ? "-" : "") + integer + (fraction.empty() ? "" : "." + fraction);
            // Called directly with the digit runs, without a database, so thousands of numbers can
            // be tried quickly. Should a number be zero, the negative one has to come back as -0,
            // since from_chars gives that for a text of -0.
            const double got = qareader::NearestDouble(integer, fraction, negative);
            const double expected = Parsed(decimal);
            ASSERT_EQ(Bits(got), Bits(expected))
                << decimal << ": " << got << " against " << expected;
        }
    }
}

// ---- Dates and times ------------------------------------------------------------

const std::vector<std::string> kStoredDates = {
    "1998/02/05", "1998/2/5",   "1998-11-03", "1998/12/5",  "1998/1/31",
    "1900/01/01", "1999/10/31", "2000/02/29", "2005/12/25", "2000/1/9",
    "0998/07/04", "0001/01/01", "9999/12/31", "1969/12/31", "1970-01-01",
};

TEST(ValueData, DatesAsDaysAndParts) {
    const std::vector<uint8_t> bytes =
        OneField(qabuild::NumericField(qabuild::kSubtypeDate), kStoredDates);
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const auto records = ReadAll(database.get());
    ASSERT_EQ(records.size(), kStoredDates.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& stored = kStoredDates[i];
        SCOPED_TRACE("stored " + stored);
        const qareader_data& data = records[i][0].data;
        ASSERT_EQ(data.type, QAREADER_TYPE_DATE);
        EXPECT_EQ(TypedFromData(records[i][0]), records[i][0].typed);
        EXPECT_EQ(data.days, DaysOf(data.year, data.month, data.day));
        // The stored year has four digits in each of these dates, so the separators start at index
        // 4 and the month at 5.
        EXPECT_EQ(std::stoi(stored.substr(0, 4)), data.year);
        // The position of the second separator gives both lengths. In 1998/2/5 it is at 6, so the
        // month has one digit; in 1998/12/5 it is at 7 of 9 characters, which leaves one digit for
        // the day.
        const size_t second = stored.find_first_of("/-", 5);
        EXPECT_EQ((data.flags & QAREADER_DATA_SHORT_MONTH) != 0, second == 6);
        EXPECT_EQ((data.flags & QAREADER_DATA_SHORT_DAY) != 0, stored.size() - second == 2);
        // A date does not offer its day count as a number: these members stay zero.
        EXPECT_EQ(data.int64, 0);
        EXPECT_EQ(data.number, 0);
    }
    // Fixed numbers besides the calendar's, one on each side of day 0. The indexes follow the
    // order of kStoredDates, so a date added there must go at the end.
    EXPECT_EQ(records[0][0].data.days, 10262);  // 1998-02-05
    EXPECT_EQ(records[13][0].data.days, -1);    // 1969-12-31
}

// Every date format code, the unnamed ones too: the pattern shows each date as
// the filter does.
TEST(ValueData, EveryDateFormatCodesPatternGivesTheDisplayText) {
    // An int and not a uint8_t, which would wrap from 255 to 0 and never end the loop.
    for (int code = 0; code <= 255; ++code) {
        SCOPED_TRACE("date format " + std::to_string(code));
        qabuild::Settings settings;
        settings.date_format = static_cast<uint8_t>(code);
        const std::vector<uint8_t> bytes =
            OneField(qabuild::NumericField(qabuild::kSubtypeDate), kStoredDates, settings);
        Handle database = readertest::OpenMemory(bytes);
        ASSERT_TRUE(database);
        const qareader_display display = DisplayOfField(database.get(), 0);
        EXPECT_EQ(display.kind, QAREADER_KIND_DATE);
        EXPECT_EQ(display.date_format, code);
        // The code as stored is kept in date_format; this one tells which format is really used. 0
        // is shown as 9, codes above 20 as 16, and 1 to 20 as themselves.
        EXPECT_EQ(display.date_format_shown, code == 0 ? 9 : code > 20 ? 16 : code);
        // The same from the code alone.
        qareader_display of_code{};
        ASSERT_EQ(qareader_format_display(QAREADER_KIND_DATE, code, &of_code, sizeof of_code),
                  QAREADER_OK);
        EXPECT_EQ(of_code.kind, QAREADER_KIND_DATE);
        EXPECT_EQ(of_code.date_format, code);
        EXPECT_EQ(of_code.date_format_shown, display.date_format_shown);
        // The pattern has to depend on the code alone, so asking without a database gives the same
        // text as asking for the field.
        EXPECT_STREQ(of_code.date_pattern, display.date_pattern);
        for (const auto& record : ReadAll(database.get())) {
            ASSERT_EQ(record[0].data.type, QAREADER_TYPE_DATE);
            // The pattern and the data together must be enough to make the text that the filter
            // makes, down to dates with short months or days.
            EXPECT_EQ(ShowDate(display.date_pattern, record[0].data), DisplayOf(record[0]))
                << display.date_pattern;
        }
    }
}

// Midnight, noon and the minutes around them decide between am, pm, N and M. 0:00 and 00:00 are
// the same time stored in two ways, and 24:00 is a third form with a flag of its own.
const std::vector<std::string> kStoredTimes = {
    "0:00",  "00:00", "0:30",  "9:05",  "09:05", "11:59",
    "12:00", "12:30", "13:05", "23:59", "24:00", "7:00",
};

TEST(ValueData, EveryTimeFormatCodesPatternGivesTheDisplayText) {
    for (int code = 0; code <= 255; ++code) {
        SCOPED_TRACE("time format " + std::to_string(code));
        qabuild::Settings settings;
        settings.time_format = static_cast<uint8_t>(code);
        const std::vector<uint8_t> bytes =
            OneField(qabuild::NumericField(qabuild::kSubtypeTime), kStoredTimes, settings);
        Handle database = readertest::OpenMemory(bytes);
        ASSERT_TRUE(database);
        const qareader_display display = DisplayOfField(database.get(), 0);
        EXPECT_EQ(display.time_format, code);
        // Only code 1 shows twelve hours and only code 3 has a point between hours and minutes;
        // all other codes, up to 255, show 24 hours with a colon.
        EXPECT_EQ(display.twelve_hour, code == 1 ? 1 : 0);
        EXPECT_EQ(display.time_separator, code == 3 ? '.' : ':');
        qareader_display of_code{};
        ASSERT_EQ(qareader_format_display(QAREADER_KIND_TIME, code, &of_code, sizeof of_code),
                  QAREADER_OK);
        EXPECT_EQ(of_code.kind, QAREADER_KIND_TIME);
        EXPECT_EQ(of_code.time_format, code);
        EXPECT_EQ(of_code.twelve_hour, display.twelve_hour);
        EXPECT_EQ(of_code.time_separator, display.time_separator);
        EXPECT_STREQ(of_code.time_pattern, display.time_pattern);
        const auto records = ReadAll(database.get());
        ASSERT_EQ(records.size(), kStoredTimes.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const qareader_data& data = records[i][0].data;
            // Has to hold before the pattern is applied, because ShowTime reads the minutes
            // without looking at the type.
            ASSERT_EQ(data.type, QAREADER_TYPE_TIME) << kStoredTimes[i];
            EXPECT_EQ(TypedFromData(records[i][0]), records[i][0].typed);
            EXPECT_EQ((data.flags & QAREADER_DATA_HOUR_24) != 0, kStoredTimes[i] == "24:00");
            EXPECT_EQ(ShowTime(display.time_pattern, data), DisplayOf(records[i][0]))
                << kStoredTimes[i] << " in " << display.time_pattern;
        }
    }
}

// ---- Numbers and money ----------------------------------------------------------

TEST(ValueData, NumbersAndMoneyShowAsTheirDisplayDescribes) {
    // Every form that the display treats in its own way: signs, a zero with a sign, no digit
    // before or behind the mark, leading zeros, more decimals than a field shows, and a number too
    // large for int64.
    const std::vector<std::string> stored = {
        "1234567.891", "-1234.5", "+5",   "-0",    ".5",     "-.5",  "007",
        "1234.",       "0",       "0.05", "-0.00", "123456", "1000", "99999999999999999999.9",
    };
    struct SettingsRow {
        uint8_t currency_char;
        uint8_t placement;
        uint8_t blank;
        uint8_t money_places;
        uint8_t convention;
    };
    const SettingsRow settings_rows[] = {
        {'$', 1, 0, 2, 1},  {'$', 2, 1, 0, 2}, {0x9E, 1, 1, 3, 2},
        {0x9E, 2, 0, 1, 1}, {0, 1, 1, 2, 1},   {'$', 3, 1, 2, 1},
    };
    // Each stored value is put into all of these, so one text is seen as stored, with fixed
    // places, grouped and as money.
    const qabuild::Descriptor fields[] = {
        qabuild::NumericField(qabuild::kSubtypeFreeDecimals),
        qabuild::NumericField(qabuild::kSubtypeNoDecimals),
        qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
        qabuild::NumericField(qabuild::DecimalsSubtype(0, true)),
        qabuild::NumericField(qabuild::DecimalsSubtype(5, false)),
        qabuild::NumericField(qabuild::kSubtypeMoney),
        qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
    };
    for (const SettingsRow& row : settings_rows) {
        qabuild::DatabaseSpec contents;
        contents.newer_layout = true;
        contents.fields.assign(std::begin(fields), std::end(fields));
        for (size_t i = 0; i < std::size(fields); ++i) {
            contents.names.push_back("F" + std::to_string(i));
        }
        contents.settings.currency_char = row.currency_char;
        contents.settings.currency_placement = row.placement;
        contents.settings.currency_space = row.blank;
        // The file holds one more than the number of places, so 2 places are stored as 3.
        contents.settings.stored_money_decimals = static_cast<uint8_t>(row.money_places + 1);
        contents.settings.decimal_convention = row.convention;
        for (const std::string& value : stored) {
            // One record with the same text in every field: a count and a value make a vector of
            // that many copies.
            contents.records.emplace_back(std::size(fields), value);
        }
        const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
        Handle database = readertest::OpenMemory(bytes);
        ASSERT_TRUE(database);
        std::vector<qareader_display> displays;
        for (int field = 0; field < static_cast<int>(std::size(fields)); ++field) {
            displays.push_back(DisplayOfField(database.get(), field));
            // The display struct and the single calls for decimals and grouping must agree, as
            // both describe the same field.
            EXPECT_EQ(displays.back().decimals, qareader_field_decimals(database.get(), field));
            EXPECT_EQ(displays.back().grouping, qareader_field_grouping(database.get(), field));
        }
        const auto records = ReadAll(database.get());
        ASSERT_EQ(records.size(), stored.size());
        for (size_t record = 0; record < records.size(); ++record) {
            for (size_t field = 0; field < std::size(fields); ++field) {
                const Read& value = records[record][field];
                SCOPED_TRACE("stored " + stored[record] + ", field " + std::to_string(field) +
                             ", currency " + std::to_string(row.currency_char) + " placed " +
                             std::to_string(row.placement));
                ASSERT_EQ(value.data.type, QAREADER_TYPE_DECIMAL);
                // Symbol, place, blank, mark and separator all come from the display struct. The
                // settings are not consulted here, so a member that described them wrongly would
                // show up as a different text.
                EXPECT_EQ(ShowNumber(displays[field], value), DisplayOf(value));
            }
        }
    }
}

// ---- Every value of every sample and fixture -------------------------------------

// Each typed value's data gives back its typed text, and with its field's
// display its display text; other values have no data but their type.
void CheckEveryValue(const std::vector<uint8_t>& bytes) {
    Handle database = readertest::OpenMemory(bytes);
    // A failed ASSERT leaves only this function; the test goes on with its next file.
    ASSERT_TRUE(database);
    const int fields = qareader_field_count(database.get());
    // Fetched once before reading, since a field's display does not change from record to record.
    std::vector<qareader_display> displays;
    displays.reserve(static_cast<size_t>(fields));
    for (int field = 0; field < fields; ++field) {
        displays.push_back(DisplayOfField(database.get(), field));
    }
    // Counts the values that had data to check. Without the test at the end, a file read as
    // nothing but text, or as no records, would pass unnoticed.
    size_t checked = 0;
    for (const auto& record : ReadAll(database.get())) {
        for (size_t field = 0; field < record.size(); ++field) {
            const Read& value = record[field];
            const qareader_data& data = value.data;
            SCOPED_TRACE("field " + std::to_string(field) + ": " + DisplayOf(value));
            EXPECT_EQ(data.type, value.type);
            EXPECT_EQ(data.reason, value.reason);
            const qareader_display& display = displays[field];
            switch (data.type) {
                case QAREADER_TYPE_DECIMAL:
                    EXPECT_EQ(TypedFromData(value), value.typed);
                    EXPECT_EQ(ShowNumber(display, value), DisplayOf(value));
                    ++checked;
                    break;
                case QAREADER_TYPE_DATE:
                    EXPECT_EQ(TypedFromData(value), value.typed);
                    EXPECT_EQ(ShowDate(display.date_pattern, data), DisplayOf(value));
                    ++checked;
                    break;
                case QAREADER_TYPE_TIME:
                    EXPECT_EQ(TypedFromData(value), value.typed);
                    EXPECT_EQ(ShowTime(display.time_pattern, data), DisplayOf(value));
                    ++checked;
                    break;
                // Everything besides type and reason must be zero or null, so no number or date is
                // left over from another value.
                default: EXPECT_TRUE(SameData(data, Only(data.type, data.reason))); break;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST(ValueData, EveryValueOfTheSamplesAndFixturesGivesBackItsTexts) {
    for (const readertest::Sample& sample : readertest::Samples()) {
        SCOPED_TRACE(sample.name);
        CheckEveryValue(sample.bytes);
    }
    for (const readertest::Fixture& fixture : readertest::SoundFixtures()) {
        SCOPED_TRACE(fixture.name);
        CheckEveryValue(fixture.bytes);
    }
}

// ---- The calls --------------------------------------------------------------------

TEST(ValueData, KeptAsTextNullAndTextHoldOnlyTheirTypeAndReason) {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.fields = {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeNoDecimals),
                       qabuild::NumericField(qabuild::kSubtypeDate),
                       qabuild::NumericField(qabuild::kSubtypeTime)};
    contents.names = {"T", "N", "D", "H"};
    // An empty text field is text, while an empty number, date or time is null. 12 in a text field
    // stays text although it looks like a number. 12a, month 13 and hour 25 are kept as text, each
    // with its own reason.
    contents.records = {{"12", "12a", "1998/13/01", ""}, {"", "", "", "25:00"}};
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const struct {
        int type;
        int reason;
    } expected[2][4] = {
        {{QAREADER_TYPE_TEXT, 0},
         {QAREADER_TYPE_KEPT_AS_TEXT, QAREADER_REASON_NOT_A_NUMBER},
         {QAREADER_TYPE_KEPT_AS_TEXT, QAREADER_REASON_BAD_MONTH},
         {QAREADER_TYPE_NULL, 0}},
        {{QAREADER_TYPE_TEXT, 0},
         {QAREADER_TYPE_NULL, 0},
         {QAREADER_TYPE_NULL, 0},
         {QAREADER_TYPE_KEPT_AS_TEXT, QAREADER_REASON_BAD_HOUR}},
    };
    const auto records = ReadAll(database.get());
    ASSERT_EQ(records.size(), 2u);
    for (size_t record = 0; record < 2; ++record) {
        for (size_t field = 0; field < 4; ++field) {
            // The full struct to expect, so the comparison also covers the members that must stay
            // zero.
            const qareader_data only =
                Only(expected[record][field].type, expected[record][field].reason);
            EXPECT_TRUE(SameData(records[record][field].data, only)) << record << " " << field;
        }
    }
    // Without typed values, nothing but the display is known.
    qareader_options options;
    qareader_options_init(&options);
    options.display_only = 1;
    Handle shown = readertest::OpenMemory(bytes, &options);
    ASSERT_TRUE(shown);
    ASSERT_EQ(qareader_next(shown.get()), QAREADER_OK);
    qareader_data data{};
    // Field 1 holds 12a. Read with types its reason was that it is no number; here types were not
    // asked for, so the reason has to say that instead.
    ASSERT_EQ(qareader_value_data(shown.get(), 1, &data, sizeof data), QAREADER_OK);
    EXPECT_EQ(data.type, QAREADER_TYPE_KEPT_AS_TEXT);
    EXPECT_EQ(data.reason, QAREADER_REASON_NO_TYPE);
    EXPECT_EQ(data.flags, 0u);
}

// A caller's struct of another size: a larger one (a later header) gets zeros
// behind the members known, the array's elements struct_size apart; a smaller
// one is refused.
TEST(ValueData, StructsOfOtherSizesAndBadArguments) {
    const std::vector<uint8_t> bytes =
        OneField(qabuild::NumericField(qabuild::kSubtypeFreeDecimals), {"-12.5", "7"});
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
    qareader_data exact{};
    // The yardstick for the calls with larger structs below. It stays valid because no other
    // record is read in between, so its digit pointers still point into the current text.
    ASSERT_EQ(qareader_value_data(database.get(), 0, &exact, sizeof exact), QAREADER_OK);
    EXPECT_EQ(exact.number, -12.5);

    constexpr size_t kLarger = sizeof(qareader_data) + 24;
    // Room for two elements, filled with a byte that is neither zero nor likely to be left by the
    // call: it tells bytes set to zero from bytes not written.
    std::vector<unsigned char> larger(2 * kLarger, 0xAB);
    EXPECT_EQ(qareader_record_data(database.get(), reinterpret_cast<qareader_data*>(larger.data()),
                                   2, kLarger),
              1);
    qareader_data first;
    // Copied out, so that the struct is not read through a pointer into a byte buffer.
    std::memcpy(&first, larger.data(), sizeof first);
    EXPECT_TRUE(SameData(first, exact));
    for (size_t i = sizeof exact; i < kLarger; ++i) EXPECT_EQ(larger[i], 0) << i;
    EXPECT_EQ(larger[kLarger], 0xAB);  // one field: the second element is not written
    std::vector<unsigned char> one(kLarger, 0xAB);
    EXPECT_EQ(qareader_value_data(database.get(), 0, reinterpret_cast<qareader_data*>(one.data()),
                                  kLarger),
              QAREADER_OK);
    // One value and an array of values must fill a larger struct in the same way, the zeros at its
    // end included.
    EXPECT_EQ(std::memcmp(one.data(), larger.data(), kLarger), 0);

    qareader_data data{};
    // A mark to tell the two kinds of refusal apart. When the size is too small nothing may be
    // written, but when only the index is wrong, as in the second call below, the struct is
    // cleared to null.
    data.type = 99;
    EXPECT_EQ(qareader_value_data(database.get(), 0, &data, sizeof data - 1),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(data.type, 99);  // untouched
    EXPECT_EQ(qareader_value_data(database.get(), 1, &data, sizeof data), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(data.type, QAREADER_TYPE_NULL);
    EXPECT_EQ(qareader_value_data(database.get(), -1, &data, sizeof data), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_value_data(nullptr, 0, &data, sizeof data), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_value_data(database.get(), 0, nullptr, sizeof data),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_data(database.get(), &data, 1, sizeof data - 1),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_data(database.get(), nullptr, 1, sizeof data),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_data(database.get(), &data, -1, sizeof data),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_data(nullptr, &data, 1, sizeof data), QAREADER_ERROR_ARGUMENT);
    // Zero elements need no array, so a null pointer is accepted and the answer is a count of 0,
    // not an error.
    EXPECT_EQ(qareader_record_data(database.get(), nullptr, 0, sizeof data), 0);
    // The pieces of a value beyond the fields, or of no database, are those of no value.
    for (const qareader_database* handle :
         {database.get(), static_cast<qareader_database*>(nullptr)}) {
        // The out value must be set to 0 even when the handle is null.
        int64_t int64 = -1;
        EXPECT_EQ(qareader_value_int64(handle, 1, &int64), 0);
        EXPECT_EQ(int64, 0);
        // The out pointer may be null; the return value alone then tells whether the value fits.
        EXPECT_EQ(qareader_value_int64(handle, 0, nullptr), 0);  // -12.5, or no database
        EXPECT_TRUE(std::isnan(qareader_value_double(handle, 1)));
        EXPECT_EQ(qareader_value_date(handle, 1, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(qareader_value_minutes(handle, 1), -1);
    }

    qareader_display display{};
    EXPECT_EQ(qareader_field_display(database.get(), 0, &display, sizeof display - 1),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_field_display(database.get(), 1, &display, sizeof display),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_field_display(nullptr, 0, &display, sizeof display),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_field_display(database.get(), 0, nullptr, sizeof display),
              QAREADER_ERROR_ARGUMENT);
    // Only dates and times have format codes. Other kinds are refused whatever the code, and a
    // negative code is refused for both.
    for (const auto& [kind, code] :
         {std::pair{QAREADER_KIND_NUMBER, 1}, std::pair{QAREADER_KIND_TEXT, 1},
          std::pair{QAREADER_KIND_DATE, -1}, std::pair{QAREADER_KIND_TIME, -1}}) {
        EXPECT_EQ(qareader_format_display(kind, code, &display, sizeof display),
                  QAREADER_ERROR_ARGUMENT)
            << kind << " " << code;
    }
    EXPECT_EQ(qareader_format_display(QAREADER_KIND_DATE, 1, nullptr, sizeof display),
              QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_format_display(QAREADER_KIND_DATE, 1, &display, sizeof display - 1),
              QAREADER_ERROR_ARGUMENT);
    // The display struct grows by the same rule as the data: bytes behind the members known are
    // set to zero.
    std::vector<unsigned char> larger_display(sizeof display + 16, 0xAB);
    EXPECT_EQ(qareader_field_display(database.get(), 0,
                                     reinterpret_cast<qareader_display*>(larger_display.data()),
                                     larger_display.size()),
              QAREADER_OK);
    for (size_t i = sizeof display; i < larger_display.size(); ++i) {
        EXPECT_EQ(larger_display[i], 0) << i;
    }
}

// Members of another kind are 0 and their texts "", never null.
TEST(ValueData, AFieldsDisplayHoldsOnlyWhatItsKindShows) {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.fields = {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeDate),
                       qabuild::NumericField(qabuild::kSubtypeMoney)};
    contents.names = {"T", "D", "M"};
    // The date format belongs to the whole database, so this also shows that fields of other kinds
    // do not report it. The other settings keep the builder's defaults, on which the money checks
    // below rest.
    contents.settings.date_format = 11;
    contents.records = {{"a", "1998/02/05", "1"}};
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const qareader_display text = DisplayOfField(database.get(), 0);
    EXPECT_EQ(text.kind, QAREADER_KIND_TEXT);
    EXPECT_STREQ(text.date_pattern, "");
    EXPECT_STREQ(text.time_pattern, "");
    EXPECT_STREQ(text.currency_symbol, "");
    EXPECT_EQ(text.decimal_mark, 0);
    const qareader_display date = DisplayOfField(database.get(), 1);
    // The pattern has two spaces before the day, and 1998/02/05 is shown as February  5, 1998 with
    // no zero, as D has no padding.
    EXPECT_STREQ(date.date_pattern, "MMMM  D, YYYY");
    EXPECT_EQ(date.decimal_mark, 0);
    EXPECT_STREQ(date.currency_symbol, "");
    const qareader_display money = DisplayOfField(database.get(), 2);
    EXPECT_EQ(money.currency_place, QAREADER_CURRENCY_BEFORE);
    EXPECT_STREQ(money.currency_symbol, "$");
    EXPECT_EQ(money.decimals, 2);
    EXPECT_EQ(money.decimal_mark, '.');
    EXPECT_EQ(money.group_separator, ',');
    EXPECT_STREQ(money.date_pattern, "");
    // 0 although the database has format 11, since a money field shows no date.
    EXPECT_EQ(money.date_format, 0);
}

}  // namespace
