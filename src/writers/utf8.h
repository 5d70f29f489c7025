// utf8.h -- UTF-8 read and written, and texts made safe for a terminal
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qawriter {

// The length (1 to 4) of the well-formed UTF-8 character at text[at] and its
// code point, or 0 where the bytes there are not one (a stray or missing
// continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* code);

// Writes the UTF-8 form of `code` (below 0x110000) at `out`; its length, 1 to 4.
size_t EncodeUtf8(char32_t code, char* out);

// Appends the UTF-8 form of `code` (below 0x110000).
void AppendUtf8(std::string& out, char32_t code);

// Appends `text` as a terminal shows it safely: control characters as their
// symbols (U+2400 on, U+2421 for DEL), C1 controls and bytes that are not
// UTF-8 as U+FFFD.  With `width`, also adds the columns the text takes and
// shows as U+FFFD the characters the terminal cannot show (wcwidth below 0),
// where the locale knows the widths (else every character takes one).
void AppendPrintable(std::string_view text, std::string* out, size_t* width);

// The columns that code point `code` takes, as AppendPrintable counts them
// for a character it keeps.
size_t CodePointWidth(char32_t code);

}  // namespace qawriter
