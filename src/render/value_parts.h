// value_parts.h -- stored numbers, dates and times taken apart, and their display texts
//
// Each kind is rendered in three steps: parse (the stored text in rawValue to
// parts that point into it), format (parts and the database's settings to the
// display text, with no other input) and emit (the renderer hands the text to
// the host).  Parsing never fails: it describes what is stored, however
// malformed.  The typed reader takes its values from the same parts.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// A run of characters of the stored text, or of a month name.
struct Part {
    const char* text;
    int length;
};

// ---- Numbers and money -------------------------------------------------

// A stored number: an optional leading '-' or '+', the integer digits and,
// after a '.', the stored decimals.  Nothing is checked: "12a" is an integer
// part of three characters.
struct StoredNumber {
    char sign;  // '-', '+' or 0 for none
    Part integer;
    bool hasMark;  // the stored value has a '.'
    Part decimals;
};

StoredNumber ParseNumber(const char* stored);

struct NumberFormat {
    bool grouping;   // the integer digits in groups of three
    char separator;  // between the groups
    char mark;       // the decimal mark
    int places;      // decimals shown: the stored ones cut or padded with '0'
    bool showMark;   // the mark is written (also with no places)
    char symbol;     // money: the currency character, 0 for none
    bool symbolBefore;
    bool symbolAfter;
    bool blank;  // a blank between symbol and amount
};

NumberFormat NumberFormatOf(const Proc* proc, const FieldEntry& field, const StoredNumber& number);
NumberFormat MoneyFormatOf(const Proc* proc, const FieldEntry& field);

// Writes the display text into `text` (kOutTextSize bytes), cut at 251
// characters, with its NUL; returns its length.
int FormatNumber(const StoredNumber& number, const NumberFormat& format, char* text);

// ---- Dates -------------------------------------------------------------

// A stored date: year, month and day, each ended by a '/' or '-' (the day by
// the end of the text), at most 6, 15 and 3 characters.
struct StoredDate {
    Part year;
    Part month;
    Part day;
};

StoredDate ParseDate(const char* stored);

// Writes the date in the format of `code` (0 to 255) into `text`
// (kOutTextSize bytes) with its NUL; returns its length.
int FormatDate(const StoredDate& date, uint8_t code, char* text);

// ---- Times -------------------------------------------------------------

// A stored time: the characters before the first ':' (all of them when there
// is none) and everything after it.
struct StoredTime {
    Part hour;
    bool hasColon;
    Part rest;
    int16_t hourValue;  // the hour's decimal conversion, kept to 16 bits
    bool endsInZeros;   // the stored text ends in "00"
};

StoredTime ParseTime(const char* stored);

// Writes the time in the form of `timeFormat` into `text` (kOutTextSize
// bytes) with its NUL; returns its length.
int FormatTime(const StoredTime& time, uint8_t timeFormat, char* text);

}  // namespace qafilter
