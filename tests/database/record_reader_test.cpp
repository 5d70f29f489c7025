// Record reading: value offsets, renderers by kind, the skip rule, groups of 200, breaks and
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "input/input_buffer.h"
#include "test_document.h"

namespace {

using namespace qafilter;
using namespace dbtest;
using qabuild::DatabaseBuilder;
using qabuild::Descriptor;
using Lines = std::vector<std::string>;

// Logged as a plain EmitValue of the stored bytes, so a test using this field checks offsets and
// lengths without any formatting in between. TextField differs: its values are logged as EmitText
// with a length.
Descriptor Whole() { return qabuild::WholeTextField(); }

// A database of the older layout whose records are the blocks `addRecords` adds.
template <typename AddRecords>
std::vector<uint8_t> DatabaseWithBlocks(const std::vector<Descriptor>& fields,
                                        AddRecords addRecords) {
    // Version 3 goes with the descriptor size argument 30 used below; the two have to change
    // together. Each field is simply named "n", since these tests compare values and breaks, not
    // names.
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames(std::vector<std::string>(fields.size(), "n"));
    builder.AddDescriptors(fields, 30);
    builder.AddSettings();
    // Runs after the settings and before End closes the chain. The callbacks store the offsets
    // that AddRecord and AddBlock return into locals of the test, so those locals are filled once
    // the document has been constructed.
    addRecords(builder);
    builder.End();
    return builder.Take();
}

// An empty text gives EmitValue(""), which is a different log line from EmitValue(null), the one
// an empty numeric field produces.
std::string Value(const std::string& text) { return "EmitValue(\"" + text + "\")"; }
// Code 5 marks the end of a record. The offset is that of the record's block, exactly as the
// builder returned it, so a break also proves which block was read.
std::string Break(uint32_t offset) { return "EmitBreak(5," + std::to_string(offset) + ")"; }
// Code 2 is sent once the chain has no further record, so it closes the log of each read that runs
// to the end.
const char* const kSectionBreak = "EmitBreak(2,0)";

// A value's length is the difference between its entry and the next one, so three fields need four
// entries: 12 - 9 = 3, 12 - 12 = 0 and 20 - 12 = 8.
TEST(RecordReader, ValuesComeFromTheOffsetTable) {
    // Entries 9, 12, 12, 20: field 0 is block offsets 20 to 22, field 1 is
    // empty, field 2 is block offsets 23 to 30.
    uint32_t record = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({Whole(), Whole(), Whole()}, [&](auto& builder) {
        record = builder.AddRecord({"abc", "", "12345678"});
    }));
    ASSERT_EQ(doc.Open(), 0);
    // The table follows the 11-byte block header and one leading payload byte. Entries count from
    // the payload's start, so the first is 1 + 4 * 2 = 9, which is block offset 11 + 9 = 20.
    const auto table = doc.file.bytes().begin() + record + 12;
    ASSERT_EQ(std::vector<uint8_t>(table, table + 8),
              (std::vector<uint8_t>{9, 0, 12, 0, 12, 0, 20, 0}));
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log,
              (Lines{Value("abc"), Value(""), Value("12345678"), Break(record), kSectionBreak}));
}

// Entries 9, 12, 10, 14 give lengths 3, -2 and 4. Field 1 comes out empty but still moves the
// position from 12 back to 10, so field 2 takes four bytes from there and shows the "b" and "c" of
// field 0 again.
TEST(RecordReader, ValueLengthBelowZeroMovesTheValuePositionBack) {
    uint32_t record = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({Whole(), Whole(), Whole()}, [&](auto& builder) {
        // Written by hand as a block numbered 0, 1, the pair that is read as a record, with a
        // table whose entries run backwards.
        record = builder.AddBlock(0, 1, {0, 9, 0, 12, 0, 10, 0, 14, 0, 'a', 'b', 'c', 'd', 'e'});
    }));
    ASSERT_EQ(doc.Open(), 0);
    doc.Read();
    EXPECT_EQ(doc.host.log,
              (Lines{Value("abc"), Value(""), Value("bcde"), Break(record), kSectionBreak}));
}

TEST(RecordReader, KindsWithoutARendererSendTheStoredBytes) {
    const std::string longValue(150, 'x');
    qatest::TestDocument doc(DatabaseWithBlocks({Whole(), Whole(), Whole()}, [&](auto& builder) {
        builder.AddRecord({"ab", longValue, ""});
    }));
    ASSERT_EQ(doc.Open(), 0);
    // The kinds are replaced after Open, which has set up the field table by then, and before
    // Read, which picks the renderer from it.
    for (int k = 0; k < 3; ++k) doc.proc->fieldTable[k].kind = KindNone;
    doc.proc->fieldTable[1].kind = 9;  // no renderer either
    doc.Read();
    EXPECT_EQ(doc.host.log[0], Value("ab"));
    EXPECT_EQ(doc.host.log[1], Value(std::string(99, 'x'))) << "cut to the 99 bytes that fit";
    EXPECT_EQ(doc.host.log[2], Value(""));
}

