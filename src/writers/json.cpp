// json.cpp -- texts as JSON strings
#include "json.h"

#include "byte_scan.h"
#include "utf8.h"

namespace qawriter {

namespace {

constexpr char kHex[] = "0123456789abcdef";

char* WriteUnicodeEscape(char* write, unsigned code) {
    *write++ = '\\';
    *write++ = 'u';
    *write++ = kHex[(code >> 12) & 15];
    *write++ = kHex[(code >> 8) & 15];
    *write++ = kHex[(code >> 4) & 15];
    *write++ = kHex[code & 15];
    return write;
}

// The short escape of a control character, or 0.
char ShortEscape(char c) {
    switch (c) {
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\b': return 'b';
        case '\f': return 'f';
        default: return 0;
    }
}

}  // namespace

size_t WriteJsonString(std::string_view text, int flags, char* out) {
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
            const char escape = (flags & kJsonShortEscapes) != 0 ? ShortEscape(c) : 0;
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

std::string JsonString(std::string_view text, int flags) {
    std::string json(JsonRoom(text.size()) + 8, '\0');
    json.resize(WriteJsonString(text, flags, json.data()));
    return json;
}

}  // namespace qawriter
