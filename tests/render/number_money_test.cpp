// Numbers and money: digit groups, decimal mark, places, sign, currency symbol, overlong texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/render.h"
#include "value_fixture.h"

namespace {

using qafilter::kFreeDecimals;
using qafilter::RenderMoney;
using qafilter::RenderNumber;
using qatest::ValueFixture;
using qatest::ValueLine;

// The convention comes last and defaults to 1, so rows that are not about the marks can leave it
// out.
struct NumberCase {
    std::string stored;
    uint8_t decimals;
    uint8_t grouping;
    std::string shown;
    uint8_t convention = 1;
};

// Surplus decimals are cut, not rounded: 12.3456 to two places gives 12.34. Missing ones are
// filled with zeros, and kFreeDecimals keeps what is stored, down to the bare mark of "1234.". A
// value that loses all its characters, ".5" to no places, is still sent as an empty text and not
// as null.
TEST(RenderNumber, GroupsDigitsAndCutsOrPadsDecimals) {
    // The row with the NUL passes its length, 5, because a string built from the bare literal
    // would stop at the NUL. The literal is split since "\034" in one piece would be read as a
    // single octal escape.
    const std::vector<NumberCase> cases = {
        {"1234567.5", 2, 1, "1,234,567.50"},
        {"1234567.5", 2, 0, "1234567.50"},
        {"1234567.5", 0, 1, "1,234,567"},
        {"1234567.5", kFreeDecimals, 1, "1,234,567.5"},
        {"123456", 0, 1, "123,456"},
        {"123", 2, 1, "123.00"},
        {"123.45", 2, 1, "123.45"},
        {"1234", 2, 1, "1,234.00"},
        {"1234", kFreeDecimals, 1, "1,234"},
        {"1234.", kFreeDecimals, 1, "1,234."},
        {"12.3456", 2, 1, "12.34"},
        {"0.5", 2, 1, "0.50"},
        {".5", 2, 0, ".50"},
        {".5", 0, 0, ""},
        {"12.5.7", kFreeDecimals, 0, "12.5.7"},
        // A stored NUL ends the value.
        {std::string("12\0"
                     "34",
                     5),
         1, 0, "12.0"},
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.stored + " with " + std::to_string(row.decimals) + " places");
        ValueFixture value(row.stored);
        value.field().decimals = row.decimals;
        value.field().grouping = row.grouping;
        value.proc()->decimalConvention = row.convention;
        EXPECT_EQ(value.Render(RenderNumber), ValueLine(row.shown));
    }
}

// Convention 2 swaps the two marks on output while the stored mark stays a point; 0 and 3 give the
// same text as 1.
TEST(RenderNumber, CommaConventionSeparatesGroupsWithPoints) {
    const std::vector<NumberCase> cases = {
        {"1234567.5", 2, 1, "1.234.567,50", 2},   {"1234567.5", 2, 0, "1234567,50", 2},
        {"1234.", kFreeDecimals, 1, "1.234,", 2}, {"1234567.5", 2, 1, "1,234,567.50", 0},
        {"1234567.5", 2, 1, "1,234,567.50", 3},
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.stored + " in convention " + std::to_string(row.convention));
        ValueFixture value(row.stored);
        value.field().decimals = row.decimals;
        value.field().grouping = row.grouping;
        value.proc()->decimalConvention = row.convention;
        EXPECT_EQ(value.Render(RenderNumber), ValueLine(row.shown));
    }
}

// Groups are counted without the sign, so -123456 gives -123,456 and not -,123,456. A second sign
// counts like a digit: after the first '-' of --1234, the rest "-1234" splits into "-1" and "234".
TEST(RenderNumber, LeadingSignIsWrittenFirstAndNotGrouped) {
    const std::vector<NumberCase> cases = {
        {"-1234.5", 2, 1, "-1,234.50"}, {"+1234", 0, 1, "+1,234"}, {"-123.45", 2, 1, "-123.45"},
        {"-123456", 0, 1, "-123,456"},  {"-.5", 2, 1, "-.50"},     {"-", kFreeDecimals, 1, "-"},
        {"--1234", 0, 1, "--1,234"},  // only the first character is a sign
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.stored);
        ValueFixture value(row.stored);
        value.field().decimals = row.decimals;
        value.field().grouping = row.grouping;
        EXPECT_EQ(value.Render(RenderNumber), ValueLine(row.shown));
    }
}

