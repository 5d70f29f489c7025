// render_support.h -- what the renderers share: the current field, a bounded
// text writer and the decimal conversion of month numbers and hours
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

// The entry of the field being rendered, fieldTable[fieldIndex - fieldBase].
// An index outside the table gives an empty entry (kind 0, length 0), so a
// record reader that strays renders an empty value instead of reading past
// the table.
inline const FieldEntry& CurrentField(const Proc* proc) {
    static constexpr FieldEntry kNoField{};
    const int index = proc->fieldIndex - proc->fieldBase;
    if (index < 0 || index >= kFieldTableSize) return kNoField;
    return proc->fieldTable[index];
}

// Appends characters to a fixed buffer of `capacity` characters plus the NUL.
// Characters beyond the capacity are dropped, so a text that asks for more
// than the buffer holds is cut at its end.
struct TextWriter {
    char* text;
    int capacity;
    int count;
};

// A writer over outText: at most 251 characters and the NUL.
inline TextWriter OutTextWriter(Proc* proc) {
    return TextWriter{proc->outText, kOutTextSize - 1, 0};
}

inline void Put(TextWriter& writer, char character) {
    if (writer.count < writer.capacity) writer.text[writer.count++] = character;
}

inline void PutRepeated(TextWriter& writer, char character, int times) {
    for (int i = 0; i < times && writer.count < writer.capacity; ++i) {
        writer.text[writer.count++] = character;
    }
}

// Ends the text with its NUL; the NUL always fits behind the capacity.
inline void Finish(TextWriter& writer) { writer.text[writer.count] = '\0'; }

// Appends without a bound, for the parts of a text whose longest form is known
// to fit its buffer; each returns the position after what it wrote.
inline char* Append(char* out, const char* source, int length) {
    for (int i = 0; i < length; ++i) *out++ = source[i];
    return out;
}

// Appends the NUL-terminated `source`, without a bound.
inline char* Append(char* out, const char* source) {
    while (*source != '\0') *out++ = *source++;
    return out;
}

// Reads a decimal integer from [text, end) as the C library's conversion does
// on the 32-bit host: leading white space, an optional sign, then digits up to
// the first non-digit (0 when there are none).  The result saturates at the
// 32-bit range on every platform.
int32_t DecimalToInt32(const char* text, const char* end);

}  // namespace qafilter
