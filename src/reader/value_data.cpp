// value_data.cpp -- what a value holds as numbers, taken from its typed text and stored bytes
#include "reader/value_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reader/civil_days.h"

namespace qareader {

namespace {

// A decimal's digits as an integer when it has at most this many: exact in 64 bits.
constexpr int kExactDigits = 19;
// Integers up to 2^53 and powers of ten up to 10^22 are exact doubles, so
// their quotient is the correctly rounded one.
constexpr uint64_t kExactInteger = uint64_t{1} << 53;
constexpr int kExactPowerOfTen = 22;
constexpr double kPowersOfTen[kExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

unsigned DigitOf(char character) { return static_cast<unsigned>(character - '0'); }

int TwoDigits(const char* text) {
    return static_cast<int>(DigitOf(text[0]) * 10 + DigitOf(text[1]));
}

bool IsDateSeparator(char character) { return character == '/' || character == '-'; }

// An unsigned integer of up to kLimbs 32-bit limbs, least significant first:
// room for twice 99 digits, or 99 digits shifted left by the bits that make
// a quotient of 56 bits.
class BigInteger {
public:
    static constexpr int kLimbs = 28;

    void MultiplyAdd(uint32_t factor, uint32_t addend) {
        uint64_t carry = addend;
        for (int i = 0; i < size_; ++i) {
            const uint64_t product = uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) limbs_[size_++] = static_cast<uint32_t>(carry);
    }

    void ShiftLeft(int bits) {
        const int whole = bits / 32;
        const int part = bits % 32;
        if (part != 0) {
            uint32_t carry = 0;
            for (int i = 0; i < size_; ++i) {
                const uint32_t limb = limbs_[i];
                limbs_[i] = (limb << part) | carry;
                carry = limb >> (32 - part);
            }
            if (carry != 0) limbs_[size_++] = carry;
        }
        if (whole != 0 && size_ > 0) {
            for (int i = size_ - 1; i >= 0; --i) limbs_[i + whole] = limbs_[i];
            for (int i = 0; i < whole; ++i) limbs_[i] = 0;
            size_ += whole;
        }
    }

    // Divides by `divisor`; true when the remainder is not 0.
    bool Divide(uint32_t divisor) {
        uint64_t remainder = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            const uint64_t dividend = (remainder << 32) | limbs_[i];
            limbs_[i] = static_cast<uint32_t>(dividend / divisor);
            remainder = dividend % divisor;
        }
        while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
        return remainder != 0;
    }

    int Bits() const {
        if (size_ == 0) return 0;
        return (size_ - 1) * 32 + (32 - std::countl_zero(limbs_[size_ - 1]));
    }

    // Bits [from, from + 64) and whether any bit below `from` is set.
    uint64_t Bits64(int from, bool* below) const {
        uint64_t value = 0;
        for (int bit = 63; bit >= 0; --bit) {
            value = (value << 1) | Bit(from + bit);
        }
        *below = false;
        for (int bit = 0; bit < from && !*below; ++bit) *below = Bit(bit) != 0;
        return value;
    }

private:
    uint64_t Bit(int at) const {
        if (at < 0 || at / 32 >= size_) return 0;
        return (limbs_[at / 32] >> (at % 32)) & 1;
    }

    uint32_t limbs_[kLimbs] = {};
    int size_ = 0;
};

// The digits of a decimal taken as one integer, nine at a time.
void AppendDigits(BigInteger& number, std::string_view digits) {
    size_t at = 0;
    while (at < digits.size()) {
        uint32_t chunk = 0;
        uint32_t scale = 1;
        for (int i = 0; i < 9 && at < digits.size(); ++i, ++at) {
            chunk = chunk * 10 + DigitOf(digits[at]);
            scale *= 10;
        }
        number.MultiplyAdd(scale, chunk);
    }
}

// The nearest double to N / 10^scale with N the digits, by an exact quotient
// of at least 55 bits rounded to 53, for digits that the quick way cannot take.
double NearestDoubleExactly(std::string_view integer, std::string_view fraction) {
    BigInteger number;
    AppendDigits(number, integer);
    AppendDigits(number, fraction);
    const int bits = number.Bits();
    if (bits == 0) return 0;
    const int scale = static_cast<int>(fraction.size());
    // 10^scale has at most scale * log2(10) + 1 bits.
    const int divisor_bits = scale * 3322 / 1000 + 1;
    const int shift = std::max(0, 56 + divisor_bits - bits);
    number.ShiftLeft(shift);
    bool inexact = false;
    for (int left = scale; left > 0; left -= 9) {
        uint32_t divisor = 1;
        for (int i = 0; i < std::min(left, 9); ++i) divisor *= 10;
        inexact |= number.Divide(divisor);
    }
    // The quotient has 56 bits at least: its top 64 rounded to 53.
    const int quotient_bits = number.Bits();
    bool below = false;
    const uint64_t top = number.Bits64(quotient_bits - 64, &below);
    inexact |= below;
    uint64_t mantissa = top >> 11;
    const uint64_t rest = top & 0x7FF;
    constexpr uint64_t kHalf = 0x400;
    if (rest > kHalf || (rest == kHalf && (inexact || (mantissa & 1) != 0))) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), quotient_bits - 64 + 11 - shift);
}

