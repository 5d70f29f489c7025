// Field descriptors: kinds, styles, decimals, grouping, unnamed fields and where decoding stops.
#include "database/field_descriptors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "database/open_database.h"
#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "test_document.h"

namespace {

using namespace qafilter;
using qabuild::DatabaseBuilder;
using qabuild::Descriptor;

// A database of the older layout whose descriptor block is `addDescriptors`'s.
template <typename AddDescriptors>
std::vector<uint8_t> OlderDatabaseWith(AddDescriptors addDescriptors) {
    // Blocks are added in the order a database is read, with the callback's block between names
    // and settings. The three names stay the same however many descriptors the callback adds, and
    // the single record is empty, since these tests look only at the field table.
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"A", "B", "C"});
    addDescriptors(builder);
    builder.AddSettings();
    builder.AddRecord({});
    builder.End();
    return builder.Take();
}

// `name` labels the row and also becomes part of the generated test's name, so it must stay unique
// after the characters are replaced below.
struct DescriptorRow {
    const char* name;
    Descriptor descriptor;
    uint16_t kind;
    uint8_t style;
    uint8_t decimals;  // checked for KindNumber only
    uint8_t grouping;  // checked for KindNumber and KindMoney only
    uint8_t unnamed;
};

class DescriptorKinds : public ::testing::TestWithParam<DescriptorRow> {};

TEST_P(DescriptorKinds, DecodeIntoTheTable) {
    const DescriptorRow& row = GetParam();
    // The same four descriptor bytes must decode alike in both entry sizes. Size 32 goes with
    // version 4 and the newer names block, size 30 with version 3 and the older one, so the three
    // must change together.
    for (int entrySize : {30, 32}) {
        SCOPED_TRACE(entrySize);
        DatabaseBuilder builder;
        builder.AddVersion(entrySize == 32 ? 4 : 3);
        if (entrySize == 32) {
            builder.AddNewerNames({"A"});
        } else {
            builder.AddOlderNames({"A"});
        }
        builder.AddDescriptors({row.descriptor}, entrySize);
        builder.AddSettings();
        builder.AddRecord({""});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        ASSERT_EQ(doc.Open(), 0);
        const FieldEntry& entry = doc.proc->fieldTable[0];
        EXPECT_EQ(entry.kind, row.kind);
        EXPECT_EQ(entry.style, row.style);
        if (row.kind == KindNumber) {
            EXPECT_EQ(entry.decimals, row.decimals);
        }
        if (row.kind == KindNumber || row.kind == KindMoney) {
            EXPECT_EQ(entry.grouping, row.grouping);
        }
        EXPECT_EQ(entry.unnamed, row.unnamed);
    }
}

// The default marker and byte 4 describe a named field; only the pair 64 and 1 makes a field
// unnamed.
Descriptor Bytes(uint8_t type, uint8_t format, uint8_t marker = 0, uint8_t byte4 = 0) {
    return {type, format, marker, byte4};
}

