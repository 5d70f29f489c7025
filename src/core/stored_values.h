// stored_values.h -- a stored number, date or time taken apart into runs of its text
//
// The renderers parse a value into these parts (src/render/value_parts.h),
// and the record walk hands them to the typed reader with the value
// (value_record.h), so that it reads what the value holds from the same parse
// as its display text.
#pragma once

#include <cstdint>

namespace qafilter {

// A run of characters of the stored text, or of a month name.
struct Part {
    const char* text;
    int length;
};

// A stored number: an optional leading '-' or '+', the integer digits and,
// after a '.', the stored decimals.  Nothing is checked: "12a" is an integer
// part of three characters.
struct StoredNumber {
    char sign;  // '-', '+' or 0 for none
    Part integer;
    bool hasMark;  // the stored value has a '.'
    Part decimals;
};

// A stored date: year, month and day, each ended by a '/' or '-' (the day by
// the end of the text), at most 6, 15 and 3 characters.
struct StoredDate {
    Part year;
    Part month;
    Part day;
};

// A stored time: the characters before the first ':' (all of them when there
// is none) and everything after it.
struct StoredTime {
    Part hour;
    bool hasColon;
    Part rest;
    int16_t hourValue;  // the hour's decimal conversion, kept to 16 bits
    bool endsInZeros;   // the stored text ends in "00"
};

// The parts of one value: which member holds them follows the field's kind.
union ParsedValue {
    StoredNumber number;
    StoredDate date;
    StoredTime time;
};

}  // namespace qafilter
