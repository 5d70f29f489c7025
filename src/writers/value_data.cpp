// value_data.cpp -- each value's data for the writers
#include "value_data.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <version>

namespace qawriter {

namespace {

// Rebuilds a value's numeric data from its typed text. DataOfTyped starts from a zeroed struct and
// fills the members that the value's type calls for, with Digits and DaysFromCivil serving dates
// and times. Digit runs in the result point into the typed text, or to a literal "0", so that text
// must outlive the result. Digits itself checks nothing: its range must lie inside the text and
// hold only digits.
int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted by 399 to round down to its
    // era of 400 years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // With March as 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

}  // namespace

qareader_data DataOfTyped(const qareader_value_parts& value) {
    qareader_data data{};
    data.type = value.type;
    data.reason = value.type == QAREADER_TYPE_KEPT_AS_TEXT ? value.reason : 0;
    const std::string_view typed(value.typed, value.typed_length);
    switch (value.type) {
        case QAREADER_TYPE_DECIMAL: {
            bool leading = true;
            for (char c : typed) {
                if (c == '-') data.flags |= QAREADER_DATA_NEGATIVE;
                // Zeros before the first significant digit do not count, even past the point, but
                // later ones do: 0.050 has precision 2, and zero has 0.
                if (c < '0' || c > '9' || (leading && c == '0')) continue;
                leading = false;
                ++data.precision;
            }
            const char* end = typed.data() + typed.size();
            if (value.integer == 1) {
                const auto [at, problem] = std::from_chars(typed.data(), end, data.int64);
                if (problem == std::errc() && at == end) {
                    data.flags |= QAREADER_DATA_INT64;
                } else {
                    // A parse that stops early has already stored what it read, so the member is
                    // cleared. The flag tells a real 0 from a failed one.
                    data.int64 = 0;
                }
            }
#if defined(__cpp_lib_to_chars)
            const auto [at, problem] = std::from_chars(typed.data(), end, data.number);
            if (problem != std::errc() || at != end) data.number = 0;
#else
            {
                // No from_chars of a double (emscripten's libc++): strtod reads a
                // plain decimal alike, and the WebAssembly build has only the C locale.
                const std::string text(typed);
                // strtod needs a terminated string, hence the copy of the length-bounded text.
                char* stop = nullptr;
                data.number = std::strtod(text.c_str(), &stop);
                if (stop != text.c_str() + text.size()) data.number = 0;
            }
#endif
            const size_t point = typed.find('.');
            if (point != std::string_view::npos) {
                // Trailing zeros count: 12.50 has scale 2.
                data.scale = static_cast<int32_t>(typed.size() - point - 1);
                data.fraction_digits = typed.data() + point + 1;
            }
            // The whole part's digits without leading zeros, "0" for none.
            std::string_view whole = typed.substr(0, point);
            if (!whole.empty() && whole[0] == '-') whole.remove_prefix(1);
            const size_t first = whole.find_first_not_of('0');
            // Reached by 0, -0.5 and .5 alike.
            if (first == std::string_view::npos) {
                data.integer_digits = "0";
                data.integer_length = 1;
            } else {
                data.integer_digits = whole.data() + first;
                data.integer_length = whole.size() - first;
            }
            break;
        }
        case QAREADER_TYPE_DATE:
            // A text of another length leaves the date members at zero.
            if (typed.size() != 10) break;
            data.year = Digits(typed, 0, 4);
            data.month = Digits(typed, 5, 2);
            data.day = Digits(typed, 8, 2);
            data.days = static_cast<int32_t>(DaysFromCivil(data.year, data.month, data.day));
            break;
        case QAREADER_TYPE_TIME:
            // 13:45 gives 13 * 60 + 45 = 825.
            if (typed.size() == 5) data.minutes = Digits(typed, 0, 2) * 60 + Digits(typed, 3, 2);
            break;
        default: break;
    }
    return data;
}

}  // namespace qawriter
