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

namespace qafilter {

namespace {

constexpr uint8_t kCommaConvention = 2;
constexpr uint8_t kSymbolBefore = 1;
constexpr uint8_t kSymbolAfter = 2;
constexpr uint8_t kBlankBesideSymbol = 1;

// A stored number taken apart; the parts point into rawValue.
struct StoredNumber {
    char sign;  // '-', '+' or 0 for none
    const char* integer;
    int integerLength;
    bool hasMark;  // the stored value has a '.'
    const char* decimals;
    int decimalsLength;
};

StoredNumber SplitNumber(const char* text) {
    StoredNumber number{};
    if (*text == '-' || *text == '+') number.sign = *text++;
    number.integer = text;
    while (*text != '\0' && *text != '.') ++text;
    number.integerLength = static_cast<int>(text - number.integer);
    number.hasMark = *text == '.';
    if (number.hasMark) ++text;
    number.decimals = text;
    while (*text != '\0') ++text;
    number.decimalsLength = static_cast<int>(text - number.decimals);
    return number;
}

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
char* WriteInteger(char* out, const StoredNumber& number, bool grouping, char separator) {
    const int length = number.integerLength;
    if (!grouping || length <= 3) return Append(out, number.integer, length);
    int position = length % 3;
    out = Append(out, number.integer, position);
    for (; position < length; position += 3) {
        if (position > 0) *out++ = separator;
        out = Append(out, number.integer + position, 3);
    }
    return out;
}

// Writes `places` decimals: the stored ones cut to `places`, then the writer
// pads with '0'.
char* WriteStoredDecimals(char* out, const StoredNumber& number, int places) {
    return Append(out, number.decimals,
                  number.decimalsLength < places ? number.decimalsLength : places);
}

// A writer for the tail of a text whose head ends at `out`.
TextWriter TailWriter(Proc* proc, const char* out) {
    TextWriter writer = OutTextWriter(proc);
    writer.count = static_cast<int>(out - proc->outText);
    return writer;
}

void PadDecimals(TextWriter& out, const StoredNumber& number, int places) {
    if (number.decimalsLength < places) PutRepeated(out, '0', places - number.decimalsLength);
}

}  // namespace

int16_t RenderNumber(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    const FieldEntry& field = CurrentField(proc);
    const StoredNumber number = SplitNumber(proc->rawValue);
    int places = field.decimals;
    bool mark = places > 0;
    if (places == kFreeDecimals) {
        places = number.decimalsLength;
        mark = number.hasMark;
    }

    char* out = proc->outText;
    if (number.sign != 0) *out++ = number.sign;
    out = WriteInteger(out, number, field.grouping != 0, GroupSeparator(proc));
    if (mark) *out++ = DecimalMark(proc);
    out = WriteStoredDecimals(out, number, places);
    TextWriter tail = TailWriter(proc, out);
    PadDecimals(tail, number, places);

    Finish(tail);
    EmitValue(proc, proc->outText);
    return 0;
}

int16_t RenderMoney(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    const FieldEntry& field = CurrentField(proc);
    const StoredNumber number = SplitNumber(proc->rawValue);
    // A symbol character 0 would end the text: no symbol and no blank then.
    const char symbol = static_cast<char>(proc->currencyChar);
    const bool blank = proc->currencySpace == kBlankBesideSymbol;
    const int places = proc->moneyDecimals;

    char* out = proc->outText;
    if (number.sign != 0) *out++ = number.sign;
    if (proc->currencyPlacement == kSymbolBefore && symbol != '\0') {
        *out++ = symbol;
        if (blank) *out++ = ' ';
    }
    out = WriteInteger(out, number, field.grouping != 0, GroupSeparator(proc));
    if (places > 0) *out++ = DecimalMark(proc);
    out = WriteStoredDecimals(out, number, places);
    TextWriter tail = TailWriter(proc, out);
    PadDecimals(tail, number, places);
    if (proc->currencyPlacement == kSymbolAfter && symbol != '\0') {
        if (blank) Put(tail, ' ');
        Put(tail, symbol);
    }

    Finish(tail);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
