// date.cpp -- date values in the database's date format
//
// A date is stored as year, month and day separated by '/' or '-', for example
// "1998/02/05".  The format code (1 to 20) orders the parts, picks the
// separators, can show the month by name, drop a leading zero of month and day
// and shorten a year of the 1900s to two digits.  Code 0 shows the date as
// code 9 does, codes above 20 as code 16.
#include "core/output_routines.h"
#include "render/render.h"
#include "render/render_support.h"
#include "render/value_parts.h"

namespace qafilter {

namespace {

constexpr char kBadMonthText[6] = "ERROR";
constexpr int kShortNameLength = 3;

// Longest parts, NUL excluded.
constexpr int kYearLongest = 6;
constexpr int kMonthLongest = 15;
constexpr int kDayLongest = 3;

enum class DateOrder : uint8_t { MonthDayYear, DayMonthYear, YearMonthDay };
enum class MonthShown : uint8_t { Number, ShortName, FullName };

struct DateFormat {
    const char* firstSeparator;
    const char* secondSeparator;
    DateOrder order;
    MonthShown month;
    bool dropMonthZero;
    bool dropDayZero;
    bool shortYear;  // "19xx" becomes "xx"
};

constexpr DateOrder kMonthFirst = DateOrder::MonthDayYear;
constexpr DateOrder kDayFirst = DateOrder::DayMonthYear;
constexpr DateOrder kYearFirst = DateOrder::YearMonthDay;
constexpr MonthShown kNumber = MonthShown::Number;
constexpr MonthShown kShortName = MonthShown::ShortName;
constexpr MonthShown kFullName = MonthShown::FullName;

// Indexed by format code.
constexpr DateFormat kDateFormats[] = {
    {"/", "/", kMonthFirst, kNumber, false, false, false},     // 0: as 9
    {" ", ", ", kMonthFirst, kShortName, false, true, false},  // 1: Feb 5, 1998
    {" ", " ", kDayFirst, kShortName, false, true, false},     // 2: 5 Feb 1998
    {"/", "/", kMonthFirst, kNumber, true, true, true},        // 3: 2/5/98
    {"/", "/", kDayFirst, kNumber, true, true, true},          // 4: 5/2/98
    {"/", "/", kMonthFirst, kNumber, true, true, false},       // 5: 2/5/1998
    {"/", "/", kDayFirst, kNumber, true, true, false},         // 6: 5/2/1998
    {"/", "/", kMonthFirst, kNumber, false, false, true},      // 7: 02/05/98
    {"/", "/", kDayFirst, kNumber, false, false, true},        // 8: 05/02/98
    {"/", "/", kMonthFirst, kNumber, false, false, false},     // 9: 02/05/1998
    {"/", "/", kDayFirst, kNumber, false, false, false},       // 10: 05/02/1998
    {" ", ", ", kMonthFirst, kFullName, false, true, false},   // 11: February  5, 1998
    {" ", " ", kDayFirst, kFullName, false, true, false},      // 12: 5 February  1998
    {"-", "-", kMonthFirst, kNumber, true, true, true},        // 13: 2-5-98
    {"-", "-", kMonthFirst, kNumber, true, true, false},       // 14: 2-5-1998
    {"-", "-", kMonthFirst, kNumber, false, false, true},      // 15: 02-05-98
    {"-", "-", kMonthFirst, kNumber, false, false, false},     // 16: 02-05-1998
    {".", ".", kDayFirst, kNumber, false, false, true},        // 17: 05.02.98
    {".", ".", kDayFirst, kNumber, false, false, false},       // 18: 05.02.1998
    {"-", "-", kYearFirst, kNumber, false, false, false},      // 19: 1998-02-05
    {"/", "/", kYearFirst, kNumber, false, false, false},      // 20: 1998/02/05
};
constexpr int kLastDateFormat = 20;
constexpr int kFallbackDateFormat = 16;
static_assert(sizeof kDateFormats / sizeof kDateFormats[0] == kLastDateFormat + 1);

const DateFormat& FormatFor(uint8_t code) {
    return kDateFormats[code <= kLastDateFormat ? code : kFallbackDateFormat];
}

bool IsPartSeparator(char character) { return character == '/' || character == '-'; }

// The part at `cursor`: the characters up to the end of the text, `longest`
// of them, or (when `separated`) a '/' or '-'.  Moves `cursor` past the
// character that ended the part, which is passed over whatever it is; at the
// end of the text it stays on the NUL.
Part TakePart(const char*& cursor, int longest, bool separated) {
    const char* const start = cursor;
    int length = 0;
    while (length < longest && start[length] != '\0' &&
           !(separated && IsPartSeparator(start[length]))) {
        ++length;
    }
    cursor = start[length] == '\0' ? start + length : start + length + 1;
    return Part{start, length};
}

// "05" becomes "5"; a part "0" becomes empty.  What follows a leading zero
// keeps only its first character.
Part DropLeadingZero(Part part) {
    if (part.length == 0 || part.text[0] != '0') return part;
    return Part{part.text + 1, part.length < 2 ? 0 : 1};
}

// "1998" becomes "98"; other centuries are kept whole.
Part ShortenYear(Part year) {
    if (year.length < 2 || year.text[0] != '1' || year.text[1] != '9') return year;
    return Part{year.text + 2, year.length < 4 ? year.length - 2 : 2};
}

// The month's name for its number, or the error text outside 1 to 12.
Part NameMonth(Part month, bool shortName) {
    const int32_t number = DecimalToInt32(month.text, month.text + month.length);
    const char* const name = number >= 1 && number <= 12 ? MonthNames[number - 1] : kBadMonthText;
    int length = 0;
    while (name[length] != '\0' && !(shortName && length == kShortNameLength)) ++length;
    return Part{name, length};
}

// The longest text a date makes: every part at its longest and the widest
// separators.  It fits outText, so the parts are written without a bound.
constexpr int kLongestDate = kYearLongest + kMonthLongest + kDayLongest + 2 + 2;
static_assert(kLongestDate < kOutTextSize);

// Inlined into the renderers; the typed reader calls the forms below.

[[gnu::always_inline]] inline StoredDate ParseDateInline(const char* stored) {
    const char* cursor = stored;
    StoredDate date{};
    date.year = TakePart(cursor, kYearLongest, true);
    date.month = TakePart(cursor, kMonthLongest, true);
    date.day = TakePart(cursor, kDayLongest, false);
    return date;
}

[[gnu::always_inline]] inline int FormatDateInline(const StoredDate& date, uint8_t code,
                                                   char* text) {
    const DateFormat& format = FormatFor(code);
    Part year = date.year;
    Part month = date.month;
    Part day = date.day;
    if (format.month != MonthShown::Number) month = NameMonth(month, format.month == kShortName);
    if (format.dropMonthZero) month = DropLeadingZero(month);
    if (format.dropDayZero) day = DropLeadingZero(day);
    if (format.shortYear) year = ShortenYear(year);

    Part first = month;
    Part second = day;
    Part third = year;
    if (format.order == kDayFirst) {
        first = day;
        second = month;
    } else if (format.order == kYearFirst) {
        first = year;
        second = month;
        third = day;
    }
    char* out = text;
    out = Append(out, first.text, first.length);
    out = Append(out, format.firstSeparator);
    out = Append(out, second.text, second.length);
    out = Append(out, format.secondSeparator);
    out = Append(out, third.text, third.length);
    *out = '\0';
    return static_cast<int>(out - text);
}

}  // namespace

StoredDate ParseDate(const char* stored) { return ParseDateInline(stored); }
int FormatDate(const StoredDate& date, uint8_t code, char* text) {
    return FormatDateInline(date, code, text);
}

int DateText(const Proc* proc, const char* stored, char* text, StoredDate* parts) {
    *parts = ParseDateInline(stored);
    return FormatDateInline(*parts, proc->dateFormat, text);
}

int16_t RenderDate(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    StoredDate parts;
    DateText(proc, proc->rawValue, proc->outText, &parts);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
