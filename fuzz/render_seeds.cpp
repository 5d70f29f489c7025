// render_seeds.cpp -- writes the renderer targets' seed inputs: stored values with their settings
//
// Usage: render_seeds DIRECTORY.  Each row becomes one file in the directory
// of its target, laid out as fuzz_targets.h describes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_targets.h"

namespace {

// One seed: the settings, a byte apiece, and the stored value. There is no length field, because
// main derives the length from the value and the two cannot disagree.
struct SeedRow {
    const char* target;
    uint8_t kind;  // text: 0 KindText, 1 KindSpare, 2 KindWholeText
    uint8_t decimals;
    uint8_t grouping;
    uint8_t placement;
    uint8_t space;
    uint8_t money_decimals;
    uint8_t convention;
    uint8_t format;
    std::string value;
};

// 300 bytes do not fit in one length byte: the header gets 0x2C and then 0x01, so both bytes of
// the length are used.
const std::string kLongText(300, 'x');
// 138 bytes in all, with 0xFF at offsets 2, 131 and 137. The last one ends the value, so nothing
// follows it. X and t are not hexadecimal digits, so they end the escapes before them.
const std::string kPairs = std::string("ab\xFFXcd") + std::string(125, 'n') + "\xFF\x01tail\xFF";

// The order decides the file names, since one counter runs over the whole table: a row put in the
// middle renames the seeds after it.
const SeedRow kRows[] = {
    {"render_text_fuzzer", 0, 0, 0, 0, 0, 0, 0, 0, "Hello"},
    {"render_text_fuzzer", 0, 0, 0, 0, 0, 0, 0, 0, kLongText},
    {"render_text_fuzzer", 0, 0, 0, 0, 0, 0, 0, 0, kPairs},
    {"render_text_fuzzer", 2, 0, 0, 0, 0, 0, 0, 0, kLongText},
    {"render_text_fuzzer", 1, 0, 0, 0, 0, 0, 0, 0, "ab\xFF"},
    {"render_number_fuzzer", 0, 2, 1, 0, 0, 0, 1, 0, "1234567.5"},
    {"render_number_fuzzer", 0, 127, 1, 0, 0, 0, 2, 0, "-1234."},
    {"render_number_fuzzer", 0, 7, 0, 0, 0, 0, 1, 0, ".5"},
    {"render_number_fuzzer", 0, 251, 1, 0, 0, 0, 1, 0, "98765432109876543210.123"},
    {"render_money_fuzzer", 0, 0, 1, 1, 0, 2, 1, 0, "1234.5"},
    {"render_money_fuzzer", 0, 0, 1, 2, 1, 2, 2, 0, "-1234567.891"},
    {"render_money_fuzzer", 0, 0, 0, 1, 1, 255, 1, 0, "7"},
    {"render_date_fuzzer", 0, 0, 0, 0, 0, 0, 0, 1, "1998/02/05"},
    {"render_date_fuzzer", 0, 0, 0, 0, 0, 0, 0, 11, "1998/12/25"},
    {"render_date_fuzzer", 0, 0, 0, 0, 0, 0, 0, 3, "1998-1-5"},
    {"render_date_fuzzer", 0, 0, 0, 0, 0, 0, 0, 20, "123456/01/0505"},
    {"render_date_fuzzer", 0, 0, 0, 0, 0, 0, 0, 2, "1998/00/0"},
    {"render_time_fuzzer", 0, 0, 0, 0, 0, 0, 0, 1, "00:00"},
    {"render_time_fuzzer", 0, 0, 0, 0, 0, 0, 0, 1, "24:00"},
    {"render_time_fuzzer", 0, 0, 0, 0, 0, 0, 0, 3, "12:00:00"},
    {"render_time_fuzzer", 0, 0, 0, 0, 0, 0, 0, 0, "99999999999"},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_seeds DIRECTORY\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // Not restarted for a new target, so the first render_number_fuzzer row, the sixth here,
    // becomes seed-6 in its directory.
    int number = 0;
    for (const SeedRow& row : kRows) {
        fs::path directory = fs::path(argv[1]) / row.target;
        fs::create_directories(directory);
        // Starting from zeros settles the slot byte, which is not assigned below: RunRenderer then
        // uses slot 0 and field base 0.
        std::string bytes(qafuzz::kRenderHeaderSize, '\0');
        bytes[qafuzz::kKindByte] = static_cast<char>(row.kind);
        bytes[qafuzz::kDecimalsByte] = static_cast<char>(row.decimals);
        bytes[qafuzz::kGroupingByte] = static_cast<char>(row.grouping);
        bytes[qafuzz::kCurrencyCharByte] = '$';
        bytes[qafuzz::kPlacementByte] = static_cast<char>(row.placement);
        bytes[qafuzz::kSpaceByte] = static_cast<char>(row.space);
        bytes[qafuzz::kMoneyDecimalsByte] = static_cast<char>(row.money_decimals);
        bytes[qafuzz::kConventionByte] = static_cast<char>(row.convention);
        bytes[qafuzz::kFormatByte] = static_cast<char>(row.format);
        // Low byte first, the order in which RunRenderer puts the length together again.
        bytes[qafuzz::kLengthByte] = static_cast<char>(row.value.size() & 0xFF);
        bytes[qafuzz::kLengthByte + 1] = static_cast<char>(row.value.size() >> 8);
        // The value must follow the header directly, since RunRenderer hands everything past
        // kRenderHeaderSize to its host.
        bytes += row.value;
        std::ofstream out(directory / ("seed-" + std::to_string(++number)), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "render_seeds: cannot write into %s\n", directory.c_str());
            return 1;
        }
    }
    return 0;
}
