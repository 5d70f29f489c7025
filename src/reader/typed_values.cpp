// typed_values.cpp -- typed texts from the parts the renderers parse
#include "reader/typed_values.h"

#include <cstring>

#include "render/value_parts.h"

namespace qareader {

namespace {

using qafilter::Part;

// rawValue holds at most this many bytes; a longer stored value was cut.
constexpr int kLongestKept = 99;
static_assert(kLongestKept + 3 < sizeof(TypedValue::text));

// The value of a digit; above 9 for any other character.
unsigned DigitOf(char character) {
    return static_cast<unsigned>(static_cast<unsigned char>(character)) - unsigned{'0'};
}

// The value of one or two digits, or -1.
int OneOrTwoDigits(const Part& part) {
    if (part.length == 1) {
        const unsigned digit = DigitOf(part.text[0]);
        return digit <= 9 ? static_cast<int>(digit) : -1;
    }
    if (part.length != 2) return -1;
    const unsigned tens = DigitOf(part.text[0]);
    const unsigned ones = DigitOf(part.text[1]);
    return tens <= 9 && ones <= 9 ? static_cast<int>(tens * 10 + ones) : -1;
}

// The value of four digits, or -1.
int FourDigits(const char* text) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned digit = DigitOf(text[i]);
        if (digit > 9) return -1;
        value = value * 10 + digit;
    }
    return static_cast<int>(value);
}

bool IsSeparator(char character) { return character == '/' || character == '-'; }

void KeepAsText(TypedValue* out, char* text, int reason) {
    out->type = QAREADER_TYPE_KEPT_AS_TEXT;
    out->reason = reason;
    out->integer = false;
    out->length = 0;
    text[0] = '\0';
}

// Writes typed text through a local pointer, so that each character is one
// store, and ends it with its NUL.
struct TypedText {
    TypedValue* value;
    char* begin;
    char* out;
};

TypedText Start(TypedValue* value, int type, char* text) {
    value->type = type;
    value->reason = QAREADER_REASON_NONE;
    value->integer = false;
    return TypedText{value, text, text};
}

void PutTwoDigits(TypedText& text, int value) {
    *text.out++ = static_cast<char>('0' + value / 10);
    *text.out++ = static_cast<char>('0' + value % 10);
}

// One or two digits (already checked) as two, with a leading zero.
void PutTwoDigits(TypedText& text, const Part& digits) {
    text.out[0] = digits.length == 2 ? digits.text[0] : '0';
    text.out[1] = digits.text[digits.length - 1];
    text.out += 2;
}

