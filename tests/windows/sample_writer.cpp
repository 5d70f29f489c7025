// sample_writer.cpp -- writes the databases that both hosts read
//
// Usage: qa_sample_writer DIRECTORY.  Writes mixed-older.qa, mixed-newer.qa and
// wide-newer.qa: every field kind, both layouts, long and empty values, a block
// of another type between records, a record under the field skip rule and a
// record wider than one group of fields.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "database_builder.h"

namespace {

using qabuild::NumericField;
using qabuild::TextField;
using qabuild::WholeTextField;

// A text of `length` bytes with a byte 255 pair starting at `pairAt`.
std::string LongText(size_t length, size_t pairAt) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    // Only the first byte of the pair is set; the second is the letter already there. With pairAt
    // 127 the pair is 0xFF and the 'y' at index 128. pairAt must be below `length`.
    text[pairAt] = '\xFF';
    return text;
}

// A record block whose header bytes 8 and 9 make a flagged record skip fields.
qabuild::BlockOptions SkipRuleBlock() {
    qabuild::BlockOptions options;
    options.byte8 = 0;
    options.byte9 = 1;
    return options;
}

std::vector<uint8_t> MixedOlder() {
    qabuild::DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"Name", "Notes", "Amount", "Ratio", "Price", "Born", "Start"});
    // There are eight descriptors for seven names. The fourth field is unnamed, so "Ratio" belongs
    // to the fifth, and each record below still needs eight values.
    builder.AddDescriptors(
        {TextField(), WholeTextField(), NumericField(qabuild::DecimalsSubtype(2, true)),
         qabuild::Unnamed(TextField(3)), NumericField(qabuild::kSubtypeFreeDecimals),
         NumericField(qabuild::kSubtypeGroupedMoney), NumericField(qabuild::kSubtypeDate),
         NumericField(qabuild::kSubtypeTime)},
        30);
    qabuild::Settings settings;
    settings.currency_space = 1;
    settings.time_format = 1;
    settings.date_format = 1;
    builder.AddSettings(settings);
    builder.AddRecord({"Ann Lee", "Member since the start", "1234567.5", "x", "3.14159", "1234.5",
                       "1998/02/05", "13:05"});
    // Every field is empty here, so no kind of value is left without an empty case.
    builder.AddRecord({"", "", "", "", "", "", "", ""});
    // The first text has its pair at bytes 127 and 128, on both sides of a multiple of 128. The
    // number ending in a bare point and the month 00 are edge cases too.
    builder.AddRecord({LongText(300, 127), LongText(200, 10), "123", "", "1234.", "1234567.256",
                       "1998/00/05", "12:00"});
    // This block stands between the third and fourth records, so a reader has to get past it to
    // find the rest.
    builder.AddBlock(0, 3, {9, 9, 9, 9});
    // The record under the skip rule is the only one to pass 1 and its own block options after the
    // values; the others use the defaults.
    builder.AddRecord({"Bob", "n/a", "12.3456", "y", ".5", "0.5", "2003/11/30", "00:00"}, 1,
                      SkipRuleBlock());
    // Six bytes, with the pair 0xFF 'X' in the middle, so that ordinary text follows it as well.
    const std::string pairInText = std::string("ab\xFF") + "Xcd";
    // The date has dashes and single digits, and 24:00 lies just past the last minute of a day.
    builder.AddRecord({"Cy", pairInText, "1234", "z", "7", "12", "1998-1-5", "24:00"});
    builder.AddRecord({"Di", "last", "99", "w", "0", "1", "1898/12/25", "23:59"});
    builder.End();
    return builder.Take();
}

std::vector<uint8_t> MixedNewer() {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    // Names and record values follow this order, seven of each.
    contents.fields = {TextField(2),
                       NumericField(qabuild::kSubtypeMoney),
                       NumericField(qabuild::DecimalsSubtype(0, true)),
                       NumericField(qabuild::DecimalsSubtype(3, false)),
                       NumericField(qabuild::kSubtypeDate, 2),
                       NumericField(qabuild::kSubtypeTime),
                       WholeTextField()};
    contents.names = {"Title", "Cost", "Count", "Weight", "Due", "At", "Remarks"};
    contents.settings.currency_char = 'F';
    contents.settings.currency_placement = 2;
    contents.settings.currency_space = 1;
    contents.settings.stored_money_decimals = 4;
    contents.settings.decimal_convention = 2;
    contents.settings.time_format = 3;
    contents.settings.date_format = 12;
    // The 129-byte text has 0xFF as its last byte, index 128, so nothing follows to complete the
    // pair. Other values test a six-digit year, month 13, a time without minutes and a time that
    // is a lone digit.
    contents.records = {
        {"First", "1234.5", "1234567", "1.5", "1998/01/05", "09:15", "plain"},
        {"Second", "", "", "", "", "", ""},
        {LongText(129, 128), "0.125", "123", "12.3456", "1998/12/25", "12:00:00", "x"},
        {"Fourth", "1234567.5", "123456", ".5", "123456/01/05", "12:", "y"},
        {"Fifth", "5", "0", "0", "1998/13/05", "7", "z"},
    };
    return qabuild::BuildDatabase(contents);
}

std::vector<uint8_t> WideNewer() {
    constexpr int kFields = 230;
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    const qabuild::Descriptor kinds[] = {
        TextField(), NumericField(qabuild::DecimalsSubtype(1, true)),
        NumericField(qabuild::kSubtypeDate), NumericField(qabuild::kSubtypeTime)};
    const char* const values[] = {"t", "1234.56", "1998/02/05", "13:05"};
    contents.fields.reserve(kFields);
    contents.names.reserve(kFields);
    for (int i = 0; i < kFields; ++i) {
        // Kinds and values share the index i % 4, so a value suits its field: field 5 is numeric
        // and gets "1234.56".
        contents.fields.push_back(kinds[i % 4]);
        contents.names.push_back("F" + std::to_string(i));
    }
    // Four records are one more than the session's page of three, so reading goes on to a second
    // page.
    for (int record = 0; record < 4; ++record) {
        std::vector<std::string> row;
        row.reserve(kFields);
        for (int i = 0; i < kFields; ++i) {
            // The gaps move one field to the left with each record: record 0 leaves fields 0, 7,
            // 14 and so on empty, record 1 leaves 6, 13, 20. As 7 and 4 have no common factor, all
            // four kinds get empty values.
            row.push_back((i + record) % 7 == 0 ? std::string() : std::string(values[i % 4]));
        }
        contents.records.push_back(row);
    }
    return qabuild::BuildDatabase(contents);
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps a byte 10 from becoming two bytes on Windows.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here as well, since the stream stays in its failed state and write
    // does nothing.
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qa_sample_writer DIRECTORY\n");
        return 2;
    }
    std::string directory = argv[1];
    // The directory must already exist, as ofstream creates none. The first failure stops the
    // chain, and later files are not written.
    bool written = Write(directory + "/mixed-older.qa", MixedOlder()) &&
                   Write(directory + "/mixed-newer.qa", MixedNewer()) &&
                   Write(directory + "/wide-newer.qa", WideNewer());
    if (!written) {
        std::fprintf(stderr, "qa_sample_writer: cannot write to %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
