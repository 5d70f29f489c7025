// typed_values.h -- what a stored number, date or time holds, or why it is kept as text
//
// Each conversion takes the parts the filter parsed from the stored text (in
// rawValue, NUL-terminated, at most 99 bytes) and the value's whole stored
// length, and fills a TypedValue: the typed text, or no text and the reason.
// Nothing is guessed: a value that is not exactly of its kind's form is kept
// as text.  The forms that take the stored text parse it first.
#pragma once

#include "core/stored_values.h"
#include "qareader.h"

namespace qareader {

struct TypedValue {
    int type;      // a qareader_type: DECIMAL, DATE, TIME or KEPT_AS_TEXT
    int reason;    // a qareader_reason, NONE unless kept as text
    bool integer;  // a decimal without '.'
    int length;    // of text, without the NUL
    char text[112];
};

// An exact decimal: optional '-', digits without leading zeros, then '.' and
// the stored decimals when there are any.  "+5" is "5", ".5" is "0.5",
// "1234." is "1234", "-0" is "0"; grouping, blanks or other characters are
// not a number.
void TypeNumber(const char* stored, int storedLength, TypedValue* out);

// The conversions from the parts the filter parsed write the typed text to
// `text` (room for sizeof(TypedValue::text) bytes), so that a caller can have
// it written where it keeps it; out->length is its length.  Those from the
// stored text write it to out->text.
void TypeNumber(const qafilter::StoredNumber& number, int storedLength, TypedValue* out,
                char* text);
void TypeDate(const qafilter::StoredDate& date, int storedLength, TypedValue* out, char* text);
void TypeTime(const qafilter::StoredTime& time, int storedLength, TypedValue* out, char* text);

// YYYY-MM-DD, from a four-digit year, a month of 1 to 12 and a day of that
// month (leap years by the Gregorian rule), in one or two digits each,
// separated by '/' or '-'.
void TypeDate(const char* stored, int storedLength, TypedValue* out);

// HH:MM in 24 hours, from an hour of 0 to 23 in one or two digits, a ':' and
// two digits of minutes 00 to 59.  "24:00", which the database shows as
// midnight, is "00:00".
void TypeTime(const char* stored, int storedLength, TypedValue* out);

}  // namespace qareader
