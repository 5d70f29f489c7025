// Opening: the file information, the layout, the blocks each walk finds, the settings and failures.
#include "database/open_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/block_chain.h"
#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "input/input_buffer.h"
#include "test_document.h"

namespace {

using namespace qafilter;
using qabuild::DatabaseBuilder;
using namespace dbtest;

// The other settings keep the builder's defaults. The value is the byte as stored, which is one
// more than the number the open reports.
qabuild::Settings MoneyDecimalsStored(uint8_t stored) {
    qabuild::Settings settings;
    settings.stored_money_decimals = stored;
    return settings;
}

// Changes the date format alone, so a test that finds this code after the open knows that the
// settings block was read.
qabuild::Settings DateFormat(uint8_t code) {
    qabuild::Settings settings;
    settings.date_format = code;
    return settings;
}

// The 21 bytes are eight leading bytes, the twelve characters of the name and a closing zero. They
// are expected for an empty file as well, so they must be written before the open can fail.
TEST(OpenDatabase, FileInfoComesFirstAndIs21Bytes) {
    const std::vector<uint8_t> expected = {122,  0,   0,   0,   0x00, 0x01, 0x01,
                                           0x00, 'Q', '&', 'A', ' ',  'D',  'a',
                                           't',  'a', 'b', 'a', 's',  'e',  0};
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "a database" : "an empty file");
        qatest::TestDocument doc(valid ? Database(Layout::kOlder, {}, {}, {{}})
                                       : std::vector<uint8_t>{});
        // The fill value makes an unwritten byte recognisable: byte 21 must still hold it
        // afterwards, which shows that the write stops after the closing zero.
        std::memset(doc.file_info, 0xAB, sizeof doc.file_info);
        EXPECT_EQ(doc.Open(), valid ? 0 : kOpenFailed);
        EXPECT_EQ(std::vector<uint8_t>(doc.file_info, doc.file_info + 21), expected);
        EXPECT_EQ(doc.file_info[21], 0xAB);
    }
}

