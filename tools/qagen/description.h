// description.h -- the text that says what database qagen writes
//
// One statement a line; '#' starts a comment (outside a quoted name; \# is a
// literal '#'):
//   layout older|newer
//   settings currency=C placement=before|after|none space=yes|no
//            money-decimals=N decimal=point|comma time=24|24dot|12 date=1..20
//   field NAME KIND [style=1|2|3] [decimals=0..7|free] [grouped] [unnamed]
//   record VALUE|VALUE|...
// KIND is text, wholetext, number, money, date or time.  Record values are the
// stored bytes, one per field, with the escapes \| \\ \# \xNN.  Text is UTF-8
// and is stored in the database's code page; \xNN is a byte as stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database_builder.h"
#include "encoder.h"

namespace qagen {

enum class FieldKind { kText, kWholeText, kNumber, kMoney, kDate, kTime };

inline constexpr int kFreeDecimals = -1;  // a number shows as many decimals as are stored

struct FieldSpec {
    std::string name;     // as stored, in the database's code page
    std::string written;  // as the description writes it, for the generator
    FieldKind kind = FieldKind::kText;
    int style = 0;                 // 0 keeps the kind's own style, else 1 to 3
    int decimals = kFreeDecimals;  // numbers only: 0 to 7 or kFreeDecimals
    bool grouped = false;          // numbers and money: digits grouped by threes
    bool unnamed = false;          // no entry among the older layout's names
    int line = 0;
};

struct Description {
    bool newer_layout = false;
    qabuild::Settings settings;  // the bytes as stored
    std::vector<FieldSpec> fields;
    std::vector<std::vector<std::string>> records;  // stored values, in the code page
    std::vector<int> record_lines;
};

// The settings a description starts from: '$' before the amount without a
// blank, 2 money decimals, a decimal point, 24-hour times with ':', date 9.
qabuild::Settings DefaultSettings();

// Reads a description.  On success fills `out` and returns true; otherwise
// returns false with one message per fault, each "SOURCE:LINE: what".
bool ParseDescription(std::string_view text, const std::string& source, Encoder& encoder,
                      Description* out, std::vector<std::string>* errors);

// The field's descriptor bytes.
qabuild::Descriptor DescriptorOf(const FieldSpec& field);

// Largest number of fields the descriptor block of a layout holds.
int MaxFields(bool newer_layout);

}  // namespace qagen
