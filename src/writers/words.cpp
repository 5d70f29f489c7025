// words.cpp -- the wording of the writers' messages and warnings
#include "words.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace qawriter {

namespace {

// Held for each read and write of g_program; ProgramName returns a copy made under it, so a later
// SetProgramName cannot change a caller's string.
std::mutex g_program_mutex;
std::string g_program = "qawriter";

}  // namespace

std::string ErrnoText(int error_number) {
    std::string text = std::strerror(error_number);
    // Two leading capitals are taken for an abbreviation and stay; "No space" becomes "no space".
    // The casts matter because isupper is undefined for a negative char.
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: for 12345 at i = 2,
        // giving "12,345". Without i > 0, 123 would become ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string CountOf(uint64_t count, const char* singular, const char* plural) {
    // Zero takes the plural: "0 records".
    return Grouped(count) + " " + (count == 1 ? singular : plural);
}

std::string ProgramName() {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    return g_program;
}

void SetProgramName(const char* name) {
    std::lock_guard<std::mutex> lock(g_program_mutex);
    // A name that could not stand in a file's name is not taken.
    const bool usable = name != nullptr && *name != '\0' && std::strlen(name) <= 32 &&
                        std::strchr(name, '/') == nullptr;
    // A refused name, null included, brings back the default, not the name set before.
    g_program = usable ? name : "qawriter";
}

}  // namespace qawriter
