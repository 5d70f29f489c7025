// Damaged databases: every sample, and two fixtures, cut at every byte and with single bytes of
// their block headers and field descriptors changed, go through a whole host session (open,
// section, read to the end) that must keep every promise to its host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "database_builder.h"
#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;
using qabuild::DatabaseBuilder;

struct Database {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Older layout: every kind, a field without a name entry, a long text with
// 255 pairs, an empty record and one under the field skip rule.
std::vector<uint8_t> OlderFixture() {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"Name", "Notes", "Price", "Total", "Born", "Opens"});
    builder.AddDescriptors(
        {qabuild::TextField(), qabuild::WholeTextField(),
         qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
         qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
         qabuild::NumericField(qabuild::kSubtypeDate), qabuild::NumericField(qabuild::kSubtypeTime),
         qabuild::Unnamed(qabuild::TextField())},
        30);
    qabuild::Settings settings;
    settings.time_format = 1;
    settings.date_format = 11;
    builder.AddSettings(settings);
    std::string long_text = std::string(127, 'a') + "\xFF" + "b" + std::string(140, 'c') + "\xFF";
    builder.AddRecord({long_text, "whole", "1234567.5", "-99.5", "1998/02/05", "13:05", "x"});
    builder.AddRecord({"", "", "", "", "", "", ""});
    qabuild::BlockOptions skip_rule;
    skip_rule.byte9 = 1;
    builder.AddRecord({"skip", "rule", "1", "2", "2003/11/30", "24:00", "y"}, 1, skip_rule);
    builder.End();
    return builder.Take();
}

// Newer layout with more fields than the field table holds at a time.
std::vector<uint8_t> WideNewerFixture() {
    const qabuild::Descriptor kinds[] = {qabuild::TextField(),
                                         qabuild::NumericField(qabuild::kSubtypeFreeDecimals),
                                         qabuild::NumericField(qabuild::kSubtypeMoney),
                                         qabuild::NumericField(qabuild::kSubtypeDate)};
    const char* values[] = {"text", "12.5", "3.25", "1998/02/05"};
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.records.resize(2);
    for (int field = 0; field < 230; ++field) {
        contents.fields.push_back(kinds[field % 4]);
        contents.names.push_back("F" + std::to_string(field));
        contents.records[0].push_back(values[field % 4]);
        contents.records[1].push_back(field % 7 == 0 ? values[field % 4] : "");
    }
    return qabuild::BuildDatabase(contents);
}

const std::vector<Database>& Databases() {
    static const std::vector<Database> databases = [] {
        std::vector<Database> found;
        if (fs::is_directory(QAFILTER_SAMPLES_DIR)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(QAFILTER_SAMPLES_DIR)) {
                if (entry.path().extension() != ".dtf") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                found.push_back({entry.path().stem().string(),
                                 {std::istreambuf_iterator<char>(in), {}}});
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const Database& a, const Database& b) { return a.name < b.name; });
        found.push_back({"older_fixture", OlderFixture()});
        found.push_back({"wide_newer_fixture", WideNewerFixture()});
        return found;
    }();
    return databases;
}

// The offsets of every block header's bytes along the chain from 3584, and of
// the field descriptors' bytes in the descriptor block.
struct StructureOffsets {
    std::vector<std::size_t> headers;
    std::vector<std::size_t> descriptors;
};

StructureOffsets FindStructure(const std::vector<uint8_t>& bytes) {
    StructureOffsets found;
    std::size_t header = qabuild::kPreambleSize;
    while (header + 11 <= bytes.size()) {
        for (std::size_t i = 0; i < 11; ++i) found.headers.push_back(header + i);
        auto length = static_cast<int16_t>(bytes[header + 4] | (bytes[header + 5] << 8));
        std::size_t used = bytes[header + 6] | (bytes[header + 7] << 8);
        if (bytes[header + 10] == 7 && bytes[header] <= 5) {
            std::size_t end = std::min(header + used, bytes.size());
            for (std::size_t i = header + 11; i < end; ++i) found.descriptors.push_back(i);
        }
        if (length <= 0) break;  // the chain's end, as the filter reads it
        header += static_cast<std::size_t>(length);
    }
    return found;
}

enum class Damage { kIntact, kCut, kChangedByte };

struct SweepCase {
    std::string database;
    Damage damage;
};

const char* DamageName(Damage damage) {
    const char* names[] = {"intact", "cut_at_every_byte", "changed_structure_bytes"};
    return names[static_cast<int>(damage)];
}

void PrintTo(const SweepCase& sweep, std::ostream* out) {
    *out << sweep.database << ", " << DamageName(sweep.damage);
}

std::vector<SweepCase> SweepCases() {
    std::vector<SweepCase> cases;
    for (const Database& database : Databases()) {
        for (Damage damage : {Damage::kIntact, Damage::kCut, Damage::kChangedByte}) {
            cases.push_back({database.name, damage});
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<SweepCase>& info) {
    std::string name = info.param.database;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name + "_" + DamageName(info.param.damage);
}

class DamagedDatabase : public testing::TestWithParam<SweepCase> {
protected:
    // Runs one damaged copy; reports its fault, at most a few per case.
    void Check(const uint8_t* bytes, std::size_t size, const std::string& damage,
               const qafuzz::SessionOptions& options) {
        std::string fault = qafuzz::RunDatabaseSession(bytes, size, options);
        if (!fault.empty() && ++failures_ <= 10) {
            ADD_FAILURE() << GetParam().database << ", " << damage << ": " << fault;
        }
    }

    int failures_ = 0;
};

TEST_P(DamagedDatabase, KeepsEveryPromiseToItsHost) {
    const Database& database = *std::find_if(
        Databases().begin(), Databases().end(),
        [&](const Database& candidate) { return candidate.name == GetParam().database; });
    const std::vector<uint8_t>& bytes = database.bytes;

    switch (GetParam().damage) {
        case Damage::kIntact:
            Check(bytes.data(), bytes.size(), "intact", {});
            break;
        case Damage::kCut:
            // Open, section and one read to the end of each cut.
            for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
                Check(bytes.data(), cut, "cut at " + std::to_string(cut),
                      {.save_and_restore = false, .direct_read = false});
            }
            break;
        case Damage::kChangedByte: {
            // Header bytes also with their low and high bit alone: lengths turn
            // negative or step by one, types change into their neighbours.
            StructureOffsets structure = FindStructure(bytes);
            ASSERT_FALSE(structure.headers.empty());
            std::vector<uint8_t> changed = bytes;
            auto change = [&](std::size_t offset, uint8_t flip) {
                changed[offset] ^= flip;
                Check(changed.data(), changed.size(),
                      "byte " + std::to_string(offset) + " xor " + std::to_string(flip), {});
                changed[offset] ^= flip;
            };
            for (std::size_t offset : structure.headers) {
                for (uint8_t flip : {0xFF, 0x01, 0x80}) change(offset, flip);
            }
            for (std::size_t offset : structure.descriptors) change(offset, 0xFF);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SamplesAndFixtures, DamagedDatabase, testing::ValuesIn(SweepCases()),
                         CaseName);

}  // namespace
