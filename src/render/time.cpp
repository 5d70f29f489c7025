// time.cpp -- time values in 24-hour or 12-hour form, and the hour's text
//
// A time is stored as the hour, a ':' and the minutes, for example "13:05".
// The hour is shown without leading zeros; everything after the first ':' is
// shown as stored.  The 12-hour form marks twelve o'clock noon "N" and
// midnight "M" when the stored value ends in "00".
#include "core/output_routines.h"
#include "render/render.h"
#include "render/render_support.h"
#include "render/value_parts.h"

namespace qafilter {

namespace {

constexpr uint8_t kTwelveHour = 1;
constexpr uint8_t kPointSeparated = 3;
constexpr int kHourTextLength = 10;

// IntToText, returning the count of characters written before the NUL.
int WriteInteger(int16_t value, char* destination, int maxLength) {
    if (maxLength < 1) return 0;
    // Digits of the magnitude, least significant first; -32768 has five.
    char digits[5];
    int digitCount = 0;
    int32_t magnitude = value < 0 ? -int32_t{value} : value;
    do {
        digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);

    // A text longer than maxLength - 1 characters is cut at its end.
    TextWriter out{destination, maxLength - 1, 0};
    if (value < 0) Put(out, '-');
    while (digitCount > 0) Put(out, digits[--digitCount]);
    Finish(out);
    return out.count;
}

// Inlined into the renderers; the typed reader calls the forms below.

[[gnu::always_inline]] inline StoredTime ParseTimeInline(const char* stored) {
    const char* end = stored;
    while (*end != '\0') ++end;
    // Without a ':' the whole value is the hour and nothing follows it.
    const char* colon = stored;
    while (colon < end && *colon != ':') ++colon;
    const char* rest = colon < end ? colon + 1 : end;

    StoredTime time{};
    time.hour = Part{stored, static_cast<int>(colon - stored)};
    time.hasColon = colon < end;
    time.rest = Part{rest, static_cast<int>(end - rest)};
    // The hour is a 16-bit number on the host: the low half of the conversion.
    time.hourValue = static_cast<int16_t>(static_cast<uint16_t>(DecimalToInt32(stored, colon)));
    time.endsInZeros = end - stored >= 2 && end[-1] == '0' && end[-2] == '0';
    return time;
}

[[gnu::always_inline]] inline int FormatTimeInline(const StoredTime& time, uint8_t timeFormat,
                                                   char* text) {
    int16_t hour = time.hourValue;
    const char mark = hour == 12 ? 'N' : hour == 24 ? 'M' : '\0';
    const bool twelveHour = timeFormat == kTwelveHour;
    char suffix = 'a';
    if (hour > 11) {
        suffix = 'p';
        if (twelveHour && hour > 12) hour = static_cast<int16_t>(hour - 12);
    } else if (twelveHour && hour == 0) {
        hour = 12;
    }

    // The hour, the separator, the stored rest and the 12-hour mark always
    // fit outText, so they are written without a bound.
    static_assert(kHourTextLength + 1 + (kRawValueSize - 1) + 3 < kOutTextSize);
    char* out = text + WriteInteger(hour, text, kHourTextLength);
    *out++ = timeFormat == kPointSeparated ? '.' : ':';
    out = Append(out, time.rest.text, time.rest.length);
    if (twelveHour) {
        *out++ = ' ';
        if (mark != '\0' && time.endsInZeros) {
            *out++ = mark;
        } else {
            *out++ = suffix;
            *out++ = 'm';
        }
    }
    *out = '\0';
    return static_cast<int>(out - text);
}

}  // namespace

StoredTime ParseTime(const char* stored) { return ParseTimeInline(stored); }
int FormatTime(const StoredTime& time, uint8_t timeFormat, char* text) {
    return FormatTimeInline(time, timeFormat, text);
}

void IntToText(int16_t value, char* destination, int16_t maxLength) {
    WriteInteger(value, destination, maxLength);
}

int TimeText(const Proc* proc, const char* stored, char* text, StoredTime* parts) {
    *parts = ParseTimeInline(stored);
    return FormatTimeInline(*parts, proc->timeFormat, text);
}

int16_t RenderTime(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    StoredTime parts;
    TimeText(proc, proc->rawValue, proc->outText, &parts);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
