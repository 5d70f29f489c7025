// json.h -- texts as JSON strings
//
// Every JSON string the writers make, and those the hosts make through
// qawriter_json_string, comes from WriteJsonString.  The text is UTF-8 already,
// so only quotes, backslashes and control characters need escapes; the flags
// choose the forms a caller needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qawriter {

enum JsonFlag : int {
    kJsonShortEscapes = 1,       // \n, \r, \t, \b and \f rather than \u00XX
    kJsonEscapeDelete = 2,       // U+007F as \u007f
    kJsonBytesAsSurrogates = 4,  // a byte that is not UTF-8 as the lone surrogate \udcXX
};

// The most bytes the JSON string of a text of `size` bytes takes.
constexpr size_t JsonRoom(size_t size) { return size * 6 + 2; }

// Writes `text` as a JSON string, in quotes, at `out` (JsonRoom(text.size())
// bytes); returns the bytes written.  Without flags that look at bytes
// above 0x7E, the plain start of the text is copied a word at a time, the
// words written whole: `out` then needs 8 bytes more.
size_t WriteJsonString(std::string_view text, int flags, char* out);

// The same as a string.
std::string JsonString(std::string_view text, int flags = 0);

}  // namespace qawriter