// A decimal's typed text taken apart in one pass.
struct Decimal {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
    uint64_t coefficient = 0;  // the significant digits, while there are kExactDigits
    int precision = 0;
};

Decimal TakeDecimal(std::string_view typed) {
    Decimal decimal;
    const char* at = typed.data();
    const char* const end = at + typed.size();
    decimal.negative = at < end && *at == '-';
    if (decimal.negative) ++at;
    const char* const integer = at;
    const char* point = end;
    for (; at < end; ++at) {
        if (*at == '.') {
            point = at;
            continue;
        }
        const unsigned digit = DigitOf(*at);
        if (decimal.precision == 0 && digit == 0) continue;
        if (++decimal.precision <= kExactDigits) {
            decimal.coefficient = decimal.coefficient * 10 + digit;
        }
    }
    decimal.integer = std::string_view(integer, static_cast<size_t>(point - integer));
    const char* const fraction = point < end ? point + 1 : end;
    decimal.fraction = std::string_view(fraction, static_cast<size_t>(end - fraction));
    return decimal;
}

// The value of a decimal without a point, when 64 bits hold it.
bool Int64Of(const Decimal& decimal, int64_t* value) {
    if (!decimal.fraction.empty() || decimal.precision > kExactDigits) return false;
    constexpr uint64_t kMagnitudeOfMinimum = uint64_t{1} << 63;
    if (!decimal.negative && decimal.coefficient < kMagnitudeOfMinimum) {
        *value = static_cast<int64_t>(decimal.coefficient);
        return true;
    }
    if (decimal.negative && decimal.coefficient <= kMagnitudeOfMinimum) {
        // -2^63 itself has no positive counterpart.
        *value = decimal.coefficient == kMagnitudeOfMinimum
                     ? INT64_MIN
                     : -static_cast<int64_t>(decimal.coefficient);
        return true;
    }
    return false;
}

double DoubleOf(const Decimal& decimal) {
    const auto scale = decimal.fraction.size();
    if (decimal.precision <= kExactDigits && decimal.coefficient <= kExactInteger &&
        scale <= size_t{kExactPowerOfTen}) {
        const double magnitude = static_cast<double>(decimal.coefficient) / kPowersOfTen[scale];
        return decimal.negative ? -magnitude : magnitude;
    }
    return NearestDouble(decimal.integer, decimal.fraction, decimal.negative);
}

