// typed_values.cpp -- typed texts from the parts the renderers parse
#include "reader/typed_values.h"

#include "render/value_parts.h"

namespace qareader {

namespace {

using qafilter::Part;

// rawValue holds at most this many bytes; a longer stored value was cut.
constexpr int kLongestKept = 99;
static_assert(kLongestKept + 3 < sizeof(TypedValue::text));

bool IsDigit(char character) { return character >= '0' && character <= '9'; }

bool AllDigits(const Part& part) {
    for (int i = 0; i < part.length; ++i) {
        if (!IsDigit(part.text[i])) return false;
    }
    return true;
}

// The value of one to `longest` digits, or -1.
int SmallNumber(const Part& part, int longest) {
    if (part.length < 1 || part.length > longest) return -1;
    int value = 0;
    for (int i = 0; i < part.length; ++i) {
        const int digit = part.text[i] - '0';
        if (digit < 0 || digit > 9) return -1;
        value = value * 10 + digit;
    }
    return value;
}

bool IsSeparator(char character) { return character == '/' || character == '-'; }

void KeepAsText(TypedValue* out, int reason) {
    out->type = QAREADER_TYPE_KEPT_AS_TEXT;
    out->reason = reason;
    out->integer = false;
    out->length = 0;
    out->text[0] = '\0';
}

// Writes typed text through a local pointer, so that each character is one
// store, and ends it with its NUL.
struct TypedText {
    TypedValue* value;
    char* out;
};

TypedText Start(TypedValue* value, int type) {
    value->type = type;
    value->reason = QAREADER_REASON_NONE;
    value->integer = false;
    return TypedText{value, value->text};
}

void PutRun(TypedText& text, const char* from, int length) {
    for (int i = 0; i < length; ++i) *text.out++ = from[i];
}

void PutTwoDigits(TypedText& text, int value) {
    *text.out++ = static_cast<char>('0' + value / 10);
    *text.out++ = static_cast<char>('0' + value % 10);
}

void Finish(TypedText& text) {
    *text.out = '\0';
    text.value->length = static_cast<int>(text.out - text.value->text);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

void TypeNumber(const qafilter::StoredNumber& number, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    if (!AllDigits(number.integer) || !AllDigits(number.decimals) ||
        number.integer.length + number.decimals.length == 0) {
        return KeepAsText(out, QAREADER_REASON_NOT_A_NUMBER);
    }
    Part integer = number.integer;
    while (integer.length > 1 && integer.text[0] == '0') {
        ++integer.text;
        --integer.length;
    }
    bool zero = integer.length == 0 || (integer.length == 1 && integer.text[0] == '0');
    for (int i = 0; i < number.decimals.length && zero; ++i) zero = number.decimals.text[i] == '0';

    // At most a sign, "0.", and the 99 stored characters: text holds them.
    TypedText text = Start(out, QAREADER_TYPE_DECIMAL);
    if (number.sign == '-' && !zero) *text.out++ = '-';
    if (integer.length == 0) *text.out++ = '0';
    PutRun(text, integer.text, integer.length);
    if (number.decimals.length > 0) {
        *text.out++ = '.';
        PutRun(text, number.decimals.text, number.decimals.length);
    }
    out->integer = number.decimals.length == 0;
    Finish(text);
}

void TypeDate(const qafilter::StoredDate& date, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    // The parse passes over whatever ends a part: each must be a separator,
    // and the day must end the text.
    const char* const afterYear = date.year.text + date.year.length;
    const char* const afterMonth = date.month.text + date.month.length;
    const char* const afterDay = date.day.text + date.day.length;
    if (!IsSeparator(*afterYear) || date.month.text != afterYear + 1 ||
        !IsSeparator(*afterMonth) || date.day.text != afterMonth + 1 || *afterDay != '\0') {
        return KeepAsText(out, QAREADER_REASON_NOT_A_DATE);
    }
    const int year = date.year.length == 4 ? SmallNumber(date.year, 4) : -1;
    if (year < 1) return KeepAsText(out, QAREADER_REASON_BAD_YEAR);
    const int month = SmallNumber(date.month, 2);
    if (month < 1 || month > 12) return KeepAsText(out, QAREADER_REASON_BAD_MONTH);
    const int day = SmallNumber(date.day, 2);
    if (day < 1 || day > DaysInMonth(year, month)) return KeepAsText(out, QAREADER_REASON_BAD_DAY);

    TypedText text = Start(out, QAREADER_TYPE_DATE);
    PutRun(text, date.year.text, 4);
    *text.out++ = '-';
    PutTwoDigits(text, month);
    *text.out++ = '-';
    PutTwoDigits(text, day);
    Finish(text);
}

void TypeTime(const qafilter::StoredTime& time, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    if (!time.hasColon) return KeepAsText(out, QAREADER_REASON_NOT_A_TIME);
    int hour = SmallNumber(time.hour, 2);
    if (hour < 0 || hour > 24) return KeepAsText(out, QAREADER_REASON_BAD_HOUR);
    const int minutes = time.rest.length == 2 ? SmallNumber(time.rest, 2) : -1;
    if (minutes < 0 || minutes > 59) return KeepAsText(out, QAREADER_REASON_BAD_MINUTES);
    if (hour == 24) {
        if (minutes != 0) return KeepAsText(out, QAREADER_REASON_BAD_HOUR);
        hour = 0;  // midnight, as the database shows it
    }

    TypedText text = Start(out, QAREADER_TYPE_TIME);
    PutTwoDigits(text, hour);
    *text.out++ = ':';
    PutTwoDigits(text, minutes);
    Finish(text);
}

void TypeNumber(const char* stored, int storedLength, TypedValue* out) {
    TypeNumber(qafilter::ParseNumber(stored), storedLength, out);
}

void TypeDate(const char* stored, int storedLength, TypedValue* out) {
    TypeDate(qafilter::ParseDate(stored), storedLength, out);
}

void TypeTime(const char* stored, int storedLength, TypedValue* out) {
    TypeTime(qafilter::ParseTime(stored), storedLength, out);
}

}  // namespace qareader