// The first record shows each format: grouping with two decimals, a dollar sign, and a date turned
// from 1998/02/05 into 02/05/1998.
TEST(RecordReader, RenderersAreChosenByKind) {
    const std::vector<Descriptor> fields = {
        qabuild::TextField(),
        qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
        Whole(),
        qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
        qabuild::NumericField(qabuild::kSubtypeDate),
        qabuild::NumericField(qabuild::kSubtypeTime)};
    uint32_t first = 0;
    uint32_t second = 0;
    qatest::TestDocument doc(DatabaseWithBlocks(fields, [&](auto& builder) {
        first = builder.AddRecord({"Ann", "1234567.5", "note", "1234.5", "1998/02/05", "13:05"});
        // Empty input separates the renderers further: text sends an empty EmitText, whole text an
        // empty value, and the four numeric fields send null.
        second = builder.AddRecord({"", "", "", "", "", ""});
    }));
    ASSERT_EQ(doc.Open(), 0);
    doc.Read();
    EXPECT_EQ(doc.host.log,
              (Lines{"EmitText(\"Ann\",3,0)", Value("1,234,567.50"), Value("note"),
                     Value("$1,234.50"), Value("02/05/1998"), Value("13:05"), Break(first),
                     "EmitText(\"\",0,0)", "EmitValue(null)", Value(""), "EmitValue(null)",
                     "EmitValue(null)", "EmitValue(null)", Break(second), kSectionBreak}));
}

// The rule applies when header byte 8 is 0, byte 9 is 1 and the record's flag is exactly 1. Each
// later row changes one of the three and gets all five values back; a flag of 2 does not count as
// set.
TEST(RecordReader, SkipRuleShowsEverySecondField) {
    // One combination of header bytes and flag, with the value lines expected before the two
    // breaks.
    struct Row {
        uint8_t byte8;
        uint8_t byte9;
        uint8_t flag;
        Lines values;
    };
    // The lengths 1 to 5 all differ, so a wrong position or length changes the text. Under the
    // rule the bytes "abbcccddddeeeee" are read as 1 byte at 0, 3 bytes at 1 and 5 bytes at 4:
    // "a", "bbc", "ccddd".
    const Lines all{Value("a"), Value("bb"), Value("ccc"), Value("dddd"), Value("eeeee")};
    const Row rows[] = {
        // Field 2 is read where field 1's value begins, with its own length.
        {0, 1, 1, {Value("a"), Value("bbc"), Value("ccddd")}},
        {1, 1, 1, all},
        {0, 0, 1, all},
        {0, 1, 0, all},
        {0, 1, 2, all},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << int{row.byte8} << "/" << int{row.byte9} << " flag " << int{row.flag});
        uint32_t record = 0;
        qatest::TestDocument doc(
            DatabaseWithBlocks(std::vector<Descriptor>(5, Whole()), [&](auto& builder) {
                record = builder.AddRecord({"a", "bb", "ccc", "dddd", "eeeee"}, row.flag,
                                           HeaderBytes8And9(row.byte8, row.byte9));
            }));
        ASSERT_EQ(doc.Open(), 0);
        doc.Read();
        Lines expected = row.values;
        expected.push_back(Break(record));
        expected.push_back(kSectionBreak);
        EXPECT_EQ(doc.host.log, expected);
    }
}

// Gives "v000", "v001" and so on, each 4 bytes long. The count must not exceed 1000: a four-digit
// number would make the unsigned padding length wrap around.
std::vector<std::string> NumberedValues(int count) {
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        values.push_back("v" + std::string(3 - number.size(), '0') + number);
    }
    return values;
}

// 250 fields: 0 to 199 whole text, 200 to 249 text, so each group's own kind shows.
std::vector<Descriptor> TwoGroups() {
    std::vector<Descriptor> fields(250, Whole());
    for (int i = 200; i < 250; ++i) fields[i] = qabuild::TextField();
    return fields;
}

// The length 4 is fixed in the text line, so this fits only values from NumberedValues.
std::string Rendered(int field, const std::string& value) {
    return field < 200 ? Value(value) : "EmitText(\"" + value + "\",4,0)";
}

