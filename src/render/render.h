// render.h -- turning one stored field value into the text the host receives
//
// Each renderer takes the document record with the input standing at the
// value's first byte, fieldIndex naming the field and the field's entry
// (fieldIndex - fieldBase) holding the value's length.  It builds the text in
// outText and hands it to the host; it may leave the input anywhere.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// Copies the current field's stored bytes unchanged into `destination`
// (rawValue, of kRawValueSize bytes) as a NUL-terminated text and returns the
// count taken: 0 for an empty value (length below 1), at most
// kRawValueSize - 1, where a longer value is cut.
int16_t ReadRawValue(char* destination, Proc* proc);

// KindText in pieces of at most 128 stored bytes (EmitText, EmitTextMore);
// KindSpare and KindWholeText in one EmitValue, cut at outText's capacity.
// An empty value goes out as an empty text.  Returns 0.
int16_t RenderText(Proc* proc);

// Each sends one EmitValue with the rendered text, or with no text (null) for
// an empty value, and returns 0.

int16_t RenderNumber(Proc* proc);
int16_t RenderMoney(Proc* proc);
int16_t RenderDate(Proc* proc);
int16_t RenderTime(Proc* proc);

// Month names for the date formats that show the month by name, each with the
// blank that follows it there.
inline constexpr char MonthNames[12][12] = {
    "January ", "February ", "March ",     "April ",   "May ",      "June ",
    "July ",    "August ",   "September ", "October ", "November ", "December ",
};

// Writes `value` as decimal text into `destination`, never more than
// maxLength bytes with the NUL: a longer text is cut at its end, and a
// maxLength below 1 writes nothing.
void IntToText(int16_t value, char* destination, int16_t maxLength);

}  // namespace qafilter
