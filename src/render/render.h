// render.h -- turning one stored field value into the text the host receives
//
// Each renderer takes the document record with the input standing at the
// value's first byte, fieldIndex naming the field and the field's entry
// (fieldIndex - fieldBase) holding the value's length.  It builds the text in
// outText and hands it to the host; it may leave the input anywhere.
#pragma once

#include <cstdint>

#include "filter/proc.h"

namespace qafilter {

// Copies the current field's stored bytes into `destination` (rawValue, of
// kRawValueSize bytes) as a NUL-terminated text and returns the stored length
// taken (0 for an empty value).
int16_t ReadRawValue(char* destination, Proc* proc);

// KindText in pieces of at most 128 bytes (EmitText, EmitTextMore);
// KindSpare and KindWholeText in one EmitValue.
int16_t RenderText(Proc* proc);

int16_t RenderNumber(Proc* proc);
int16_t RenderMoney(Proc* proc);
int16_t RenderDate(Proc* proc);
int16_t RenderTime(Proc* proc);

// Writes `value` as decimal text, NUL included never longer than maxLength.
void IntToText(int16_t value, char* destination, int16_t maxLength);

}  // namespace qafilter