void Finish(TypedText& text) {
    *text.out = '\0';
    text.value->length = static_cast<int>(text.out - text.begin);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

void TypeNumber(const qafilter::StoredNumber& number, int storedLength, TypedValue* out,
                char* typed) {
    if (storedLength > kLongestKept) return KeepAsText(out, typed, QAREADER_REASON_TOO_LONG);
    const Part& decimals = number.decimals;
    if (number.integer.length + decimals.length == 0) {
        return KeepAsText(out, typed, QAREADER_REASON_NOT_A_NUMBER);
    }
    const char* integer = number.integer.text;
    int integerLength = number.integer.length;
    while (integerLength > 1 && integer[0] == '0') {
        ++integer;
        --integerLength;
    }
    // The digits are checked as they are copied, in one pass.  At most a
    // sign, "0.", and the 99 stored characters: the text holds them.
    char* write = typed;
    *write = '-';
    if (number.sign == '-') ++write;  // taken back for a zero
    if (integerLength == 0) *write++ = '0';
    unsigned notDigit = 0;
    unsigned nonZero = 0;
    auto copyDigits = [&](const char* from, int length) {
        for (int i = 0; i < length; ++i) {
            const unsigned digit = DigitOf(from[i]);
            notDigit |= static_cast<unsigned>(digit > 9);
            nonZero |= digit;
            write[i] = from[i];
        }
        write += length;
    };
    copyDigits(integer, integerLength);
    if (decimals.length > 0) {
        *write++ = '.';
        copyDigits(decimals.text, decimals.length);
    }
    if (notDigit != 0) return KeepAsText(out, typed, QAREADER_REASON_NOT_A_NUMBER);
    if (number.sign == '-' && nonZero == 0) {  // "-0" is "0"
        --write;
        std::memmove(typed, typed + 1, static_cast<size_t>(write - typed));
    }
    TypedText text = Start(out, QAREADER_TYPE_DECIMAL, typed);
    text.out = write;
    out->integer = decimals.length == 0;
    Finish(text);
}

void TypeDate(const qafilter::StoredDate& date, int storedLength, TypedValue* out, char* typed) {
    if (storedLength > kLongestKept) return KeepAsText(out, typed, QAREADER_REASON_TOO_LONG);
    // The parse passes over whatever ends a part: each must be a separator,
    // and the day must end the text.
    const char* const afterYear = date.year.text + date.year.length;
    const char* const afterMonth = date.month.text + date.month.length;
    const char* const afterDay = date.day.text + date.day.length;
    if (!IsSeparator(*afterYear) || date.month.text != afterYear + 1 || !IsSeparator(*afterMonth) ||
        date.day.text != afterMonth + 1 || *afterDay != '\0') {
        return KeepAsText(out, typed, QAREADER_REASON_NOT_A_DATE);
    }
    const int year = date.year.length == 4 ? FourDigits(date.year.text) : -1;
    if (year < 1) return KeepAsText(out, typed, QAREADER_REASON_BAD_YEAR);
    const int month = OneOrTwoDigits(date.month);
    if (month < 1 || month > 12) return KeepAsText(out, typed, QAREADER_REASON_BAD_MONTH);
    const int day = OneOrTwoDigits(date.day);
    if (day < 1 || day > DaysInMonth(year, month))
        return KeepAsText(out, typed, QAREADER_REASON_BAD_DAY);

    TypedText text = Start(out, QAREADER_TYPE_DATE, typed);
    std::memcpy(text.out, date.year.text, 4);
    text.out[4] = '-';
    text.out += 5;
    PutTwoDigits(text, date.month);
    *text.out++ = '-';
    PutTwoDigits(text, date.day);
    Finish(text);
}

void TypeTime(const qafilter::StoredTime& time, int storedLength, TypedValue* out, char* typed) {
    if (storedLength > kLongestKept) return KeepAsText(out, typed, QAREADER_REASON_TOO_LONG);
    if (!time.hasColon) return KeepAsText(out, typed, QAREADER_REASON_NOT_A_TIME);
    int hour = OneOrTwoDigits(time.hour);
    if (hour < 0 || hour > 24) return KeepAsText(out, typed, QAREADER_REASON_BAD_HOUR);
    const int minutes = time.rest.length == 2 ? OneOrTwoDigits(time.rest) : -1;
    if (minutes < 0 || minutes > 59) return KeepAsText(out, typed, QAREADER_REASON_BAD_MINUTES);
    if (hour == 24) {
        if (minutes != 0) return KeepAsText(out, typed, QAREADER_REASON_BAD_HOUR);
        hour = 0;  // midnight, as the database shows it
    }

    TypedText text = Start(out, QAREADER_TYPE_TIME, typed);
    PutTwoDigits(text, hour);
    *text.out++ = ':';
    PutTwoDigits(text, time.rest);
    Finish(text);
}

void TypeNumber(const char* stored, int storedLength, TypedValue* out) {
    TypeNumber(qafilter::ParseNumber(stored), storedLength, out, out->text);
}

void TypeDate(const char* stored, int storedLength, TypedValue* out) {
    TypeDate(qafilter::ParseDate(stored), storedLength, out, out->text);
}

void TypeTime(const char* stored, int storedLength, TypedValue* out) {
    TypeTime(qafilter::ParseTime(stored), storedLength, out, out->text);
}

}  // namespace qareader
