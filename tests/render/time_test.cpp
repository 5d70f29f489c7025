// Times in the three forms, the noon and midnight marks, odd hours, and the hour's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/render.h"
#include "value_fixture.h"

namespace {

using qafilter::IntToText;
using qafilter::RenderTime;
using qatest::ValueFixture;
using qatest::ValueLine;

// Format 2 shows the same text as 0, so the table of forms below pairs both with the colon column.
constexpr uint8_t kColon = 0;
constexpr uint8_t kPoint = 3;
constexpr uint8_t kTwelveHour = 1;

struct TimeCase {
    std::string stored;
    std::string colon;   // shown in the 24-hour form with ':'
    std::string point;   // in the 24-hour form with '.'
    std::string twelve;  // in the 12-hour form
};

// The hour is converted to a number, which drops a leading zero or blank and turns "ab" into 0;
// what follows the first ':' is copied as stored, so "12:00:00" with a point is "12.00:00". In the
// 12-hour form 0 becomes 12 and hours above 12 lose 12 once: 25 gives 13 and 1200 gives 1188. Noon
// is N and 24:00 is M, while "12:0" and "24:30" are pm.
TEST(RenderTime, ShowsTheStoredTimeInEachForm) {
    const std::vector<TimeCase> cases = {
        {"00:00", "0:00", "0.00", "12:00 am"},
        {"00:30", "0:30", "0.30", "12:30 am"},
        {"09:15", "9:15", "9.15", "9:15 am"},
        {"11:59", "11:59", "11.59", "11:59 am"},
        {"12:00", "12:00", "12.00", "12:00 N"},
        {"12:30", "12:30", "12.30", "12:30 pm"},
        {"13:05", "13:05", "13.05", "1:05 pm"},
        {"23:59", "23:59", "23.59", "11:59 pm"},
        {"24:00", "24:00", "24.00", "12:00 M"},
        {"24:30", "24:30", "24.30", "12:30 pm"},
        {"12:00:00", "12:00:00", "12.00:00", "12:00:00 N"},
        {"12:0", "12:0", "12.0", "12:0 pm"},
        {"12:", "12:", "12.", "12: pm"},
        {"07:00", "7:00", "7.00", "7:00 am"},
        {" 7:00", "7:00", "7.00", "7:00 am"},
        {"ab:30", "0:30", "0.30", "12:30 am"},
        {"25:00", "25:00", "25.00", "13:00 pm"},
        {"-5:00", "-5:00", "-5.00", "-5:00 am"},
        // Without a ':' the whole value is the hour.
        {"7", "7:", "7.", "7: am"},
        {"1200", "1200:", "1200.", "1188: pm"},
        // The hour is the low half of the 32-bit conversion: 65548 is 12, and a
        // saturated 2147483647 is -1.
        {"65548:00", "12:00", "12.00", "12:00 N"},
        {"99999999999:00", "-1:00", "-1.00", "-1:00 am"},
    };
    for (const TimeCase& row : cases) {
        SCOPED_TRACE(row.stored);
        // The entries point into the row's strings, so the expected texts are not copied for each
        // form.
        const std::pair<uint8_t, const std::string*> forms[] = {{kColon, &row.colon},
                                                                {2, &row.colon},
                                                                {kPoint, &row.point},
                                                                {kTwelveHour, &row.twelve}};
        for (const auto& [format, shown] : forms) {
            SCOPED_TRACE("time format " + std::to_string(format));
            ValueFixture value(row.stored);
            value.proc()->timeFormat = format;
            EXPECT_EQ(value.Render(RenderTime), ValueLine(*shown));
        }
    }
}

// The value has 123 bytes, of which 99 are kept: "12:" and 96 fives. The mark is added after that
// cut and so is not lost.
TEST(RenderTime, LongRestIsShownAsStoredUpToTheRawValue) {
    const std::string rest(120, '5');
    ValueFixture value("12:" + rest);
    value.proc()->timeFormat = kTwelveHour;
    EXPECT_EQ(value.Render(RenderTime), ValueLine("12:" + rest.substr(0, 96) + " pm"));
}

// No "am" or "pm" is sent on its own when there is no stored time.
TEST(RenderTime, EmptyValueIsSentWithoutText) {
    ValueFixture value("12:00");
    value.field().length = 0;
    value.proc()->timeFormat = kTwelveHour;
    EXPECT_EQ(value.Render(RenderTime), "EmitValue(null)");
}

// The maximum counts the terminator: -32768 needs 7. In less room the leading characters are kept,
// so 12345 with 4 gives "123" and 5 with 1 gives an empty text.
TEST(IntToText, WritesSignedDecimalsNeverPastTheMaximum) {
    struct IntCase {
        int16_t value;
        int16_t maxLength;
        const char* written;  // then the buffer's fill is untouched
    };
    const std::vector<IntCase> cases = {
        {-12, 10, "-12"},     {0, 10, "0"},           {7, 10, "7"},
        {32767, 10, "32767"}, {-32768, 10, "-32768"}, {-32768, 7, "-32768"},
        {-32768, 3, "-3"},    {12345, 4, "123"},      {5, 1, ""},
    };
    for (const IntCase& row : cases) {
        SCOPED_TRACE(std::to_string(row.value) + " in " + std::to_string(row.maxLength));
        char buffer[12];
        std::memset(buffer, '#', sizeof buffer);
        IntToText(row.value, buffer, row.maxLength);
        const size_t length = std::strlen(row.written);
        // Compares the terminator too; the literal's own NUL makes the extra byte readable.
        EXPECT_EQ(std::string(buffer, length + 1), std::string(row.written, length + 1));
        // The rest of the 12 bytes must still be '#', which shows a write past the terminator even
        // when the text is right.
        EXPECT_EQ(std::string(buffer + length + 1, sizeof buffer - length - 1),
                  std::string(sizeof buffer - length - 1, '#'));
    }
    // With a maximum of 0 or less not even a terminator is written, so the old text stays.
    for (int16_t maxLength : {int16_t{0}, int16_t{-1}}) {
        char buffer[4] = "###";
        IntToText(42, buffer, maxLength);
        EXPECT_STREQ(buffer, "###") << maxLength;
    }
}

}  // namespace
