// messages.cpp -- the wording of qadump's messages
#include "messages.h"

#include <cctype>
#include <cstring>

namespace qadump {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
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

}  // namespace

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string ErrnoText(int error_number) {
    std::string text = std::strerror(error_number);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string WellFormedUtf8(std::string_view text) {
    std::string formed;
    formed.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8(text, at, &code);
        if (length == 0 || code == 0) {
            formed += kReplacement;
            at += 1;
        } else {
            formed.append(text.substr(at, length));
            at += length;
        }
    }
    return formed;
}

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        size_t length = DecodeUtf8(text, at, &code);
        if (length == 0) {
            shown += kReplacement;
            at += 1;
            continue;
        }
        if (code < 0x20) {
            AppendUtf8(shown, 0x2400 + code);
        } else if (code == 0x7F) {
            AppendUtf8(shown, 0x2421);
        } else if (code >= 0x80 && code < 0xA0) {
            shown += kReplacement;
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

std::string MessageLine(const std::string& subject, const std::string& text) {
    return "qadump: " + Printable(subject) + ": " + Printable(text);
}

std::string WarningLine(const std::string& subject, const std::string& text) {
    return MessageLine(subject, "warning: " + text);
}

std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string CountOf(uint64_t count, const char* singular, const char* plural) {
    return Grouped(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace qadump
