// raw_value.cpp -- copying a stored value into rawValue, and reading decimal numbers from it
#include <algorithm>

#include "input/input_buffer.h"
#include "render/render.h"
#include "render/render_support.h"

namespace qafilter {

int16_t ReadRawValue(char* destination, Proc* proc) {
    const int16_t length = CurrentField(proc).length;
    // Bytes past the cut are left unread: every value is reached by its own seek.
    constexpr auto kLongest = static_cast<int16_t>(kRawValueSize - 1);
    const int16_t taken = length < 1 ? int16_t{0} : std::min(length, kLongest);
    // Past the end of the file the input gives kEndOfFile, held here as 255.
    TakeBytes(proc->input, destination, taken, kRawValueSize);
    destination[taken] = '\0';
    return taken;
}

namespace {

bool IsWhiteSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

bool IsDigit(char character) { return character >= '0' && character <= '9'; }

}  // namespace

int32_t DecimalToInt32(const char* text, const char* end) {
    while (text < end && IsWhiteSpace(*text)) ++text;
    bool negative = false;
    if (text < end && (*text == '-' || *text == '+')) {
        negative = *text == '-';
        ++text;
    }
    // Once past the 32-bit range the magnitude stops growing, so it cannot overflow.
    constexpr int64_t kBeyondRange = int64_t{INT32_MAX} + 2;
    int64_t magnitude = 0;
    for (; text < end && IsDigit(*text); ++text) {
        if (magnitude < kBeyondRange) magnitude = magnitude * 10 + (*text - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace qafilter
