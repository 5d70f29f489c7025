// fixtures.cpp -- the sound databases of fixtures.h
#include "fixtures.h"

#include "database_builder.h"

namespace readertest {

namespace {

using qabuild::DatabaseBuilder;
using qabuild::NumericField;

// Older layout: every kind, a field without a name entry, a long text with
// 255 pairs, an empty record and one under the field skip rule.
std::vector<uint8_t> OlderEveryKind() {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    // Six names serve seven fields, since the last descriptor is marked as unnamed. Each record
    // below still needs seven values.
    builder.AddOlderNames({"Name", "Notes", "Price", "Total", "Born", "Opens"});
    builder.AddDescriptors(
        {qabuild::TextField(), qabuild::WholeTextField(),
         NumericField(qabuild::DecimalsSubtype(2, true)),
         NumericField(qabuild::kSubtypeGroupedMoney), NumericField(qabuild::kSubtypeDate),
         NumericField(qabuild::kSubtypeTime), qabuild::Unnamed(qabuild::TextField())},
        30);
    qabuild::Settings settings;
    settings.time_format = 1;
    settings.date_format = 11;
    builder.AddSettings(settings);
    // The text is 270 bytes long. The first 0xFF is byte 127 and its partner "b" byte 128, so the
    // pair is split where the first 128 stored bytes end; the second 0xFF is the last byte and has
    // nothing after it. "b" is a literal of its own because it is a hex digit and would be taken
    // into the escape.
    const std::string long_text =
        std::string(127, 'a') + "\xFF" + "b" + std::string(140, 'c') + "\xFF";
    builder.AddRecord({long_text, "whole", "1234567.5", "-99.5", "1998/02/05", "13:05", "x"});
    builder.AddRecord({"", "", "", "", "", "", ""});
    qabuild::BlockOptions skip_rule;
    // Set for this one record. The reader's tests look it up as rows[2], so records must not be
    // added or moved before it.
    skip_rule.byte9 = 1;
    builder.AddRecord({"skip", "rule", "1", "2", "2003/11/30", "24:00", "y"}, 1, skip_rule);
    builder.AddRecord({"\x82t\x82", "\x9E", "12", "0.5", "2000/02/29", "0:00", ""});
    builder.End();
    return builder.Take();
}

// Newer layout with every other setting: the decimal comma, the symbol after
// the amount with a blank, no money decimals, 24-hour times with a dot.
std::vector<uint8_t> NewerSettings() {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.fields = {qabuild::TextField(2),
                       NumericField(qabuild::kSubtypeFreeDecimals),
                       NumericField(qabuild::kSubtypeNoDecimals),
                       NumericField(qabuild::DecimalsSubtype(3, false)),
                       NumericField(qabuild::kSubtypeMoney, 3),
                       NumericField(qabuild::kSubtypeDate),
                       NumericField(qabuild::kSubtypeTime)};
    contents.names = {"Item", "Free", "Whole", "Three", "Price", "Day", "At"};
    // 0x9E lies outside ASCII and is the peseta sign in code page 437, so the currency symbol has
    // to pass through the conversion to UTF-8.
    contents.settings.currency_char = 0x9E;
    contents.settings.currency_placement = 2;
    contents.settings.currency_space = 1;
    contents.settings.stored_money_decimals = 1;
    contents.settings.decimal_convention = 2;
    contents.settings.time_format = 3;
    contents.settings.date_format = 4;
    // The second record's ".5", "+5" and "1234." still count as numbers, but its day does not
    // exist. The third holds values that do not parse, apart from its text and "-0". The reader's
    // tests spell out these rows and count the failures per field, so both places change together.
    contents.records = {
        {"a", "1234.5678", "1234567", "-0.1", "2500", "1998/2/5", "7:05"},
        {"b", ".5", "+5", "1234.", "12.99", "1900/02/29", "23:59"},
        {"c", "12a", "1,234", " 12", "-0", "98/02/05", "12:5"},
        {"d", "", "", "", "", "", ""},
    };
    return qabuild::BuildDatabase(contents);
}

// `count` fields of four kinds, more than the field table holds at a time.
std::vector<uint8_t> Wide(bool newer_layout, int count) {
    // kinds and values run in parallel: field % 4 picks the descriptor and a value that suits it.
    const qabuild::Descriptor kinds[] = {
        qabuild::TextField(), NumericField(qabuild::kSubtypeFreeDecimals),
        NumericField(qabuild::kSubtypeMoney), NumericField(qabuild::kSubtypeDate)};
    const char* values[] = {"text", "12.5", "3.25", "1998/02/05"};
    qabuild::DatabaseSpec contents;
    contents.newer_layout = newer_layout;
    // The three records must exist before the loop, which appends to them by index.
    contents.records.resize(3);
    for (int field = 0; field < count; ++field) {
        contents.fields.push_back(kinds[field % 4]);
        contents.names.push_back("F" + std::to_string(field));
        contents.records[0].push_back(values[field % 4]);
        // The second record is sparse, with a value in each seventh field, and the third is empty
        // up to field 200. Field 203 is a date (203 % 4 is 3) and filled in all three records, as
        // 203 is 7 * 29.
        contents.records[1].push_back(field % 7 == 0 ? values[field % 4] : "");
        contents.records[2].push_back(field >= 200 ? values[field % 4] : "");
    }
    return qabuild::BuildDatabase(contents);
}

// Older-layout names over several name blocks, and blocks of other kinds
// between the records.
std::vector<uint8_t> NamesInBlocksOtherBlocksBetween() {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNameBlocks({"First", "Second", "Third", "Fourth", "Fifth"}, 40);
    builder.AddDescriptors(
        {qabuild::TextField(), qabuild::TextField(), NumericField(qabuild::kSubtypeNoDecimals),
         qabuild::TextField(), qabuild::WholeTextField()},
        30);
    builder.AddSettings();
    builder.AddRecord({"1a", "1b", "1", "1d", "1e"});
    // Two blocks that are not records follow each other here, so stepping over a single one would
    // not be enough to reach the next record.
    builder.AddBlock(1, 3, std::vector<uint8_t>(40, 7));
    builder.AddBlock(2, 9, std::vector<uint8_t>(5, 1));
    builder.AddRecord({"2a", "", "2", "", "2e"});
    builder.AddBlock(1, 3, std::vector<uint8_t>(12, 0));
    // A last value of 300 bytes has a length that does not fit in one byte and spans more than two
    // pieces of 128.
    builder.AddRecord({"3a", "3b", "-3", "3d", std::string(300, 'w')});
    builder.End();
    return builder.Take();
}

}  // namespace

// The databases are built anew on each call, so callers may move the bytes out. The names matter
// as well: tests look up "newer_settings" and "older_every_kind", and the prefix "wide_" selects
// the coarser cuts.
std::vector<Fixture> SoundFixtures() {
    return {
        {"older_every_kind", OlderEveryKind()},
        {"newer_settings", NewerSettings()},
        {"wide_newer", Wide(true, 230)},
        {"wide_older", Wide(false, 205)},
        {"names_in_blocks", NamesInBlocksOtherBlocksBetween()},
    };
}

}  // namespace readertest