void FillDecimal(std::string_view typed, std::string_view stored, qareader_data* data) {
    const Decimal decimal = TakeDecimal(typed);
    const auto scale = static_cast<int>(decimal.fraction.size());
    data->scale = scale;
    data->integer_digits = decimal.integer.data();
    data->integer_length = decimal.integer.size();
    data->fraction_digits = decimal.fraction.data();
    data->precision = decimal.precision;
    if (decimal.negative) data->flags |= QAREADER_DATA_NEGATIVE;
    if (Int64Of(decimal, &data->int64)) data->flags |= QAREADER_DATA_INT64;
    data->number = DoubleOf(decimal);

    // The stored text is [sign] digits ['.' [decimals]]: the typed text holds
    // its decimals, so its length tells the integer digits.
    if (stored.empty()) return;
    const size_t sign = stored[0] == '-' || stored[0] == '+' ? 1 : 0;
    const bool mark = scale > 0 || stored.back() == '.';
    if (sign != 0) data->stored_sign = stored[0];
    if (mark) data->flags |= QAREADER_DATA_STORED_MARK;
    const size_t taken = sign + (mark ? 1 : 0) + decimal.fraction.size();
    data->stored_integer_digits =
        stored.size() > taken ? static_cast<int32_t>(stored.size() - taken) : 0;
}

bool DateOf(std::string_view typed, qareader_data* data) {
    constexpr size_t kTypedLength = 10;  // YYYY-MM-DD
    if (typed.size() != kTypedLength) return false;
    const char* text = typed.data();
    data->year = TwoDigits(text) * 100 + TwoDigits(text + 2);
    data->month = TwoDigits(text + 5);
    data->day = TwoDigits(text + 8);
    data->days = static_cast<int32_t>(DaysFromCivil(data->year, data->month, data->day));
    return true;
}

void FillDate(std::string_view typed, std::string_view stored, qareader_data* data) {
    if (!DateOf(typed, data)) return;
    // Stored as a four-digit year, a separator, one or two digits of month, a
    // separator and one or two of day.
    constexpr size_t kShortMonthEnd = 6;
    if (stored.size() <= kShortMonthEnd + 1) return;
    const bool short_month = IsDateSeparator(stored[kShortMonthEnd]);
    const size_t day_start = short_month ? kShortMonthEnd + 1 : kShortMonthEnd + 2;
    if (short_month) data->flags |= QAREADER_DATA_SHORT_MONTH;
    if (stored.size() == day_start + 1) data->flags |= QAREADER_DATA_SHORT_DAY;
}

int32_t MinutesOf(std::string_view typed) {
    constexpr size_t kTypedLength = 5;  // HH:MM
    if (typed.size() != kTypedLength) return -1;
    return TwoDigits(typed.data()) * 60 + TwoDigits(typed.data() + 3);
}

void FillTime(std::string_view typed, std::string_view stored, qareader_data* data) {
    const int32_t minutes = MinutesOf(typed);
    if (minutes < 0) return;
    data->minutes = minutes;
    // 24:00 is the only time of hour 24 that is typed.
    if (stored.size() >= 2 && stored[0] == '2' && stored[1] == '4') {
        data->flags |= QAREADER_DATA_HOUR_24;
    }
}

}  // namespace

double NearestDouble(std::string_view integer, std::string_view fraction, bool negative) {
    const double magnitude = NearestDoubleExactly(integer, fraction);
    return negative ? -magnitude : magnitude;
}

bool DecimalInt64(std::string_view typed, int64_t* value) {
    return Int64Of(TakeDecimal(typed), value);
}

double DecimalDouble(std::string_view typed) { return DoubleOf(TakeDecimal(typed)); }

bool DateData(std::string_view typed, int32_t* days, int32_t* year, int32_t* month, int32_t* day) {
    qareader_data data;
    if (!DateOf(typed, &data)) return false;
    *days = data.days;
    *year = data.year;
    *month = data.month;
    *day = data.day;
    return true;
}

int32_t TimeMinutes(std::string_view typed) { return MinutesOf(typed); }

void FillValueData(int type, int reason, std::string_view typed, std::string_view stored,
                   qareader_data* data) {
    // Padding too: the bytes a caller compares or hashes are all defined.
    std::memset(data, 0, sizeof *data);
    data->type = type;
    data->reason = type == QAREADER_TYPE_KEPT_AS_TEXT ? reason : QAREADER_REASON_NONE;
    switch (type) {
        case QAREADER_TYPE_DECIMAL: FillDecimal(typed, stored, data); break;
        case QAREADER_TYPE_DATE: FillDate(typed, stored, data); break;
        case QAREADER_TYPE_TIME: FillTime(typed, stored, data); break;
        default: break;
    }
}

}  // namespace qareader
