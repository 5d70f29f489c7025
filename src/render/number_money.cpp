// number_money.cpp -- number and money values: digit groups, decimal mark,
// places and the currency symbol
//
// Both are stored as text: an optional leading '-' or '+', the integer digits
// and, after a '.', the stored decimals.  The sign is written first and is not
// grouped.  Decimals are cut (never rounded) or padded with '0' to the places
// asked for.
#include "core/output_routines.h"
#include "render/render.h"
#include "render/render_support.h"
#include "render/value_parts.h"

namespace qafilter {

namespace {

constexpr uint8_t kCommaConvention = 2;
constexpr uint8_t kSymbolBefore = 1;
constexpr uint8_t kSymbolAfter = 2;
constexpr uint8_t kBlankBesideSymbol = 1;

// With the comma as the decimal mark, digit groups are separated by '.' so
// that the mark stays unambiguous.
char DecimalMark(const Proc* proc) {
    return proc->decimalConvention == kCommaConvention ? ',' : '.';
}
char GroupSeparator(const Proc* proc) {
    return proc->decimalConvention == kCommaConvention ? '.' : ',';
}

// Everything a number or money text holds up to its padding zeros -- the
// stored characters, a group separator per three digits and the symbol with
// its blank -- fits outText, since rawValue holds at most 99 characters.  Only
// the padding zeros and what follows them can reach the capacity, so the head
// is written without a bound and the tail through a TextWriter.
constexpr int kLongestStored = kRawValueSize - 1;
constexpr int kLongestHead = kLongestStored + kLongestStored / 3  // digits and separators
                             + 1                                  // a mark not stored
                             + 2;                                 // symbol and blank
static_assert(kLongestHead < kOutTextSize - 1);

// Writes the integer digits, grouped by threes from the right when `grouping`
// is set and there are more than three.
char* WriteInteger(char* out, const Part& integer, bool grouping, char separator) {
    const int length = integer.length;
    if (!grouping || length <= 3) return Append(out, integer.text, length);
    int position = length % 3;
    out = Append(out, integer.text, position);
    for (; position < length; position += 3) {
        if (position > 0) *out++ = separator;
        out = Append(out, integer.text + position, 3);
    }
    return out;
}

// Inlined into the renderers; the typed reader calls the forms below.

[[gnu::always_inline]] inline StoredNumber ParseNumberInline(const char* text) {
    StoredNumber number{};
    if (*text == '-' || *text == '+') number.sign = *text++;
    number.integer.text = text;
    while (*text != '\0' && *text != '.') ++text;
    number.integer.length = static_cast<int>(text - number.integer.text);
    number.hasMark = *text == '.';
    if (number.hasMark) ++text;
    number.decimals.text = text;
    while (*text != '\0') ++text;
    number.decimals.length = static_cast<int>(text - number.decimals.text);
    return number;
}

[[gnu::always_inline]] inline NumberFormat NumberFormatOfInline(const Proc* proc,
                                                                const FieldEntry& field,
                                                                const StoredNumber& number) {
    NumberFormat format{};
    format.grouping = field.grouping != 0;
    format.separator = GroupSeparator(proc);
    format.mark = DecimalMark(proc);
    format.places = field.decimals;
    format.showMark = format.places > 0;
    if (field.decimals == kFreeDecimals) {
        format.places = number.decimals.length;
        format.showMark = number.hasMark;
    }
    return format;
}

[[gnu::always_inline]] inline NumberFormat MoneyFormatOfInline(const Proc* proc,
                                                               const FieldEntry& field) {
    NumberFormat format{};
    format.grouping = field.grouping != 0;
    format.separator = GroupSeparator(proc);
    format.mark = DecimalMark(proc);
    format.places = proc->moneyDecimals;
    format.showMark = format.places > 0;
    // A symbol character 0 would end the text: no symbol and no blank then.
    format.symbol = static_cast<char>(proc->currencyChar);
    format.symbolBefore = proc->currencyPlacement == kSymbolBefore && format.symbol != '\0';
    format.symbolAfter = proc->currencyPlacement == kSymbolAfter && format.symbol != '\0';
    format.blank = proc->currencySpace == kBlankBesideSymbol;
    return format;
}

[[gnu::always_inline]] inline int FormatNumberInline(const StoredNumber& number,
                                                     const NumberFormat& format, char* text) {
    char* out = text;
    if (number.sign != 0) *out++ = number.sign;
    if (format.symbolBefore) {
        *out++ = format.symbol;
        if (format.blank) *out++ = ' ';
    }
    out = WriteInteger(out, number.integer, format.grouping, format.separator);
    if (format.showMark) *out++ = format.mark;
    const int stored = number.decimals.length;
    out = Append(out, number.decimals.text, stored < format.places ? stored : format.places);

    // The padding zeros and the symbol after the amount can reach the capacity.
    TextWriter tail{text, kOutTextSize - 1, static_cast<int>(out - text)};
    if (stored < format.places) PutRepeated(tail, '0', format.places - stored);
    if (format.symbolAfter) {
        if (format.blank) Put(tail, ' ');
        Put(tail, format.symbol);
    }
    Finish(tail);
    return tail.count;
}

}  // namespace

StoredNumber ParseNumber(const char* text) { return ParseNumberInline(text); }
NumberFormat NumberFormatOf(const Proc* proc, const FieldEntry& field, const StoredNumber& number) {
    return NumberFormatOfInline(proc, field, number);
}
NumberFormat MoneyFormatOf(const Proc* proc, const FieldEntry& field) {
    return MoneyFormatOfInline(proc, field);
}
int FormatNumber(const StoredNumber& number, const NumberFormat& format, char* text) {
    return FormatNumberInline(number, format, text);
}

int NumberText(const Proc* proc, const FieldEntry& field, const char* stored, char* text,
               StoredNumber* parts) {
    const StoredNumber& number = *parts = ParseNumberInline(stored);
    return FormatNumberInline(number, NumberFormatOfInline(proc, field, number), text);
}

int MoneyText(const Proc* proc, const FieldEntry& field, const char* stored, char* text,
              StoredNumber* parts) {
    *parts = ParseNumberInline(stored);
    return FormatNumberInline(*parts, MoneyFormatOfInline(proc, field), text);
}

int16_t RenderNumber(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    StoredNumber parts;
    NumberText(proc, CurrentField(proc), proc->rawValue, proc->outText, &parts);
    EmitValue(proc, proc->outText);
    return 0;
}

int16_t RenderMoney(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    StoredNumber parts;
    MoneyText(proc, CurrentField(proc), proc->rawValue, proc->outText, &parts);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