// Only the value 4 selects the newer layout with 32-byte descriptor entries. Both 3 and 5 lead to
// the older one with 30 bytes, so the test is for equality and not for a minimum. The major type
// of the version block plays no part.
TEST(OpenDatabase, LayoutFollowsTheFirstVersionBlock) {
    struct Row {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> versions;  // major type, layout version
        uint32_t newLayout;
        uint16_t entrySize;
    };
    const Row rows[] = {
        {"version 4", {{0, 4}}, 1, 32},
        {"version 3", {{0, 3}}, 0, 30},
        {"version 5", {{0, 5}}, 0, 30},
        {"major type 200", {{200, 4}}, 1, 32},
        {"only the first counts", {{0, 3}, {0, 4}}, 0, 30},
        {"only the first counts, newer", {{0, 4}, {0, 3}}, 1, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DatabaseBuilder builder;
        for (auto [major, version] : row.versions) {
            // The payload starts at block offset 11, so index 35 is offset 11 + 35 = 46, and 36
            // bytes are just enough to hold it.
            std::vector<uint8_t> payload(36, 0);
            payload[35] = version;  // block offset 46
            builder.AddBlock(major, 8, payload);
        }
        // Both kinds of name block are present, so the open succeeds whichever layout is chosen,
        // and a wrong choice shows in the values below rather than as a failed open.
        builder.AddNewerNames({"A"});
        builder.AddOlderNames({"A"});
        builder.AddDescriptors({qabuild::TextField()}, row.entrySize);
        builder.AddSettings();
        builder.AddRecord({"x"});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        ASSERT_EQ(doc.Open(), 0);
        EXPECT_EQ(doc.proc->newLayout, row.newLayout);
        EXPECT_EQ(doc.proc->fieldEntrySize, row.entrySize);
        EXPECT_EQ(doc.proc->fieldCount, 1);
    }
}

// The open fails because no further blocks follow, but the layout has been settled by then: the
// missing byte does not compare equal to 4, so the older values are stored.
TEST(OpenDatabase, VersionBlockCutByTheEndOfTheFileMeansTheOlderLayout) {
    DatabaseBuilder builder;
    builder.AddBlock(0, 8, {});  // nothing at block offset 46: the file ends
    qatest::TestDocument doc(builder.Take());
    EXPECT_EQ(doc.Open(), kOpenFailed);
    EXPECT_EQ(doc.proc->newLayout, 0u);
    EXPECT_EQ(doc.proc->fieldEntrySize, 30);
}

TEST(OpenDatabase, OlderNameBlockIsTheFirstMinorType2ThatPassesTheTest) {
    struct Row {
        const char* name;
        uint8_t major;
        uint8_t byte14;
        uint8_t byte15;
        bool taken;
    };
    // With a major type below 8 one of the two bytes has to match, and either is enough. The last
    // row puts 49 in both places, one below 50 and one above 48, so it also shows that a byte 15
    // larger than 48 does not pass. Major types 8 and 200 are taken whatever the bytes hold.
    const Row rows[] = {
        {"byte 14 is 50", 3, 50, 0, true}, {"byte 15 is 48", 3, 0, 48, true},
        {"49 and 47", 3, 49, 47, false},   {"major 8", 8, 0, 0, true},
        {"major 200", 200, 1, 1, true},    {"major 7", 7, 50 - 1, 48 + 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DatabaseBuilder builder;
        builder.AddVersion(3);
        // Payload indexes 3 and 4 are block offsets 14 and 15.
        std::vector<uint8_t> payload{9, 9, 9, row.byte14, row.byte15};
        const uint32_t candidate = builder.AddBlock(row.major, 2, payload);
        builder.AddBlock(8, 3, {0, 0, 0, 50, 48});  // right bytes, wrong minor type
        // Stands behind the candidate, so it is found only if the candidate was refused. It also
        // lets the open succeed in those rows.
        const uint32_t fallback = builder.AddOlderNames({"A"});
        builder.AddDescriptors({qabuild::TextField()}, 30);
        builder.AddSettings();
        builder.AddRecord({"x"});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        ASSERT_EQ(doc.Open(), 0);
        EXPECT_EQ(doc.proc->namesPos, row.taken ? candidate : fallback);
    }
}

// The blocks stand in nearly the reverse of the order in which the open needs them. A walk that
// went on from where the previous one stopped would miss the blocks before the version block.
TEST(OpenDatabase, EachWalkStartsAtTheChainStart) {
    // Record, settings, descriptors and names before the version block; the
    // descriptor block of major type 6 is passed over.
    DatabaseBuilder builder;
    // It shares minor type 4 with the settings block but has another major type. If it were taken,
    // the money decimals would come out as 7 - 1 = 6 instead of the 0 expected below.
    builder.AddBlock(2, 4, std::vector<uint8_t>(60, 7));  // not a settings block
    const uint32_t record = builder.AddRecord({"x", "y"});
    const uint32_t settings = builder.AddSettings(MoneyDecimalsStored(1));
    // One field here against two in the block of major type 5, so the field count also tells which
    // of them was used.
    builder.AddDescriptors({qabuild::TextField()}, 32, 6);
    const uint32_t descriptors =
        builder.AddDescriptors({qabuild::TextField(), qabuild::TextField()}, 32, 5);
    const uint32_t names = builder.AddNewerNames({"A", "B"});
    builder.AddVersion(4);
    builder.AddRecord({"z", "w"});
    builder.End();
    qatest::TestDocument doc(builder.Take());
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(doc.proc->namesPos, names);
    EXPECT_EQ(doc.proc->fieldDefPos, descriptors);
    EXPECT_EQ(doc.proc->fieldCount, 2);
    EXPECT_EQ(doc.proc->moneyDecimals, 0) << "from the block at " << settings;
    // The second record lies behind the version block. Getting the first one shows that the record
    // walk starts over as well.
    EXPECT_EQ(doc.proc->readStartPos, record);
}

// The count is the used length less the 11 header bytes, divided by the entry size, with the
// remainder dropped: (71 - 11) / 30 = 2, while 40 leaves 29 bytes and gives 0. A used length of
// 10, shorter than the header, gives 0 and not a negative count.
TEST(OpenDatabase, FieldCountComesFromTheUsedLength) {
    struct Row {
        int32_t usedLength;
        int entrySize;
        int16_t fieldCount;
    };
    const Row rows[] = {{71, 30, 2},          {10, 30, 0},
                        {11, 30, 0},          {40, 30, 0},
                        {41, 30, 1},          {11 + 30 * 250, 30, 250},
                        {11 + 32 * 3, 32, 3}, {11 + 32 * 3 - 1, 32, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.usedLength);
        DatabaseBuilder builder;
        builder.AddVersion(row.entrySize == 32 ? 4 : 3);
        builder.AddNewerNames({"A"});
        builder.AddOlderNames({"A"});
        // The payload stays the same size in each row and only the used length in the header
        // varies, so the count cannot have come from the length of the block.
        builder.AddBlock(1, 7, std::vector<uint8_t>(static_cast<size_t>(30 * 250), 0),
                         UsedLength(row.usedLength));
        builder.AddSettings();
        builder.AddRecord({});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        ASSERT_EQ(doc.Open(), 0);
        EXPECT_EQ(doc.proc->fieldCount, row.fieldCount);
    }
}

// Money decimals are stored one too high and lowered by one on reading, in a single unsigned byte:
// 3 becomes 2, and 0 wraps to 255. The other settings arrive unchanged.
TEST(OpenDatabase, SettingsAreReadAsStoredExceptMoneyDecimals) {
    struct Row {
        uint8_t storedDecimals;
        uint8_t moneyDecimals;
    };
    for (const Row& row : {Row{3, 2}, Row{1, 0}, Row{0, 255}, Row{255, 254}}) {
        // Converted to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int{row.storedDecimals});
        qabuild::Settings settings{'L', 2, 1, row.storedDecimals, 2, 3, 17};
        qatest::TestDocument doc(Database(Layout::kOlder, {}, {}, {{}}, settings));
        ASSERT_EQ(doc.Open(), 0);
        const Proc* proc = doc.proc;
        EXPECT_EQ(proc->currencyChar, 'L');
        EXPECT_EQ(proc->currencyPlacement, 2);
        EXPECT_EQ(proc->currencySpace, 1);
        EXPECT_EQ(proc->moneyDecimals, row.moneyDecimals);
        EXPECT_EQ(proc->decimalConvention, 2);
        EXPECT_EQ(proc->timeFormat, 3);
        EXPECT_EQ(proc->dateFormat, 17);
    }
}

// A byte past the end of the file reads as 255, and for money decimals the usual subtraction then
// makes it 254.
TEST(OpenDatabase, SettingsCutByTheEndOfTheFileReadAs255) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"A"});
    builder.AddDescriptors({qabuild::TextField()}, 30);
    // The payload covers block offsets 11 to 58, which is 48 bytes. The header claims 100, so the
    // later settings lie inside the block as declared but beyond the end of the file.
    std::vector<uint8_t> payload(58 - 11 + 1, 0);  // up to block offset 58
    payload[51 - 11] = '$';
    payload[57 - 11] = 1;
    payload[58 - 11] = 1;
    builder.AddBlock(1, 4, payload, BlockLength(100));
    qatest::TestDocument doc(builder.Take());
    EXPECT_EQ(doc.Open(), kOpenFailed) << "no record block";
    const Proc* proc = doc.proc;
    EXPECT_EQ(proc->currencyChar, '$');
    EXPECT_EQ(proc->currencyPlacement, 1);
    EXPECT_EQ(proc->currencySpace, 1);
    EXPECT_EQ(proc->moneyDecimals, 254);
    EXPECT_EQ(proc->decimalConvention, 255);
    EXPECT_EQ(proc->dateFormat, 255);
}

