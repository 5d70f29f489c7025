// number_money.cpp -- number and money values: digit groups, decimal mark,
// places and the currency symbol
//
// Both are stored as text: an optional leading '-' or '+', the integer digits
// and, after a '.', the stored decimals.  The sign is written first and is not
// grouped.  Decimals are cut (never rounded) or padded with '0' to the places
// asked for.
#include "filter/output_routines.h"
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

// Writes the integer digits, grouped by threes from the right when `grouping`
// is set and there are more than three.
void WriteInteger(TextWriter& out, const StoredNumber& number, bool grouping, char separator) {
    const int length = number.integerLength;
    if (!grouping || length <= 3) {
        PutRun(out, number.integer, length);
        return;
    }
    int position = length % 3;
    PutRun(out, number.integer, position);
    for (; position < length; position += 3) {
        if (position > 0) Put(out, separator);
        PutRun(out, number.integer + position, 3);
    }
}

// Writes `places` decimals: the stored ones, cut or padded with '0'.
void WriteDecimals(TextWriter& out, const StoredNumber& number, int places) {
    const int stored = number.decimalsLength < places ? number.decimalsLength : places;
    PutRun(out, number.decimals, stored);
    PutRepeated(out, '0', places - stored);
}

}  // namespace

int16_t RenderNumber(Proc* proc) {
    if (ReadRawValue(proc->rawValue, proc) == 0) {
        EmitValue(proc, nullptr);
        return 0;
    }
    const FieldEntry& field = CurrentField(proc);
    const StoredNumber number = SplitNumber(proc->rawValue);
    TextWriter out = OutTextWriter(proc);

    if (number.sign != 0) Put(out, number.sign);
    WriteInteger(out, number, field.grouping != 0, GroupSeparator(proc));
    int places = field.decimals;
    bool mark = places > 0;
    if (places == kFreeDecimals) {
        places = number.decimalsLength;
        mark = number.hasMark;
    }
    if (mark) Put(out, DecimalMark(proc));
    WriteDecimals(out, number, places);

    Finish(out);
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
    TextWriter out = OutTextWriter(proc);
    // A symbol character 0 would end the text: no symbol and no blank then.
    const char symbol = static_cast<char>(proc->currencyChar);
    const bool blank = proc->currencySpace == kBlankBesideSymbol;

    if (number.sign != 0) Put(out, number.sign);
    if (proc->currencyPlacement == kSymbolBefore && symbol != '\0') {
        Put(out, symbol);
        if (blank) Put(out, ' ');
    }
    WriteInteger(out, number, field.grouping != 0, GroupSeparator(proc));
    if (proc->moneyDecimals > 0) Put(out, DecimalMark(proc));
    WriteDecimals(out, number, proc->moneyDecimals);
    if (proc->currencyPlacement == kSymbolAfter && symbol != '\0') {
        if (blank) Put(out, ' ');
        Put(out, symbol);
    }

    Finish(out);
    EmitValue(proc, proc->outText);
    return 0;
}

}  // namespace qafilter
