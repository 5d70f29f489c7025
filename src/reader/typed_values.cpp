// typed_values.cpp -- typed texts from the parts the renderers parse
#include "reader/typed_values.h"

#include "render/value_parts.h"

namespace qareader {

namespace {

using qafilter::Part;

// rawValue holds at most this many bytes; a longer stored value was cut.
constexpr int kLongestKept = 99;

bool IsDigit(char character) { return character >= '0' && character <= '9'; }

bool AllDigits(const Part& part) {
    for (int i = 0; i < part.length; ++i) {
        if (!IsDigit(part.text[i])) return false;
    }
    return true;
}

// The value of one to `longest` digits, or -1.
int SmallNumber(const Part& part, int longest) {
    if (part.length < 1 || part.length > longest || !AllDigits(part)) return -1;
    int value = 0;
    for (int i = 0; i < part.length; ++i) value = value * 10 + (part.text[i] - '0');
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

// Starts a typed text of `type`.
void Start(TypedValue* out, int type) {
    out->type = type;
    out->reason = QAREADER_REASON_NONE;
    out->integer = false;
    out->length = 0;
}

void Put(TypedValue* out, char character) { out->text[out->length++] = character; }

void PutTwoDigits(TypedValue* out, int value) {
    Put(out, static_cast<char>('0' + value / 10));
    Put(out, static_cast<char>('0' + value % 10));
}

void Finish(TypedValue* out) { out->text[out->length] = '\0'; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

void TypeNumber(const char* stored, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    const qafilter::StoredNumber number = qafilter::ParseNumber(stored);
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

    Start(out, QAREADER_TYPE_DECIMAL);
    if (number.sign == '-' && !zero) Put(out, '-');
    if (integer.length == 0) Put(out, '0');
    for (int i = 0; i < integer.length; ++i) Put(out, integer.text[i]);
    if (number.decimals.length > 0) {
        Put(out, '.');
        for (int i = 0; i < number.decimals.length; ++i) Put(out, number.decimals.text[i]);
    }
    out->integer = number.decimals.length == 0;
    Finish(out);
}

void TypeDate(const char* stored, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    const qafilter::StoredDate date = qafilter::ParseDate(stored);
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

    Start(out, QAREADER_TYPE_DATE);
    for (int i = 0; i < 4; ++i) Put(out, date.year.text[i]);
    Put(out, '-');
    PutTwoDigits(out, month);
    Put(out, '-');
    PutTwoDigits(out, day);
    Finish(out);
}

void TypeTime(const char* stored, int storedLength, TypedValue* out) {
    if (storedLength > kLongestKept) return KeepAsText(out, QAREADER_REASON_TOO_LONG);
    const qafilter::StoredTime time = qafilter::ParseTime(stored);
    if (!time.hasColon) return KeepAsText(out, QAREADER_REASON_NOT_A_TIME);
    int hour = SmallNumber(time.hour, 2);
    if (hour < 0 || hour > 24) return KeepAsText(out, QAREADER_REASON_BAD_HOUR);
    const int minutes = time.rest.length == 2 ? SmallNumber(time.rest, 2) : -1;
    if (minutes < 0 || minutes > 59) return KeepAsText(out, QAREADER_REASON_BAD_MINUTES);
    if (hour == 24) {
        if (minutes != 0) return KeepAsText(out, QAREADER_REASON_BAD_HOUR);
        hour = 0;  // midnight, as the database shows it
    }

    Start(out, QAREADER_TYPE_TIME);
    PutTwoDigits(out, hour);
    Put(out, ':');
    PutTwoDigits(out, minutes);
    Finish(out);
}

}  // namespace qareader
