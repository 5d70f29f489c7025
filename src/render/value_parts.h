// value_parts.h -- stored numbers, dates and times taken apart, and their display texts
//
// Each kind is rendered in three steps: parse (the stored text in rawValue to
// parts that point into it), format (parts and the database's settings to the
// display text, with no other input) and emit (the renderer hands the text to
// the host).  Parsing never fails: it describes what is stored, however
// malformed.  The record walk hands the parts to the typed reader with the
// value (src/core/value_record.h).
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/stored_values.h"

namespace qafilter {

// ---- Numbers and money -------------------------------------------------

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

StoredDate ParseDate(const char* stored);

// Writes the date in the format of `code` (0 to 255) into `text`
// (kOutTextSize bytes) with its NUL; returns its length.
int FormatDate(const StoredDate& date, uint8_t code, char* text);

// ---- Times -------------------------------------------------------------

StoredTime ParseTime(const char* stored);

// Writes the time in the form of `timeFormat` into `text` (kOutTextSize
// bytes) with its NUL; returns its length.
int FormatTime(const StoredTime& time, uint8_t timeFormat, char* text);

}  // namespace qafilter