TEST(OpenDatabase, SuccessLeavesTheFirstRecordBlockCurrent) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"A"});
    builder.AddDescriptors({qabuild::TextField()}, 30);
    builder.AddSettings();
    // A block that is not a record stands before the first record, so the open has to step over it
    // to find the right one.
    builder.AddBlock(0, 2, {1, 2, 3});
    const uint32_t record = builder.AddRecord({"x"}, 0, HeaderBytes8And9(4, 5));
    const uint32_t next = builder.AddRecord({"y"});
    builder.End();
    qatest::TestDocument doc(builder.Take());
    Proc* proc = doc.proc;
    // Stale values as an earlier use might leave them. The open clears the last three but must
    // keep the saved position, as the expectations below check one by one.
    proc->savedPosition = 1234;
    proc->recordNumber = 9;
    proc->textPending = 1;
    proc->inStreamRead = 1;
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(proc->readStartPos, record);
    EXPECT_EQ(proc->blockPos, record);
    EXPECT_EQ(proc->nextBlockPos, next);
    EXPECT_EQ(proc->blockByte8, 4);
    EXPECT_EQ(proc->blockByte9, 5);
    // The input is left behind the 11-byte header, at the first byte of the record's data.
    EXPECT_EQ(Tell(doc.stream), record + 11);
    EXPECT_EQ(proc->input, doc.stream);
    EXPECT_EQ(proc->savedPosition, 1234u);
    EXPECT_EQ(proc->recordNumber, 0);
    EXPECT_EQ(proc->textPending, 0u);
    EXPECT_EQ(proc->inStreamRead, 0u);
    EXPECT_EQ(doc.host.log, std::vector<std::string>{}) << "opening sends nothing";
}

