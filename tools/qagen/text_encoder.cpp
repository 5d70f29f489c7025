// text_encoder.cpp -- UTF-8 to the database's code page through iconv
#include "text_encoder.h"

#include <cerrno>
#include <vector>

namespace qagen {

namespace {

// Bytes of 0x80 and up fail on either kind of char: a signed one is negative and so below 0x20, an
// unsigned one is above 0x7E. Empty text passes.
bool IsPrintableAscii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t SequenceLength(std::string_view text) {
    // Needs non-empty text, since the lead byte is read before any length check.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // C0 and C1 could only begin overlong forms, F5 and up would pass U+10FFFF, and 80 to BF only
    // continue a character, so all of these give 0. For E2 82 AC the lead gives 3.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    if (length == 3 && lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (length == 3 && lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    if (length == 4 && lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (length == 4 && lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return length;
}

}  // namespace

std::unique_ptr<TextEncoder> TextEncoder::Open(const std::string& code_page, std::string* error) {
    iconv_t converter = iconv_open(code_page.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        *error = "unknown code page \"" + code_page + "\" (iconv does not know it)";
        return nullptr;
    }
    // The encoder owns the converter from here on, and its destructor closes it.
    std::unique_ptr<TextEncoder> encoder(new TextEncoder(converter, code_page));
    std::string printable;
    for (char c = 0x20; c <= 0x7E; ++c) printable += c;
    // ascii_unchanged_ is still false during this call, so the probe really goes through iconv. A
    // failed conversion compares unequal and leaves the shortcut off, as does a code page such as
    // UTF-16 that widens each character.
    encoder->ascii_unchanged_ = encoder->Encode(printable, error) == printable;
    return encoder;
}

TextEncoder::TextEncoder(iconv_t converter, std::string code_page)
    : converter_(converter), code_page_(std::move(code_page)) {}

TextEncoder::~TextEncoder() { iconv_close(converter_); }

std::optional<std::string> TextEncoder::Encode(std::string_view text, std::string* error) {
    if (ascii_unchanged_ && IsPrintableAscii(text)) return std::string(text);
    // Checking all the text before converting lets a malformed byte be reported by its number, and
    // leaves the later message for characters the code page lacks.
    for (size_t at = 0; at < text.size();) {
        size_t length = SequenceLength(text.substr(at));
        if (length == 0) {
            *error = "byte " + std::to_string(static_cast<unsigned char>(text[at])) +
                     " does not begin a UTF-8 character (write \\xNN for a byte as stored)";
            return std::nullopt;
        }
        at += length;
    }
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    std::string result;
    char chunk[256];
    char* in = const_cast<char*>(text.data());  // iconv does not write through it
    size_t in_left = text.size();
    // Each call converts input, fills the chunk or fails, so the loop ends.
    for (;;) {
        char* out = chunk;
        size_t out_left = sizeof chunk;
        size_t converted = iconv(converter_, &in, &in_left, &out, &out_left);
        result.append(chunk, sizeof chunk - out_left);
        // A full chunk is no failure: iconv has moved `in` and `in_left` past what it converted,
        // so the next round goes on from there with the chunk emptied.
        if (converted == static_cast<size_t>(-1) && errno == E2BIG) continue;
        if (converted == static_cast<size_t>(-1)) {
            // iconv stops at the character it could not convert, so the last `in_left` bytes of
            // the text begin with it.
            std::string_view rest = text.substr(text.size() - in_left);
            *error = "\"" + std::string(rest.substr(0, SequenceLength(rest))) +
                     "\" has no form in code page " + code_page_;
            return std::nullopt;
        }
        break;
    }
    char* out = chunk;
    size_t out_left = sizeof chunk;
    // A stateful code page such as ISO-2022-JP may need a closing escape sequence here, or text
    // stored after this value would be read in the wrong character set.
    iconv(converter_, nullptr, nullptr, &out, &out_left);  // back to the initial shift state
    result.append(chunk, sizeof chunk - out_left);
    return result;
}

}  // namespace qagen
