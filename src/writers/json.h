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

#include "byte_scan.h"
#include "utf8.h"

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
// words written whole: `out` then needs 8 bytes more.  Inline: the JSON
// writers call it for every text value.
inline size_t WriteJsonString(std::string_view text, int flags, char* out);

// The same as a string.
std::string JsonString(std::string_view text, int flags = 0);

namespace json_detail {

inline constexpr char kHex[] = "0123456789abcdef";

inline char* WriteUnicodeEscape(char* write, unsigned code) {
    *write++ = '\\';
    *write++ = 'u';
    *write++ = kHex[(code >> 12) & 15];
    *write++ = kHex[(code >> 8) & 15];
    *write++ = kHex[(code >> 4) & 15];
    *write++ = kHex[code & 15];
    return write;
}

// The short escape of a control character, or 0.
inline char ShortEscape(char c) {
    switch (c) {
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\b': return 'b';
        case '\f': return 'f';
        default: return 0;
    }
}

}  // namespace json_detail

inline size_t WriteJsonString(std::string_view text, int flags, char* out) {
    using json_detail::ShortEscape;
    using json_detail::WriteUnicodeEscape;
    const bool high_bytes = (flags & (kJsonEscapeDelete | kJsonBytesAsSurrogates)) != 0;
    char* write = out;
    *write++ = '"';
    // The plain start of the text is copied while it is scanned.
    size_t at = high_bytes ? 0 : CopyUntilJsonEscape(text.data(), text.size(), write);
    write += at;
    while (at < text.size()) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *write++ = '\\';
            *write++ = c;
        } else if (byte < 0x20) {
            const char escape = (flags & kJsonShortEscapes) != 0 ? ShortEscape(c) : '\0';
            if (escape != 0) {
                *write++ = '\\';
                *write++ = escape;
            } else {
                write = WriteUnicodeEscape(write, byte);
            }
        } else if (byte == 0x7F && (flags & kJsonEscapeDelete) != 0) {
            write = WriteUnicodeEscape(write, byte);
        } else if (byte >= 0x80 && (flags & kJsonBytesAsSurrogates) != 0) {
            char32_t code = 0;
            const size_t length = DecodeUtf8(text, at, &code);
            if (length == 0) {
                write = WriteUnicodeEscape(write, 0xDC00 + byte);
                at += 1;
                continue;
            }
            for (size_t i = 0; i < length; ++i) *write++ = text[at + i];
            at += length;
            continue;
        } else {
            *write++ = c;
        }
        at += 1;
    }
    *write++ = '"';
    return static_cast<size_t>(write - out);
}

}  // namespace qawriter