// Field 199 must still be logged as a value and field 200 as text, which holds only if the second
// group's descriptors are in use from there on. The second record repeats the check after the
// reader has already been in the second group.
TEST(RecordReader, FieldsFrom200OnUseTheirOwnGroup) {
    const std::vector<std::string> values = NumberedValues(250);
    uint32_t first = 0;
    uint32_t second = 0;
    qatest::TestDocument doc(DatabaseWithBlocks(TwoGroups(), [&](auto& builder) {
        first = builder.AddRecord(values);
        second = builder.AddRecord(values);
    }));
    ASSERT_EQ(doc.Open(), 0);
    doc.Read();

    Lines expected;
    for (uint32_t record : {first, second}) {
        for (int i = 0; i < 250; ++i) expected.push_back(Rendered(i, values[i]));
        expected.push_back(Break(record));
    }
    expected.push_back(kSectionBreak);
    EXPECT_EQ(doc.host.log, expected) << "the second record starts with the first group again";
}

TEST(RecordReader, SkipRuleReachesTheSecondGroup) {
    // Every value is 4 bytes and only even fields advance the value position,
    // so field j shows the value of field j / 2, with field j's own kind.
    const std::vector<std::string> values = NumberedValues(250);
    uint32_t record = 0;
    qatest::TestDocument doc(DatabaseWithBlocks(TwoGroups(), [&](auto& builder) {
        record = builder.AddRecord(values, 1, HeaderBytes8And9(0, 1));
    }));
    ASSERT_EQ(doc.Open(), 0);
    doc.Read();

    Lines expected;
    // Field 198 shows "v099" as a value and field 200 shows "v100" as text, so neither the value
    // position nor the every-second-field pattern starts afresh at the group border. The last
    // field shown is 248, with "v124".
    for (int j = 0; j < 250; j += 2) expected.push_back(Rendered(j, values[j / 2]));
    expected.push_back(Break(record));
    expected.push_back(kSectionBreak);
    EXPECT_EQ(doc.host.log, expected);
}

// The blocks in between add nothing to the log, neither values nor breaks.
TEST(RecordReader, OtherBlocksBetweenRecordsArePassedOver) {
    uint32_t first = 0;
    uint32_t second = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({Whole()}, [&](auto& builder) {
        first = builder.AddRecord({"one"});
        // Shares its first number with a record block and differs in the second, so the first
        // number alone cannot make a block a record.
        builder.AddBlock(0, 2, {1, 0, 1});
        builder.AddBlock(3, 7, {});
        second = builder.AddRecord({"two"});
        builder.AddBlock(1, 4, {});
    }));
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log,
              (Lines{Value("one"), Break(first), Value("two"), Break(second), kSectionBreak}));
    // Counting starts at 0 and moves on when another record is found, so two records leave it at
    // 1. The block after the last record does not raise it.
    EXPECT_EQ(doc.proc->recordNumber, 1);
}

TEST(RecordReader, AnswerToARecordBreakEndsTheRead) {
    uint32_t first = 0;
    uint32_t second = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({Whole()}, [&](auto& builder) {
        first = builder.AddRecord({"one"});
        second = builder.AddRecord({"two"});
    }));
    ASSERT_EQ(doc.Open(), 0);
    // A nonzero answer to the first record break stops the read there.
    doc.host.record_answers = {1};
    bool checked = false;
    doc.host.on_break = [&](uint32_t code, uint32_t) {
        // The section break has code 2 and is ignored here. The checked flag limits the
        // expectations to the first record break, because they describe the state at that moment
        // only.
        if (code != 5 || checked) return;
        checked = true;
        // At the break the state already describes the next record.
        EXPECT_EQ(doc.proc->readStartPos, second);
        EXPECT_EQ(doc.proc->recordNumber, 1);
        // The stream stands just behind the next record's 11-byte header, which has therefore been
        // read before the host is asked.
        EXPECT_EQ(Tell(doc.stream), second + 11);
    };
    // Read itself returns 0 even though the host stopped it; the host's answer is found in
    // readResult.
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log, (Lines{Value("one"), Break(first)}));
    EXPECT_EQ(doc.proc->readResult, 1);
    EXPECT_EQ(doc.proc->inStreamRead, 0u);

    doc.host.Clear();
    // The next read goes on from readStartPos, so record "two" is neither lost nor is "one" sent
    // twice.
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log, (Lines{Value("two"), Break(second), kSectionBreak}));
    EXPECT_EQ(doc.proc->readStartPos, doc.file.bytes().size() - 11)
        << "the header ending the chain";
}

TEST(RecordReader, ReadingEndsAfterTheSectionBreakWhateverTheAnswer) {
    uint32_t record = 0;
    qatest::TestDocument doc(
        DatabaseWithBlocks({Whole()}, [&](auto& builder) { record = builder.AddRecord({"one"}); }));
    ASSERT_EQ(doc.Open(), 0);
    // Even an answer of 0 to the section break does not make the read go on.
    doc.host.section_answer = 0;
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log, (Lines{Value("one"), Break(record), kSectionBreak}));

    // A further read finds the chain's end at readStartPos: the section break alone.
    doc.host.Clear();
    EXPECT_EQ(doc.Read(), 0);
    EXPECT_EQ(doc.host.log, (Lines{kSectionBreak}));
}

