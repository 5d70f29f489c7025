// utf8.cpp -- UTF-8 read and written, and texts made safe for a terminal
#include "utf8.h"

#include <cwchar>

namespace qawriter {

namespace {

// Decodes and encodes single code points, and turns arbitrary bytes into text a terminal can show
// while counting its columns. AppendPrintable ties the parts together: it copies runs of printable
// ASCII whole, hands other bytes to DecodeUtf8 and writes control symbols through AppendUtf8. The
// width functions share one cached answer about the locale.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool LocaleKnowsWidths() {
    // Asked once, at the first call, and kept for the process: a locale set later is not noticed,
    // so it must be in place before any width is counted.
    static const bool knows = wcwidth(0x00E9) == 1;
    return knows;
}

}  // namespace

// `at` must lie inside `text`, since the lead byte is read before any length check. On a return of
// 0, `*code` is left as it was.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // Leads 0x80 to 0xC1 and 0xF5 on match no branch and leave length 0. 0xC0 and 0xC1 could only
    // begin overlong forms.
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
    }
    if (length == 0 || at + length > text.size()) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) {
        return 0;
    }
    *code = value;
    return length;
}

size_t EncodeUtf8(char32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t code) {
    char bytes[4];
    out.append(bytes, EncodeUtf8(code, bytes));
}

size_t CodePointWidth(char32_t code) {
    if (code < 0x80 || !LocaleKnowsWidths()) return 1;
    const int width = wcwidth(static_cast<wchar_t>(code));
    // Both 0 (a combining mark) and -1 (unprintable) become 0, so the cast never sees a negative
    // width.
    return width > 0 ? static_cast<size_t>(width) : 0;
}

void AppendPrintable(std::string_view text, std::string* out, size_t* width) {
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        // A run of printable ASCII, most of any text, goes as it is.
        size_t plain = at;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x7F) {
            ++plain;
        }
        if (plain > at) {
            out->append(text.data() + at, plain - at);
            columns += plain - at;
            at = plain;
            continue;
        }
        char32_t code = 0;
        const size_t length = DecodeUtf8(text, at, &code);
        if (length == 0) {
            *out += kReplacement;
            columns += 1;
            // Only one byte is passed over, so decoding picks up again at the next possible lead.
            // A text cut off after E2 82 gives two replacement characters.
            at += 1;
            continue;
        }
        if (code < 0x20) {
            // The symbols lie in the order of the controls: ESC, 0x1B, becomes U+241B.
            AppendUtf8(*out, 0x2400 + code);
            columns += 1;
        } else if (code == 0x7F) {
            AppendUtf8(*out, 0x2421);
            columns += 1;
        } else if (code < 0x80) {
            *out += static_cast<char>(code);
            columns += 1;
        } else {
            // Without `width` the locale is not asked, and 1 keeps every character from U+00A0 on.
            const int shown =
                width != nullptr && LocaleKnowsWidths() ? wcwidth(static_cast<wchar_t>(code)) : 1;
            if (code < 0xA0 || shown < 0) {
                *out += kReplacement;  // C1 controls and other unprintables
                columns += 1;
            } else {
                out->append(text.substr(at, length));
                columns += static_cast<size_t>(shown);
            }
        }
        at += length;
    }
    // Added to the caller's count, not stored over it, so the caller sets the start value.
    if (width != nullptr) *width += columns;
}

}  // namespace qawriter