// The record walk comes last, so its failure leaves the field table and the settings already
// loaded. The start position is overwritten even then.
TEST(OpenDatabase, ChainWithoutRecordsFailsAfterTableAndSettings) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"A"});
    builder.AddDescriptors({qabuild::NumericField(qabuild::kSubtypeDate)}, 30);
    builder.AddSettings(DateFormat(12));
    // The size before the end header is added is the offset at which that header will stand.
    const uint32_t end = builder.size();
    builder.End();
    qatest::TestDocument doc(builder.Take());
    EXPECT_EQ(doc.Open(), kOpenFailed);
    EXPECT_EQ(doc.proc->fieldTable[0].kind, KindDate);
    EXPECT_EQ(doc.proc->dateFormat, 12);
    EXPECT_EQ(doc.proc->readStartPos, end) << "the header at which the chain ended";
}

// Each row leaves out a single block and keeps the others along with a record, so the failure can
// only come from the block left out.
TEST(OpenDatabase, EachMissingBlockFailsTheOpen) {
    struct Row {
        const char* name;
        bool version, names, descriptors, settings;
    };
    const Row rows[] = {
        {"no version block", false, true, true, true},
        {"no name block", true, false, true, true},
        {"no descriptor block", true, true, false, true},
        {"no settings block", true, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DatabaseBuilder builder;
        if (row.version) builder.AddVersion(3);
        if (row.names) builder.AddOlderNames({"A"});
        if (row.descriptors) builder.AddDescriptors({qabuild::TextField()}, 30);
        if (row.settings) builder.AddSettings();
        builder.AddRecord({"x"});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        EXPECT_EQ(doc.Open(), kOpenFailed);
    }
}

TEST(OpenDatabase, MissingVersionBlockLeavesOnlyTheResets) {
    // Five bytes after the preamble are too few for an 11-byte block header, so the first walk,
    // the one for the version block, already finds nothing.
    qatest::TestDocument doc(std::vector<uint8_t>(qabuild::kPreambleSize + 5, 0));
    Proc* proc = doc.proc;
    // Distinct non-zero values tell a member that was reset from one that was not touched. The
    // first two and the start position must survive; the field count, field index and record
    // number must become 0.
    proc->namesPos = 77;
    proc->fieldEntrySize = 99;
    proc->fieldCount = 5;
    proc->fieldIndex = 3;
    proc->recordNumber = 8;
    proc->readStartPos = 55;
    EXPECT_EQ(doc.Open(), kOpenFailed);
    EXPECT_EQ(proc->namesPos, 77u);
    EXPECT_EQ(proc->fieldEntrySize, 99);
    EXPECT_EQ(proc->readStartPos, 55u);
    EXPECT_EQ(proc->fieldCount, 0);
    EXPECT_EQ(proc->fieldIndex, 0);
    EXPECT_EQ(proc->recordNumber, 0);
    EXPECT_EQ(proc->nextBlockPos, kChainStart);
}

}  // namespace
