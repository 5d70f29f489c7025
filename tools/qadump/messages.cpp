// messages.cpp -- the wording of qadump's messages
#include "messages.h"

#include <cctype>
#include <cstring>

namespace qadump {

std::string ErrnoText(int error_number) {
    std::string text = std::strerror(error_number);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string MessageLine(const std::string& subject, const std::string& text) {
    return "qadump: " + subject + ": " + text;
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
