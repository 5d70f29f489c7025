// messages.cpp -- the wording of qadump's messages
#include "messages.h"

#include <cctype>
#include <cstring>

#include "qawriter.h"

namespace qadump {

// Words the pieces of qadump's one-line messages. MessageLine makes subject and text printable
// separately and joins them, and WarningLine passes through it with "warning: " put before the
// text. Printable, JsonText and CountOf hand LibraryText a lambda, which it may call a second time
// with a larger buffer when 64 bytes are too few.
std::string ErrnoText(int error_number) {
    std::string text = std::strerror(error_number);
    // Two leading capitals are taken for an abbreviation and kept; "No such file" has a small
    // second letter and becomes "no such file".
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

void AppendUtf8(std::string& out, char32_t code) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(qawriter_utf8_encode(code, bytes)));
}

std::string Printable(std::string_view text) {
    return LibraryText([&](char* buffer, size_t size) {
        return qawriter_printable(text.data(), text.size(), buffer, size);
    });
}

std::string JsonText(std::string_view text, int flags) {
    return LibraryText([&](char* buffer, size_t size) {
        return qawriter_json_string(text.data(), text.size(), flags, buffer, size);
    });
}

std::string MessageLine(const std::string& subject, const std::string& text) {
    return "qadump: " + Printable(subject) + ": " + Printable(text);
}

std::string WarningLine(const std::string& subject, const std::string& text) {
    return MessageLine(subject, "warning: " + text);
}

std::string Grouped(uint64_t value) { return CountOf(value, nullptr, nullptr); }

std::string CountOf(uint64_t count, const char* singular, const char* plural) {
    return LibraryText([&](char* buffer, size_t size) {
        return qawriter_count_text(count, singular, plural, buffer, size);
    });
}

}  // namespace qadump