// Members are filled in order, so a row that sets the symbol has to spell out the four settings
// before it.
struct MoneyCase {
    std::string stored;
    std::string shown;
    uint8_t placement = 0;
    uint8_t space = 0;
    uint8_t places = 2;
    uint8_t convention = 1;
    uint8_t symbol = '$';
};

// Placement 1 puts the symbol before the amount and 2 after it; 0 and 3 leave it out. A space of 1
// sets a blank between them, and 2 acts like 0. The sign stays in front of the symbol: "-$
// 1,234.50".
TEST(RenderMoney, PlacesTheSymbolAndTheDatabasesDecimals) {
    const std::vector<MoneyCase> cases = {
        {"1234.5", "$1,234.50", 1, 0},
        {"1234.5", "$ 1,234.50", 1, 1},
        {"1234.5", "$1,234.50", 1, 2},
        {"1234.5", "1,234.50$", 2, 0},
        {"1234.5", "1,234.50 $", 2, 1},
        {"1234.5", "1,234.50", 0, 1},
        {"1234.5", "1,234.50", 3, 1},
        {"1234567.256", "1,234,567.25"},
        {"1234", "1,234.00"},
        {"1234.5", "1,234", 0, 0, 0},
        {"1234.5", "1,234.5000", 0, 0, 4},
        {"1234567.5", "1.234.567,50", 0, 0, 2, 2},
        {"-1234.5", "-$1,234.50", 1, 0},
        {"-1234.5", "-$ 1,234.50", 1, 1},
        {"-1234.5", "-1,234.50$", 2, 0},
        // A symbol of 0 would end the text: the amount stands alone.
        {"1234.5", "1,234.50", 1, 1, 2, 1, 0},
        {"1234.5", "1,234.50", 2, 1, 2, 1, 0},
    };
    for (const MoneyCase& row : cases) {
        SCOPED_TRACE(row.stored + " shown as " + row.shown);
        ValueFixture value(row.stored);
        value.field().grouping = 1;
        value.field().decimals = 0;  // a money field's own decimals play no part
        value.proc()->currencyChar = row.symbol;
        value.proc()->currencyPlacement = row.placement;
        value.proc()->currencySpace = row.space;
        value.proc()->moneyDecimals = row.places;
        value.proc()->decimalConvention = row.convention;
        EXPECT_EQ(value.Render(RenderMoney), ValueLine(row.shown));
    }
}

// The host gets null even though a symbol and its placement are set, so no lone '$' appears.
TEST(RenderNumberAndMoney, EmptyValueIsSentWithoutText) {
    for (qatest::Renderer renderer : {&RenderNumber, &RenderMoney}) {
        for (int16_t length : {int16_t{0}, int16_t{-1}}) {
            SCOPED_TRACE(length);
            ValueFixture value("1234");
            value.field().length = length;
            value.proc()->currencyPlacement = 1;
            value.proc()->currencyChar = '$';
            EXPECT_EQ(value.Render(renderer), "EmitValue(null)");
        }
    }
}

TEST(RenderNumberAndMoney, OverlongTextsAreCutAtTheTextBuffer) {
    const std::string digits(99, '7');
    std::string grouped;  // 99 digits in 33 groups
    // 33 groups with 32 commas between them make 131 characters.
    for (int group = 0; group < 33; ++group)
        grouped += (group > 0 ? "," : "") + std::string(3, '7');

    ValueFixture number("1.5");
    // 255 places would need 257 characters; the text stops at 251, which leaves 248 zeros after
    // "1.5".
    number.field().decimals = 255;
    EXPECT_EQ(number.Render(RenderNumber), ValueLine("1.5" + std::string(248, '0')));

    ValueFixture longNumber(digits + "9");  // the stored 100th byte is past rawValue
    longNumber.field().grouping = 1;
    longNumber.field().decimals = 200;
    // The digits, their commas and the mark take 132 characters, so 119 of the 200 zeros fit.
    EXPECT_EQ(longNumber.Render(RenderNumber),
              ValueLine((grouped + "." + std::string(200, '0')).substr(0, 251)));
    EXPECT_EQ(std::string(longNumber.proc()->rawValue), digits) << "outText kept within its buffer";

    ValueFixture money("-12.5");
    money.proc()->currencyChar = '$';
    // The symbol would follow the zeros, and the cut at 251 characters leaves no room for it.
    money.proc()->currencyPlacement = 2;
    money.proc()->moneyDecimals = 255;
    EXPECT_EQ(money.Render(RenderMoney), ValueLine("-12.5" + std::string(246, '0')));
    EXPECT_TRUE(money.OtherEntriesIntact());
}

}  // namespace