// The high half of the type byte selects the class, so 0x10 and 0x1F both lead to the numeric
// kinds, where the low five bits of the format choose the subtype. Plain numbers from 6 show
// subtype - 5 decimals (12 gives 7), grouped ones subtype - 15 (22 gives 7). The bits 0x60 of the
// format hold the style: when they are 0, numbers and money get style 2 and the other kinds style
// 1. For example, 0x58 is 0x40 plus 24, a date of style 2.
INSTANTIATE_TEST_SUITE_P(
    FieldDescriptors, DescriptorKinds,
    ::testing::Values(
        DescriptorRow{"date", Bytes(0x10, 0x18), KindDate, 1, 0, 0, 0},
        DescriptorRow{"date style 2", Bytes(0x10, 0x58), KindDate, 2, 0, 0, 0},
        DescriptorRow{"time 25", Bytes(0x1F, 0x19), KindTime, 1, 0, 0, 0},
        DescriptorRow{"time 27", Bytes(0x1F, 0x1B), KindTime, 1, 0, 0, 0},
        DescriptorRow{"time 29", Bytes(0x1F, 0x1D), KindTime, 1, 0, 0, 0},
        DescriptorRow{"time 31", Bytes(0x1F, 0x1F), KindTime, 1, 0, 0, 0},
        DescriptorRow{"subtype 0", Bytes(0x10, 0), KindNumber, 2, kFreeDecimals, 0, 0},
        DescriptorRow{"subtype 3", Bytes(0x10, 3), KindNumber, 2, kFreeDecimals, 0, 0},
        DescriptorRow{"no decimals", Bytes(0x10, 4), KindNumber, 2, 0, 0, 0},
        DescriptorRow{"free decimals", Bytes(0x10, 5), KindNumber, 2, kFreeDecimals, 0, 0},
        DescriptorRow{"1 decimal", Bytes(0x10, 6), KindNumber, 2, 1, 0, 0},
        DescriptorRow{"7 decimals", Bytes(0x10, 12), KindNumber, 2, 7, 0, 0},
        DescriptorRow{"money 13", Bytes(0x10, 13), KindMoney, 2, 0, 0, 0},
        DescriptorRow{"money 14", Bytes(0x10, 14), KindMoney, 2, 0, 0, 0},
        DescriptorRow{"grouped, 0 decimals", Bytes(0x10, 15), KindNumber, 2, 0, 1, 0},
        DescriptorRow{"grouped, 7 decimals", Bytes(0x10, 22), KindNumber, 2, 7, 1, 0},
        DescriptorRow{"grouped money 23", Bytes(0x10, 23), KindMoney, 2, 0, 1, 0},
        DescriptorRow{"grouped money 26", Bytes(0x10, 26), KindMoney, 2, 0, 1, 0},
        DescriptorRow{"grouped money 28", Bytes(0x10, 28), KindMoney, 2, 0, 1, 0},
        DescriptorRow{"grouped money 30", Bytes(0x10, 30), KindMoney, 2, 0, 1, 0},
        DescriptorRow{"number style 1", Bytes(0x10, 0x20 | 4), KindNumber, 1, 0, 0, 0},
        DescriptorRow{"whole text", Bytes(0x20, 0), KindWholeText, 1, 0, 0, 0},
        DescriptorRow{"whole text style 2", Bytes(0x2F, 0x40), KindWholeText, 2, 0, 0, 0},
        DescriptorRow{"class 0", Bytes(0x00, 0x18), KindText, 1, 0, 0, 0},
        DescriptorRow{"class 48", Bytes(0x30, 0), KindText, 1, 0, 0, 0},
        DescriptorRow{"class 64", Bytes(0x40, 0), KindText, 1, 0, 0, 0},
        DescriptorRow{"class 128", Bytes(0x80, 0), KindText, 1, 0, 0, 0},
        DescriptorRow{"class 240", Bytes(0xF0, 0), KindText, 1, 0, 0, 0},
        DescriptorRow{"text style 3", Bytes(0x00, 0x60), KindText, 3, 0, 0, 0},
        DescriptorRow{"format bit 7 not read", Bytes(0x10, 0x80 | 24), KindDate, 1, 0, 0, 0},
        DescriptorRow{"unnamed", Bytes(0x00, 0, 64, 1), KindText, 1, 0, 0, 1},
        DescriptorRow{"marker with byte 4 of 2", Bytes(0x00, 0, 64, 2), KindText, 1, 0, 0, 0},
        DescriptorRow{"marker 63", Bytes(0x00, 0, 63, 1), KindText, 1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DescriptorRow>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            // GoogleTest accepts only letters, digits and underscores here, so "money 13" becomes
            // "money_13". The cast keeps a negative char from reaching isalnum, where it would be
            // undefined.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(FieldDescriptors, DecodingStopsWhereADescriptorNoLongerFitsTheBlock) {
    // Used length 70: descriptor 1 starts at offset 41 and 41 + 29 = 70 is not
    // past the end, so it is decoded without its last byte; descriptor 2 is not.
    const auto bytes = OlderDatabaseWith([](DatabaseBuilder& builder) {
        // In a 30-byte entry the type is byte 3 and the format byte 27. Each of the three entries
        // gets a different kind, so the table shows which ones were decoded.
        std::vector<uint8_t> payload(size_t{3} * 30, 0);
        payload[0 * 30 + 3] = 0x10;
        payload[0 * 30 + 27] = 24;  // date
        payload[1 * 30 + 3] = 0x10;
        payload[1 * 30 + 27] = 13;   // money
        payload[2 * 30 + 3] = 0x20;  // whole text
        builder.AddBlock(1, 7, payload, dbtest::UsedLength(70));
    });
    qatest::TestDocument doc(bytes);
    ASSERT_EQ(doc.Open(), 0);
    // The 70 - 11 = 59 bytes after the header hold one whole entry, so the count is 1 although two
    // table entries are filled.
    EXPECT_EQ(doc.proc->fieldCount, 1);
    EXPECT_EQ(doc.proc->fieldTable[0].kind, KindDate);
    EXPECT_EQ(doc.proc->fieldTable[1].kind, KindMoney);
    EXPECT_EQ(doc.proc->fieldTable[2].kind, KindNone);
}

TEST(FieldDescriptors, FirstDescriptorIsDecodedEvenWithoutRoomForIt) {
    const auto bytes = OlderDatabaseWith([](DatabaseBuilder& builder) {
        std::vector<uint8_t> payload(30, 0);
        payload[3] = 0x10;
        payload[27] = 24;
        // A used length of 10 ends inside the 11-byte header, so the count is 0, yet entry 0 is
        // still filled.
        builder.AddBlock(1, 7, payload, dbtest::UsedLength(10));
    });
    qatest::TestDocument doc(bytes);
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(doc.proc->fieldCount, 0);
    EXPECT_EQ(doc.proc->fieldTable[0].kind, KindDate);
    EXPECT_EQ(doc.proc->fieldTable[1].kind, KindNone);
}

TEST(FieldDescriptors, TableHoldsTheFirst200Of250) {
    std::vector<Descriptor> fields(250, qabuild::TextField());
    // Fields 199 and 200 get kinds of their own because they lie on either side of the table's
    // end: the date must be in the last entry, and the time must not replace it.
    fields[199] = qabuild::NumericField(qabuild::kSubtypeDate);
    fields[200] = qabuild::NumericField(qabuild::kSubtypeTime);
    const auto bytes =
        OlderDatabaseWith([&](DatabaseBuilder& builder) { builder.AddDescriptors(fields, 30); });
    qatest::TestDocument doc(bytes);
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(doc.proc->fieldCount, 250);
    EXPECT_EQ(doc.proc->fieldTable[0].kind, KindText);
    EXPECT_EQ(doc.proc->fieldTable[199].kind, KindDate);
    EXPECT_EQ(doc.proc->fieldBase, 0);
}

TEST(FieldDescriptors, LaterGroupsDecodeOnlyTheirFieldsBelowTheCount) {
    std::vector<Descriptor> fields(450, qabuild::TextField());
    // Fields 200 and 449 are the first of the second group and the last of the third, so they mark
    // both edges of what is loaded later.
    fields[200] = qabuild::NumericField(qabuild::kSubtypeDate);
    fields[449] = qabuild::NumericField(qabuild::kSubtypeMoney);
    const auto bytes =
        OlderDatabaseWith([&](DatabaseBuilder& builder) { builder.AddDescriptors(fields, 30); });
    qatest::TestDocument doc(bytes);
    ASSERT_EQ(doc.Open(), 0);
    Proc* proc = doc.proc;
    proc->fieldTable[60].kind = KindTime;  // a left-over the last group does not reach

    // The group from 400 has only 50 fields, so field 449 lands in entry 49 and entry 60 keeps its
    // old kind.
    LoadFieldGroup(proc, 400);
    EXPECT_EQ(proc->fieldBase, 400);
    EXPECT_EQ(proc->fieldTable[49].kind, KindMoney);
    EXPECT_EQ(proc->fieldTable[60].kind, KindTime);

    // Going back to an earlier group must work as well. This one is full, so entry 60 now holds
    // field 260, a text, and the left-over is gone.
    LoadFieldGroup(proc, 200);
    EXPECT_EQ(proc->fieldTable[0].kind, KindDate);
    EXPECT_EQ(proc->fieldTable[60].kind, KindText);
}

TEST(FieldDescriptors, BytesCutOffByTheEndOfTheFileDecodeAsStyle3Text) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"A"});
    std::vector<uint8_t> payload(1, 0);  // the file ends at descriptor offset 1
    // The used length promises the 11-byte header and one whole entry, but only one byte of that
    // entry is stored.
    builder.AddBlock(1, 7, payload, dbtest::UsedLength(11 + 30));
    qatest::TestDocument doc(builder.Take());
    EXPECT_EQ(doc.Open(), kOpenFailed) << "the chain ends inside the descriptor block";
    // The entry is filled before Open fails. Its missing bytes read as 255: class 0xF0 gives text,
    // the format's bits 0x60 give style 3, and a marker of 255 is not 64, so the field counts as
    // named.
    const FieldEntry& entry = doc.proc->fieldTable[0];
    EXPECT_EQ(entry.kind, KindText);
    EXPECT_EQ(entry.style, 3);
    EXPECT_EQ(entry.unnamed, 0);
}

}  // namespace
