// date.cpp -- date values in the database's date format
//
// A date is stored as year, month and day separated by '/' or '-', for example
// "1998/02/05".  The format code (1 to 20) orders the parts, picks the
// separators, can show the month by name, drop a leading zero of month and day
// and shorten a year of the 1900s to two digits.  Code 0 shows the date as
// code 9 does, codes above 20 as code 16.
#include "filter/output_routines.h"
#include "render/render.h"
#include "render/render_support.h"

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

// Copies into `part` the characters from `cursor` up to the end of the text,
// `longest` of them, or (when `separated`) a '/' or '-'.  Returns the position
// after the character that ended the part, which is passed over whatever it
// is; at the end of the text the position stays on the NUL.
const char* TakePart(const char* cursor, char* part, int longest, bool separated) {
    int length = 0;
    while (length < longest && *cursor != '\0' && !(separated && IsPartSeparator(*cursor))) {
        part[length++] = *cursor++;
    }
    part[length] = '\0';
    return *cursor == '\0' ? cursor : cursor + 1;
}

// "05" becomes "5"; a part "0" becomes empty.
void DropLeadingZero(char* part) {
    if (part[0] != '0') return;
    part[0] = part[1];
    if (part[0] != '\0') part[1] = '\0';
}

// "1998" becomes "98"; other centuries are kept whole.
void ShortenYear(char* year) {
    if (year[0] != '1' || year[1] != '9') return;
    year[0] = year[2];
    year[1] = year[2] == '\0' ? '\0' : year[3];
    year[2] = '\0';
}

// Replaces the month number by its name, or by the error text outside 1 to 12.
void NameMonth(char* month, bool shortName) {
    const char* end = month;
    while (*end != '\0') ++end;
    const int32_t number = DecimalToInt32(month, end);
    const char* name = number >= 1 && number <= 12 ? MonthNames[number - 1] : kBadMonthText;
    int length = 0;
    while (name[length] != '\0' && !(shortName && length == kShortNameLength)) {
        month[length] = name[length];
        ++length;
    }
    month[length] = '\0';
}

}  // namespace

int16_t RenderDate(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    const DateFormat& format = FormatFor(proc->dateFormat);

    char year[kYearLongest + 1];
    char month[kMonthLongest + 1];
    char day[kDayLongest + 1];
    const char* cursor = proc->rawValue;
    cursor = TakePart(cursor, year, kYearLongest, true);
    cursor = TakePart(cursor, month, kMonthLongest, true);
    TakePart(cursor, day, kDayLongest, false);

    if (format.month != MonthShown::Number) NameMonth(month, format.month == kShortName);
    if (format.dropMonthZero) DropLeadingZero(month);
    if (format.dropDayZero) DropLeadingZero(day);
    if (format.shortYear) ShortenYear(year);

    const char* first = month;
    const char* second = day;
    const char* third = year;
    if (format.order == kDayFirst) {
        first = day;
        second = month;
    } else if (format.order == kYearFirst) {
        first = year;
        second = month;
        third = day;
    }
    TextWriter out = OutTextWriter(proc);
    PutText(out, first);
    PutText(out, format.firstSeparator);
    PutText(out, second);
    PutText(out, format.secondSeparator);
    PutText(out, third);
    Finish(out);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