// The number is a 16-bit half: 65535 plus 1 becomes 0, and nothing is carried into the upper half.
// Two records are needed, since the step happens when a second one is found.
TEST(RecordReader, RecordNumberWrapsAndKeepsTheUpperHalf) {
    qatest::TestDocument doc(DatabaseWithBlocks({Whole()}, [&](auto& builder) {
        builder.AddRecord({"one"});
        builder.AddRecord({"two"});
    }));
    ASSERT_EQ(doc.Open(), 0);
    doc.proc->recordNumber = 65535;
    doc.proc->recordNumberHigh = 0x1234;
    doc.Read();
    EXPECT_EQ(doc.proc->recordNumber, 0);
    EXPECT_EQ(doc.proc->recordNumberHigh, 0x1234);
}

// With no fields, the stored value "ignored" is not sent, yet each record still gets its break.
TEST(RecordReader, EmptyFieldTableStillEndsEachRecord) {
    uint32_t first = 0;
    uint32_t second = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({}, [&](auto& builder) {
        first = builder.AddRecord({"ignored"});
        second = builder.AddRecord({});
    }));
    ASSERT_EQ(doc.Open(), 0);
    ASSERT_EQ(doc.proc->fieldCount, 0);
    doc.Read();
    EXPECT_EQ(doc.host.log, (Lines{Break(first), Break(second), kSectionBreak}));
}

// A direct read takes the block at the given offset as a record whatever its two numbers are, ends
// with that record's break and sends no section break.
TEST(RecordReader, DirectReadOfAnyBlockSendsOneBreakAndMovesNothingOn) {
    // The first record's block applies the skip rule, the second's does not:
    // after a direct read of the second, reading again from the first must
    // take its own block's header bytes.
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t other = 0;
    qatest::TestDocument doc(DatabaseWithBlocks({Whole(), Whole()}, [&](auto& builder) {
        first = builder.AddRecord({"a", "b"}, 1, HeaderBytes8And9(0, 1));
        // Has the flag but not the header bytes, so both values appear. The first record has both
        // and shows only "a".
        second = builder.AddRecord({"c", "d"}, 1);
        other = builder.AddBlock(5, 3, DatabaseBuilder::RecordPayload({"e", "f"}));
    }));
    ASSERT_EQ(doc.Open(), 0);
    // Handed out in order, one to each direct read's break.
    doc.host.record_answers = {7, 0};
    EXPECT_EQ(doc.ReadRecordAt(second), 7) << "the host's answer, unchanged";
    EXPECT_EQ(doc.ReadRecordAt(other), 0);
    EXPECT_EQ(doc.host.log,
              (Lines{Value("c"), Value("d"), Break(second), Value("e"), Value("f"), Break(other)}));
    // The place where a normal read goes on and the record count stay as Open left them; only
    // blockPos follows the direct reads.
    EXPECT_EQ(doc.proc->readStartPos, first);
    EXPECT_EQ(doc.proc->recordNumber, 0);
    EXPECT_EQ(doc.proc->blockPos, other);

    doc.host.Clear();
    // Starts at the first record, and passes over the block numbered 5, 3 that the direct read
    // accepted.
    doc.Read();
    EXPECT_EQ(doc.host.log, (Lines{Value("a"), Break(first), Value("c"), Value("d"), Break(second),
                                   kSectionBreak}));
}

// Section follows the names into a second block and leaves namesPos there. Read must still begin
// at the record's block, with the header bytes stored in it.
TEST(RecordReader, ReadingAfterANameBlockContinuationStartsAtTheRecordBlock) {
    uint32_t record = 0;
    DatabaseBuilder builder;
    builder.AddVersion(3);
    std::vector<uint8_t> stream = DatabaseBuilder::OlderNameEntries({"One"});
    stream.insert(stream.end(), 7, 0);
    stream.insert(stream.end(), {1, 9});  // past the limit: the names go on in the next block
    builder.AddBlock(8, 2, stream, UsedLength(24));
    const uint32_t further = builder.AddOlderNames({"Two", "Three"});
    builder.AddDescriptors({Whole(), Whole(), Whole()}, 30);
    builder.AddSettings();
    // The skip rule is on here, so field 2, also one byte long, shows the "b" stored for field 1.
    record = builder.AddRecord({"a", "b", "c"}, 1, HeaderBytes8And9(0, 1));
    builder.End();
    qatest::TestDocument doc(builder.Take());
    ASSERT_EQ(doc.Open(), 0);
    doc.Section();
    ASSERT_EQ(doc.proc->namesPos, further);
    // Drops the lines logged by Section, leaving only those of the read to compare.
    doc.host.Clear();
    doc.Read();
    EXPECT_EQ(doc.host.log, (Lines{Value("a"), Value("b"), Break(record), kSectionBreak}));
}

}  // namespace
