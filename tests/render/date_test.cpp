// Dates: the twenty formats and their fall-backs, month names, part bounds and the year rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/render.h"
#include "value_fixture.h"

namespace {

using qafilter::RenderDate;
using qatest::ValueFixture;
using qatest::ValueLine;

// Checks RenderDate against tables of stored text, format number and expected text. ExpectDates
// puts each row through a fresh ValueFixture, sets the format, renders and compares the result
// with the line ValueLine builds. The tests split the rows by rule: formats, month names, part
// bounds and year shortening. The empty value is tested without a table, because it needs the
// field's length changed.
struct DateCase {
    std::string stored;
    uint8_t format;
    std::string shown;
};

void ExpectDates(const std::vector<DateCase>& cases) {
    for (const DateCase& row : cases) {
        // Names the row in a failure, since all rows share one EXPECT_EQ.
        SCOPED_TRACE(row.stored + " in format " + std::to_string(row.format));
        ValueFixture value(row.stored);
        value.proc()->dateFormat = row.format;
        EXPECT_EQ(value.Render(RenderDate), ValueLine(row.shown));
    }
}

// Format 0 gives the same layout as 9, and the numbers tried above 20 give that of 16.
TEST(RenderDate, ShowsOneStoredDateInEveryFormat) {
    ExpectDates({
        {"1998/02/05", 1, "Feb 5, 1998"},
        {"1998/02/05", 2, "5 Feb 1998"},
        {"1998/02/05", 3, "2/5/98"},
        {"1998/02/05", 4, "5/2/98"},
        {"1998/02/05", 5, "2/5/1998"},
        {"1998/02/05", 6, "5/2/1998"},
        {"1998/02/05", 7, "02/05/98"},
        {"1998/02/05", 8, "05/02/98"},
        {"1998/02/05", 9, "02/05/1998"},
        {"1998/02/05", 10, "05/02/1998"},
        {"1998/02/05", 11, "February  5, 1998"},
        {"1998/02/05", 12, "5 February  1998"},
        {"1998/02/05", 13, "2-5-98"},
        {"1998/02/05", 14, "2-5-1998"},
        {"1998/02/05", 15, "02-05-98"},
        {"1998/02/05", 16, "02-05-1998"},
        {"1998/02/05", 17, "05.02.98"},
        {"1998/02/05", 18, "05.02.1998"},
        {"1998/02/05", 19, "1998-02-05"},
        {"1998/02/05", 20, "1998/02/05"},
        {"1998/02/05", 0, "02/05/1998"},
        {"1998/02/05", 21, "02-05-1998"},
        {"1998/02/05", 255, "02-05-1998"},
    });
}

// Formats with month names read the month as a number, so "2x" still gives Feb, and a bad month
// becomes ERR or, in the long form, ERROR. Numeric formats copy the text unchecked, as "13/05/98"
// shows.
TEST(RenderDate, NamesMonthsAndReportsBadOnes) {
    ExpectDates({
        {"1998/01/05", 1, "Jan 5, 1998"},
        {"1998/01/05", 12, "5 January  1998"},
        {"1998/12/25", 11, "December  25, 1998"},
        {"1998/12/25", 2, "25 Dec 1998"},
        {"1998/09/30", 11, "September  30, 1998"},
        {"1998/05/01", 1, "May 1, 1998"},
        {"1998/13/05", 11, "ERROR 5, 1998"},
        {"1998/00/05", 1, "ERR 5, 1998"},
        {"1998/99/05", 2, "5 ERR 1998"},
        // A '-' ends the month part at once: the month is empty, the day takes what follows.
        {"1998/-1/05", 2, "1/0 ERR 1998"},
        {"1998/ 2/05", 1, "Feb 5, 1998"},
        {"1998/+2/05", 1, "Feb 5, 1998"},
        {"1998/2x/05", 1, "Feb 5, 1998"},
        {"1998/xx/05", 1, "ERR 5, 1998"},
        {"1998/000000000000002/05", 1, "Feb 5, 1998"},
        // Beyond the 32-bit range the number saturates; it does not wrap to 1.
        {"1998/4294967297/05", 1, "ERR 5, 1998"},
        {"1998/13/05", 7, "13/05/98"},
        {"1998/ 2/05", 3, " 2/5/98"},
    });
}

// The year keeps up to six characters and the day up to three, so "0505" becomes "050". Missing
// parts stay empty while their separators are still written. Unpadded formats drop a leading zero,
// which turns a day of "0" into nothing.
TEST(RenderDate, SplitsPartsAtEitherSeparatorWithinTheirBounds) {
    ExpectDates({
        {"1998-1-5", 3, "1/5/98"},
        {"1998-01/05", 9, "01/05/1998"},
        {"1998/2/5", 9, "2/5/1998"},
        {"1998/02/0", 3, "2//98"},
        {"1998/01/0505", 20, "1998/01/050"},
        {"1998/01/5-5", 20, "1998/01/5-5"},
        {"123456/01/05", 20, "123456/01/05"},
        // The seventh character of an overlong year is passed over like a separator.
        {"1234567/01/05", 20, "123456//01/"},
        {"1998", 9, "//1998"},
        {"1998/02", 9, "02//1998"},
        {"1998/02/", 9, "02//1998"},
        {"/02/05", 19, "-02-05"},
    });
}

// Short-year formats test for a leading "19", drop it and keep at most two of the characters after
// it: "199876" gives "98", "195" gives "5" and "19" gives nothing. Other years stay whole.
TEST(RenderDate, ShortensOnlyYearsOfTheNineteenHundreds) {
    ExpectDates({
        {"2003/11/30", 3, "11/30/2003"},
        {"1898/01/05", 7, "01/05/1898"},
        {"1998/01/05", 17, "05.01.98"},
        {"19/01/05", 15, "01-05-"},
        {"195/01/05", 13, "1-5-5"},
        {"199876/01/05", 8, "05/01/98"},
        {"1998/01/05", 19, "1998-01-05"},
    });
}

TEST(RenderDate, EmptyValueIsSentWithoutText) {
    ValueFixture value("1998/02/05");
    // The fixture is built from a valid date, so the expected null shows that the length alone
    // decides emptiness.
    value.field().length = 0;
    value.proc()->dateFormat = 1;
    EXPECT_EQ(value.Render(RenderDate), "EmitValue(null)");
}

}  // namespace
