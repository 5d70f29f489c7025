// value_data.h -- what a value holds as numbers, taken from its typed text and stored bytes
//
// The typed text is the reader's checked form of the value (an exact decimal,
// YYYY-MM-DD, HH:MM), so taking it apart needs no checks of its own; the
// stored bytes, from which the typed text was made, tell only what the display
// shows of the stored form (a sign, leading zeros, one-digit months).  The
// data is made when a host asks for it, which costs the hosts that do not ask
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qareader.h"

namespace qareader {

// Fills every member of `data` for a value of `type` and `reason` with its
// typed text (of a decimal, a date or a time) and its stored bytes.
void FillValueData(int type, int reason, std::string_view typed, std::string_view stored,
                   qareader_data* data);

// The pieces of the data one at a time, each from the typed text alone.
// The value of a decimal without a point that 64 bits hold (else false).
bool DecimalInt64(std::string_view typed, int64_t* value);
// The double nearest to a decimal.
double DecimalDouble(std::string_view typed);
// A date's days from 1970-01-01 and its parts (false for a text not YYYY-MM-DD).
bool DateData(std::string_view typed, int32_t* days, int32_t* year, int32_t* month, int32_t* day);
// A time's minutes after midnight (-1 for a text not HH:MM).
int32_t TimeMinutes(std::string_view typed);

// The double nearest to the decimal `integer`.`fraction` (digits only, each
// at most 99), ties to even; negated when `negative`.
double NearestDouble(std::string_view integer, std::string_view fraction, bool negative);

}  // namespace qareader
