// The field-name section: field descriptions, both name layouts, continuations and running out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "allocation_control.h"
#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "input/input_buffer.h"
#include "test_document.h"

namespace {

using namespace qafilter;
using qabuild::DatabaseBuilder;
using qabuild::Descriptor;
using qabuild::TextField;
using Lines = std::vector<std::string>;
using namespace dbtest;

// Keeps the order in which the host received the records and drops everything but the name, so a
// test can compare names, their order and their number in one expectation.
std::vector<std::string> DescribedNames(const qatest::RecordingHost& host) {
    std::vector<std::string> names;
    for (const FieldInfoRecord& info : host.fields) names.emplace_back(info.name);
    return names;
}

// Opens `bytes`, runs the section and checks that the input stands where it stood.
void OpenAndDescribe(qatest::TestDocument& doc) {
    // ASSERT_EQ leaves only this helper, not the calling test. After a failed open the section is
    // not run, so the caller's own expectations then see a host that received no descriptions.
    ASSERT_EQ(doc.Open(), 0);
    // Taken after the open and not before it, since a successful open itself moves the input to
    // just past the header of the first record block.
    const uint32_t before = Tell(doc.stream);
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(Tell(doc.stream), before) << "the section restores the input position";
}

// A database of the older layout from a hand-made name block.
template <typename AddNames>
std::vector<uint8_t> OlderDatabase(const std::vector<Descriptor>& fields, AddNames addNames) {
    // The callback runs between the version block and the descriptors and gets the builder itself,
    // so it can add one name block or several and hand their offsets back through its captures.
    // The single empty record is needed because opening fails on a chain without a record block.
    DatabaseBuilder builder;
    builder.AddVersion(3);
    addNames(builder);
    builder.AddDescriptors(fields, 30);
    builder.AddSettings();
    builder.AddRecord({});
    builder.End();
    return builder.Take();
}

// The first list is taken by value and grown in place, so the caller's own list stays as it was
// and can be used again.
std::vector<uint8_t> Concat(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The records argument holds one record without values, not an empty list: the open needs a record
// block to succeed.
TEST(FieldNames, NoFieldsStillOpensAndClosesTheList) {
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        qatest::TestDocument doc(Database(layout, {}, {}, {{}}));
        OpenAndDescribe(doc);
        EXPECT_EQ(doc.host.log, (Lines{"DeclareSection(2,0,0)", "BeginFieldList", "EndFieldList"}));
    }
}

// The third field shares 12 with the first and 20 with the second, so the two numbers are shown to
// vary apart from each other. The last number differs for all three fields, which would expose
// descriptors read in the wrong order.
TEST(FieldNames, DescriptionsCarryKindStyleAndTheNonTextMark) {
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        qatest::TestDocument doc(Database(
            layout, {TextField(), qabuild::NumericField(qabuild::kSubtypeNoDecimals), TextField(3)},
            {"a", "bb", "ccc"}, {{}}));
        OpenAndDescribe(doc);
        EXPECT_EQ(doc.host.log,
                  (Lines{"DeclareSection(2,0,0)", "BeginFieldList", "EmitFieldInfo(\"a\",12,0,1)",
                         "EmitFieldInfo(\"bb\",11,20,2)", "EmitFieldInfo(\"ccc\",12,20,3)",
                         "EndFieldList"}));
        // These members are not part of the logged call text, so they are checked on the stored
        // records.
        for (const FieldInfoRecord& info : doc.host.fields) {
            EXPECT_EQ(info.size, 68u);
            EXPECT_EQ(info.tag, 15u);
            EXPECT_EQ(info.reserved52, 0u);
            EXPECT_EQ(info.reserved56, 0u);
        }
    }
}

// A marker is the bytes 1, 0, 250. After it come a length byte, six bytes that are passed over,
// and then the characters. The rows put false starts ahead of a true entry to show that the search
// takes up again at the right byte.
TEST(FieldNames, OlderMarkerSearch) {
    struct Row {
        const char* name;
        std::vector<uint8_t> before;  // stream bytes ahead of the entry for "Alpha"
        std::string described;
    };
    // In the second row the stream is 1, 1, 0, 250: the second 1 breaks the first attempt and must
    // itself count as a new start, or the marker would be missed. The last row is a complete entry
    // of its own, with length 0 and six bytes of 9, so it uses up the only field and "Alpha" is
    // not reached.
    const Row rows[] = {
        {"marker at once", {}, "Alpha"},
        {"1, 1, 0, 250: the second 1 begins the marker", {1}, "Alpha"},
        {"1, 0, 1, 0, 250: found at the second 1", {1, 0}, "Alpha"},
        {"1, 0, 0: no marker", {1, 0, 0}, "Alpha"},
        {"1, 0, 7: no marker", {1, 0, 7, 250}, "Alpha"},
        {"0, 250 without a 1", {0, 250, 0, 250}, "Alpha"},
        {"a marker with length 0", {1, 0, 250, 0, 9, 9, 9, 9, 9, 9}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // There is one field, so the first entry the search accepts is the one described.
        qatest::TestDocument doc(OlderDatabase({TextField()}, [&](DatabaseBuilder& builder) {
            builder.AddBlock(8, 2,
                             Concat(row.before, DatabaseBuilder::OlderNameEntries({"Alpha"})));
        }));
        OpenAndDescribe(doc);
        EXPECT_EQ(DescribedNames(doc.host), std::vector<std::string>{row.described});
    }
}

// Both runs use the same bytes and differ only in the used length written to the header. The count
// of 21 includes the last byte of the second marker, so a limit of 21 just admits it and 20 does
// not.
TEST(FieldNames, OlderCountOfScannedBytesMeetsTheLimit) {
    // The stream from block offset 8: the header's last 3 bytes, "Alpha"'s
    // entry (3 + 7 + 5 bytes), then "Beta"'s marker: 21 bytes when it is found.
    // Past the limit the marker stays found and its name is read from offset 8
    // of the next name block: length 5 in header byte 8, six bytes passed over.
    for (int limit : {21, 20}) {
        SCOPED_TRACE(limit);
        // Filled in by the lambda while the document is being built, and compared once the section
        // has run.
        uint32_t further = 0;
        qatest::TestDocument doc(
            OlderDatabase({TextField(), TextField()}, [&](DatabaseBuilder& builder) {
                builder.AddBlock(8, 2, DatabaseBuilder::OlderNameEntries({"Alpha", "Beta"}),
                                 UsedLength(limit));
                // Read from block offset 8, the length is the 5 placed in the header. The six
                // bytes passed over are offsets 9 and 10 of the header and the four zeros at 11 to
                // 14, so the characters start at offset 15 with the "O" and give "Other".
                further = builder.AddBlock(8, 2, {0, 0, 0, 0, 'O', 't', 'h', 'e', 'r'},
                                           HeaderBytes8And9(5, 0));
            }));
        OpenAndDescribe(doc);
        EXPECT_EQ(DescribedNames(doc.host),
                  (std::vector<std::string>{"Alpha", limit == 21 ? "Beta" : "Other"}));
        // Only the run that passes the limit moves on to the second block, and the stored name
        // position must move with it.
        if (limit == 20) {
            EXPECT_EQ(doc.proc->namesPos, further);
        }
    }
}

TEST(FieldNames, OlderNamesGoOnInTheNextNameBlock) {
    // The search for the second name meets a 1 past the first block's limit
    // (offset 31) and goes on in the next name block, whose marker it finds.
    uint32_t further = 0;
    qatest::TestDocument doc(
        OlderDatabase({TextField(), TextField()}, [&](DatabaseBuilder& builder) {
            // The entry for "One" takes 3 + 7 + 3 = 13 bytes, block offsets 11 to 23, so the used
            // length of 24 ends right behind it. The seven zeros fill offsets 24 to 30 and put the
            // 1 at 31. The 9 after it keeps that 1 from beginning a marker.
            std::vector<uint8_t> stream = DatabaseBuilder::OlderNameEntries({"One"});
            stream.insert(stream.end(), 7, 0);
            stream.insert(stream.end(), {1, 9});
            builder.AddBlock(8, 2, stream, UsedLength(24));
            further = builder.AddOlderNames({"Two"});
        }));
    OpenAndDescribe(doc);
    EXPECT_EQ(DescribedNames(doc.host), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(doc.proc->namesPos, further);
    // Moving on to another block must not cost a field: both were named, so the count stays as the
    // descriptors gave it.
    EXPECT_EQ(doc.proc->fieldCount, 2);
}

// There are three fields but only two name entries. If the unnamed field used up an entry, "Three"
// would land on the second field and the third would find none.
TEST(FieldNames, OlderUnnamedFieldReadsNoBytes) {
    qatest::TestDocument doc(Database(Layout::kOlder,
                                      {TextField(), qabuild::Unnamed(TextField()), TextField()},
                                      {"One", "Three"}, {{}}));
    OpenAndDescribe(doc);
    EXPECT_EQ(DescribedNames(doc.host), (std::vector<std::string>{"One", "", "Three"}));
    EXPECT_EQ(doc.proc->fieldCount, 3);
}

// Three fields are declared and two names stored. The field without a name is not described with
// an empty name: it is left out, and the field count drops from 3 to 2.
TEST(FieldNames, OlderNamesRunningOutLowerTheFieldCount) {
    struct Row {
        const char* name;
        uint8_t nextMajor;  // of a minor-type-2 block after the names; 0: none
        bool endsTheFile;   // the name block is the last block, without an end header
    };
    const Row rows[] = {
        {"next block is the descriptor block", 0, false},
        {"next block has minor type 2 but major type 7", 7, false},
        {"the search meets the end of the file", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The names come last here, after the descriptors and the record, so that each row decides
        // which block, if any, follows them.
        DatabaseBuilder builder;
        builder.AddVersion(3);
        builder.AddDescriptors({TextField(), TextField(), TextField()}, 30);
        builder.AddSettings();
        builder.AddRecord({"x", "y", "z"});
        builder.AddOlderNames({"One", "Two"});
        if (row.nextMajor != 0) {
            // This block holds a well-formed entry for "Three". The name must still not turn up,
            // since the block's major type rules it out as a continuation.
            builder.AddBlock(row.nextMajor, 2, DatabaseBuilder::OlderNameEntries({"Three"}));
        }
        if (!row.endsTheFile) {
            // The payload of 1s gives the search a byte 1 to meet behind the name block, where the
            // limit is noticed. In the row that ends the file nothing is added, so the end of the
            // input has to stop the search instead.
            builder.AddBlock(1, 7, std::vector<uint8_t>(40, 1));
            builder.End();
        }
        qatest::TestDocument doc(builder.Take());
        OpenAndDescribe(doc);
        EXPECT_EQ(doc.host.log,
                  (Lines{"DeclareSection(2,0,0)", "BeginFieldList", "EmitFieldInfo(\"One\",12,0,1)",
                         "EmitFieldInfo(\"Two\",12,0,1)", "EndFieldList"}));
        EXPECT_EQ(doc.proc->fieldCount, 2);
    }
}

// The tails stop the second search after one, two or three bytes of a marker, or before any marker
// has begun. No end header is written, so the file ends directly behind the tail and the search
// must finish without more input.
TEST(FieldNames, OlderSearchCutByTheEndOfTheFileEnds) {
    for (const std::vector<uint8_t>& tail :
         {std::vector<uint8_t>{1}, std::vector<uint8_t>{1, 0}, std::vector<uint8_t>{1, 0, 250},
          std::vector<uint8_t>{5, 5, 5}}) {
        SCOPED_TRACE(testing::PrintToString(tail));
        DatabaseBuilder builder;
        builder.AddVersion(3);
        builder.AddDescriptors({TextField(), TextField()}, 30);
        builder.AddSettings();
        builder.AddRecord({"x", "y"});
        builder.AddBlock(8, 2, Concat(DatabaseBuilder::OlderNameEntries({"One"}), tail));
        qatest::TestDocument doc(builder.Take());
        OpenAndDescribe(doc);
        // Two of the tails are three bytes long, so the last byte is looked at too; the size test
        // comes first because the shorter tails have no third byte. Only 1, 0, 250 is a whole
        // marker, and a found marker counts as a name even when its length byte is missing.
        const bool lengthCut = tail.size() == 3 && tail[2] == 250;
        EXPECT_EQ(DescribedNames(doc.host), lengthCut ? (std::vector<std::string>{"One", ""})
                                                      : (std::vector<std::string>{"One"}))
            << "a length byte at the end of the file gives an empty name";
        // The field with the empty name still counts, so the result is 2 there and 1 where no
        // marker was completed.
        EXPECT_EQ(doc.proc->fieldCount, lengthCut ? 2 : 1);
    }
}

// A name of 45 characters loses six and one of exactly 39 loses none. "Next" shows that the
// characters cut off are not taken for part of a later name.
TEST(FieldNames, LongNamesAreCutTo39Characters) {
    const std::string longName(45, 'n');
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        qatest::TestDocument doc(Database(layout, {TextField(), TextField(), TextField()},
                                          {longName, std::string(39, 'm'), "Next"}, {{}}));
        OpenAndDescribe(doc);
        EXPECT_EQ(DescribedNames(doc.host),
                  (std::vector<std::string>{std::string(39, 'n'), std::string(39, 'm'), "Next"}));
    }
}

// Offsets count from the end of the 11-byte block header, and the end offset is exclusive: 5 and
// 10 cover block offsets 16 to 20, five characters. An end at or before the start gives an empty
// name rather than a length that wraps round.
TEST(FieldNames, NewerNameTakesItsBytesBetweenTwoOffsets) {
    struct Row {
        const char* name;
        uint8_t start;
        uint8_t end;
        std::string described;
    };
    const Row rows[] = {
        {"offsets 5 and 10: block offsets 16 to 20", 5, 10, "Hello"},
        {"a later start", 6, 10, "ello"},
        {"equal offsets", 5, 5, ""},
        {"end before start", 10, 5, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DatabaseBuilder builder;
        builder.AddVersion(4);
        // The "H" is payload byte 5. A start of 6 therefore begins at "e", as the second row
        // expects.
        builder.AddBlock(0, 25, {0, row.start, 0, row.end, 0, 'H', 'e', 'l', 'l', 'o'});
        builder.AddDescriptors({TextField()}, 32);
        builder.AddSettings();
        builder.AddRecord({"x"});
        builder.End();
        qatest::TestDocument doc(builder.Take());
        OpenAndDescribe(doc);
        EXPECT_EQ(DescribedNames(doc.host), std::vector<std::string>{row.described});
    }
}

// Each name carries its own index, so a name that is skipped, repeated or shifted by one shows in
// the comparison.
std::vector<std::string> NumberedNames(int count) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(i));
    return names;
}

// The counts lie just below, at and just above one load of fifty, and 120 goes on into a third
// load (50 + 50 + 20), so a mistake at either kind of refill would change a name.
TEST(FieldNames, NewerOffsetTableIsHeldFiftyEntriesAtATime) {
    for (int count : {49, 50, 51, 120}) {
        SCOPED_TRACE(count);
        qatest::TestDocument doc(Database(
            Layout::kNewer, std::vector<Descriptor>(static_cast<size_t>(count), TextField()),
            NumberedNames(count), {{}}));
        OpenAndDescribe(doc);
        EXPECT_EQ(DescribedNames(doc.host), NumberedNames(count));
    }
}

TEST(FieldNames, FieldsFrom200OnAreDescribedWithTheirOwnDescriptors) {
    std::vector<Descriptor> fields(250, TextField());
    // The table holds descriptors in groups of 200. Giving the second group another kind makes a
    // description taken from the wrong group visible, since it would show 12,0 instead of 11,20.
    for (int i = 200; i < 250; ++i) fields[i] = qabuild::NumericField(qabuild::kSubtypeDate);
    fields[210] = qabuild::Unnamed(fields[210]);
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        const bool newer = layout == Layout::kNewer;
        std::vector<std::string> names = NumberedNames(250);
        if (!newer) names.erase(names.begin() + 210);  // the older layout has no entry for it
        qatest::TestDocument doc(Database(layout, fields, names, {{}}));
        OpenAndDescribe(doc);

        Lines expected{"DeclareSection(2,0,0)", "BeginFieldList"};
        for (int i = 0; i < 250; ++i) {
            // Field 210 is marked unnamed in both layouts, but only the older one describes it
            // with an empty name. The newer layout still gives it "f210".
            const std::string name = (i == 210 && !newer) ? "" : "f" + std::to_string(i);
            expected.push_back("EmitFieldInfo(\"" + name + "\"," +
                               (i < 200 ? "12,0,1)" : "11,20,1)"));
        }
        expected.push_back("EndFieldList");
        EXPECT_EQ(doc.host.log, expected);
        EXPECT_EQ(doc.proc->fieldBase, 0) << "the section leaves the first group in the table";
        // Entry 10 stands for field 0 + 10 now and would stand for field 210, a date, if the
        // second group were still loaded.
        EXPECT_EQ(doc.proc->fieldTable[10].kind, KindText);
        EXPECT_EQ(doc.proc->fieldCount, 250);
    }
}

}  // namespace

// A database of the older layout with `blocks` name blocks of 100 bytes that
// hold no byte 1, then a name block of 1s that begin no marker.
std::vector<uint8_t> NameBlocksWithoutMarkers(int blocks) {
    // Each filler block is 11 header bytes and 89 payload bytes. In the final block the 1s are
    // followed by 9, by 9, and by 0 then 9, so each attempt at a marker fails before 250.
    DatabaseBuilder builder;
    builder.AddVersion(3);
    for (int i = 0; i < blocks; ++i) builder.AddBlock(8, 2, std::vector<uint8_t>(89, 'x'));
    builder.AddBlock(8, 2, {1, 9, 1, 9, 1, 0, 9});
    builder.AddDescriptors({TextField()}, 30);
    builder.AddSettings();
    builder.AddRecord({"x"});
    builder.End();
    return builder.Take();
}

TEST(FieldNames, OlderSearchCostsTimeLinearInTheNameBlocks) {
    // Each block's search meets the same 1s far behind it (within the 16-bit
    // count, which then passes the limit) and goes on in the next block.  The
    // bytes the section reads must grow with the file, not with its square:
    // three times the blocks, about three times the bytes.
    uint64_t bytesRead[2] = {};
    // The larger file has 300 * 100 = 30000 bytes of filler, which still fits the 16-bit count, so
    // searches from the early blocks can reach the 1s at the far end.
    const int blocks[2] = {100, 300};
    for (int i = 0; i < 2; ++i) {
        qatest::TestDocument doc(NameBlocksWithoutMarkers(blocks[i]));
        ASSERT_EQ(doc.Open(), 0);
        // Clears what the open has read, so that only the section's own reading is compared.
        doc.file.ResetCounts();
        EXPECT_EQ(doc.Section(), 0);
        EXPECT_EQ(doc.proc->fieldCount, 0) << "no name was found";
        bytesRead[i] = doc.file.bytes_read;
    }
    // Linear cost gives a ratio near 3 and quadratic cost one near 9. The bound of 4 leaves room
    // for fixed overhead and still tells the two apart.
    EXPECT_LT(bytesRead[1], 4 * bytesRead[0])
        << bytesRead[0] << " bytes read for " << blocks[0] << " blocks, " << bytesRead[1]
        << " for " << blocks[1];
}

namespace {

// Crafted to make searches start again far behind what was read: `blocks`
// name blocks of 100 bytes without a byte 1, then 700 name blocks whose one
// attempt (1, 9) begins no marker.  A search meets the first such attempt
// with a count that is past its limit or, wrapped in 16 bits, below it; one
// below it reads on among the attempts until the count passes the limit.
// With `named` above 0, every 97th of those blocks holds a name entry too,
// and the descriptors describe `named` fields.
std::vector<uint8_t> PlainBlocksThenAttempts(int blocks, int named = 0) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    for (int i = 0; i < blocks; ++i) builder.AddBlock(8, 2, std::vector<uint8_t>(89, 'x'));
    std::vector<uint8_t> attempt(89, 'x');
    attempt[0] = 1;
    attempt[1] = 9;
    std::vector<uint8_t> entry = attempt;
    const std::vector<uint8_t> name = DatabaseBuilder::OlderNameEntries({"Name"});
    std::copy(name.begin(), name.end(), entry.begin() + 40);
    for (int i = 0; i < 700; ++i) {
        builder.AddBlock(8, 2, named > 0 && i % 97 == 50 ? entry : attempt);
    }
    builder.AddDescriptors(std::vector<Descriptor>(named > 0 ? named : 1, TextField()), 30);
    builder.AddSettings();
    builder.AddRecord({"x"});
    builder.End();
    return builder.Take();
}

// Crafted so that every search reads one long run of attempts: `blocks` name
// blocks of their header alone under the limit 32766, whose searches each
// pass the limit only at an attempt that ends at one position modulo 65536
// (the stream's start + 32767); then blocks of another type holding attempts
// that end at none of those positions, up to `periods` times 65536 bytes
// after the first name block; then 1s, an attempt ending at every position.
std::vector<uint8_t> SearchesThroughOneRun(int blocks, int periods) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddDescriptors({TextField()}, 30);
    builder.AddSettings();
    builder.AddRecord({"x"});
    const uint32_t first = static_cast<uint32_t>(builder.size());
    std::vector<bool> passes(65536, false);
    for (int i = 0; i < blocks; ++i) {
        const uint32_t streamStart = static_cast<uint32_t>(builder.size()) + 8;
        passes[(streamStart + 32767) & 0xFFFF] = true;
        builder.AddBlock(8, 2, {}, UsedLength(32766));
    }
    // The run ends a little before the position where the first search passes its limit.
    const uint32_t runEnd = first + 8 + 32767 + 65536 * static_cast<uint32_t>(periods) - 16;
    while (builder.size() + 11 < runEnd) {
        const uint32_t at = static_cast<uint32_t>(builder.size()) + 11;
        size_t size = std::min<size_t>(30000, runEnd - at);
        // The header's length bytes must hold no 1.
        while (((size + 11) & 0xFF) == 1 || ((size + 11) >> 8) == 1) --size;
        std::vector<uint8_t> payload(size, 9);
        for (size_t i = 0; i + 2 <= payload.size(); i += 2) {
            if (!passes[(at + i + 2) & 0xFFFF]) payload[i] = 1;
        }
        builder.AddBlock(0, 9, payload);
    }
    builder.AddBlock(0, 9, std::vector<uint8_t>(11 * static_cast<size_t>(blocks) + 64, 1));
    builder.End();
    return builder.Take();
}

// Crafted so that searches run more than 65536 bytes among attempts: name
// blocks of 600 to 1400 bytes of attempts 1, 9 under the limit 32766, each
// search passing it only where an attempt ends 32767 bytes (or a multiple of
// 65536 more) after its stream's start.
std::vector<uint8_t> LongSearchesAmongAttempts(int blocks) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddDescriptors({TextField(), TextField()}, 30);
    builder.AddSettings();
    builder.AddRecord({"x"});
    for (int i = 0; i < blocks; ++i) {
        std::vector<uint8_t> payload(589 + 2 * ((i * 7919) % 401), 9);
        for (size_t at = 0; at + 1 < payload.size(); at += 2) payload[at] = 1;
        builder.AddBlock(8, 2, payload, UsedLength(32766));
    }
    builder.End();
    return builder.Take();
}

// The host-file work of a section.
struct SectionCost {
    uint64_t bytesRead;
    uint64_t calls;
    size_t fileSize;
};

SectionCost CostOfSection(const std::vector<uint8_t>& bytes) {
    qatest::TestDocument doc(bytes);
    EXPECT_EQ(doc.Open(), 0);
    doc.file.ResetCounts();
    EXPECT_EQ(doc.Section(), 0);
    EXPECT_EQ(doc.proc->fieldCount, 0) << "no name was found";
    return {doc.file.bytes_read,
            static_cast<uint64_t>(doc.file.reads + doc.file.seeks + doc.file.tells), bytes.size()};
}

}  // namespace

TEST(FieldNames, OlderSearchesThatStartAgainFarBehindCostLinearWork) {
    // Without the walk the searches of these files read again what the ones
    // before them read, the section 10 to 1,100 times the file, more the
    // larger the file.  Now the work stays in proportion to the file, within
    // the checking host's bounds (a call per byte, 32 bytes read per byte)
    // with room to spare.
    struct Row {
        const char* name;
        std::vector<uint8_t> small, large;
    };
    const Row rows[] = {
        {"plain blocks, then attempts", PlainBlocksThenAttempts(200), PlainBlocksThenAttempts(800)},
        {"one long run of attempts", SearchesThroughOneRun(300, 1), SearchesThroughOneRun(1200, 4)},
        {"long searches among attempts", LongSearchesAmongAttempts(100),
         LongSearchesAmongAttempts(400)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const SectionCost& cost : {CostOfSection(row.small), CostOfSection(row.large)}) {
            EXPECT_LT(cost.bytesRead, 4 * cost.fileSize + 65536)
                << cost.bytesRead << " bytes read for a file of " << cost.fileSize;
            EXPECT_LT(cost.calls, cost.fileSize / 256 + 4096)
                << cost.calls << " calls for a file of " << cost.fileSize;
        }
    }
}

namespace {

// A small deterministic generator of crafted name streams.
class Crafter {
public:
    explicit Crafter(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 11);
    }
    uint32_t Below(uint32_t bound) { return Next() % bound; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

    // Stream bytes that begin attempts and markers, or none.
    std::vector<uint8_t> Bytes(size_t count) {
        static const uint8_t kAlphabet[] = {1, 1, 0, 0, 250, 'x', 2, 9};
        std::vector<uint8_t> bytes;
        const bool plain = OneIn(4);  // no byte 1 at all
        while (bytes.size() < count) {
            if (!plain && OneIn(12)) {
                std::string name(Below(12), static_cast<char>('a' + Below(26)));
                const std::vector<uint8_t> entry = DatabaseBuilder::OlderNameEntries({name});
                bytes.insert(bytes.end(), entry.begin(), entry.end());
                continue;
            }
            const uint8_t byte = kAlphabet[Below(sizeof kAlphabet)];
            bytes.push_back(plain && byte == 1 ? 'x' : byte);
        }
        bytes.resize(count);
        return bytes;
    }

    // A limit: the block's own length, near it, small, or at the 16-bit edges.
    std::optional<int32_t> Limit(size_t natural) {
        switch (Below(12)) {
            case 0: return static_cast<int32_t>(Below(40));
            case 1: return static_cast<int32_t>(natural + Below(64));
            case 2:
            case 3: return 32766 - static_cast<int32_t>(Below(3));
            case 4: return 32767 + static_cast<int32_t>(Below(3));
            case 5: return 65535 - static_cast<int32_t>(Below(80));
            case 6:
            case 7: return static_cast<int32_t>(Below(65536));
            case 8:
            case 9: return static_cast<int32_t>(natural + Below(4000));
            default: return std::nullopt;
        }
    }

private:
    uint64_t state_;
};

// An older-layout database of name blocks of every size, tiny ones and long
// runs without a byte 1 among them, limits anywhere in 16 bits, fields with
// and without names, perhaps cut inside its names.
std::vector<uint8_t> CraftedNames(Crafter& crafter) {
    std::vector<Descriptor> fields(1 + crafter.Below(crafter.OneIn(4) ? 300 : 12));
    for (Descriptor& field : fields) {
        field = crafter.OneIn(5) ? qabuild::Unnamed(TextField()) : TextField();
    }
    DatabaseBuilder builder;
    builder.AddVersion(3);
    const bool descriptorsFirst = crafter.OneIn(2);
    if (descriptorsFirst) builder.AddDescriptors(fields, 30);
    const uint32_t blocks = 1 + crafter.Below(crafter.OneIn(3) ? 400 : 40);
    const bool long_runs = crafter.OneIn(8);  // streams past 65536 bytes
    for (uint32_t i = 0; i < blocks; ++i) {
        size_t size = crafter.Below(crafter.OneIn(6) ? 3000 : 120);
        if (crafter.OneIn(8)) size = 0;
        if (long_runs && crafter.OneIn(20)) size = 8000 + crafter.Below(24000);
        std::vector<uint8_t> payload = crafter.Bytes(size);
        qabuild::BlockOptions options;
        options.used_length = crafter.Limit(11 + size);
        builder.AddBlock(crafter.OneIn(60) ? 7 : 8, 2, payload, options);
    }
    if (!descriptorsFirst) builder.AddDescriptors(fields, 30);
    builder.AddSettings();
    builder.AddRecord({"x", "y"});
    builder.End();
    std::vector<uint8_t> bytes = builder.Take();
    if (crafter.OneIn(4)) {
        bytes.resize(3600 + crafter.Below(static_cast<uint32_t>(bytes.size() - 3600)));
    }
    return bytes;
}

// What a section leaves for the host and for the reading after it.
struct SectionResult {
    Lines log;
    std::vector<int64_t> state;
    bool walked = false;  // the section was given memory for the walk

    bool operator==(const SectionResult& other) const {
        return log == other.log && state == other.state;
    }
};

// The section given `allocations` allocations (all with -1), then reading.
SectionResult DescribeAndRead(const std::vector<uint8_t>& bytes, int allocations = -1) {
    qatest::TestDocument doc(bytes);
    SectionResult result;
    if (doc.Open() != 0) return result;
    qatest::FailAllocationsAfter(allocations);
    const int given = qatest::AllocationsGiven();
    doc.Section();
    result.walked = qatest::AllocationsGiven() != given;
    qatest::FailAllocationsAfter(-1);
    const Proc& proc = *doc.proc;
    result.state = {proc.fieldCount,   proc.namesPos,   proc.blockPos,
                    proc.nextBlockPos, proc.blockEnd,   proc.blockType,
                    proc.blockByte8,   proc.blockByte9, Tell(doc.stream)};
    doc.Read();
    result.log = doc.host.log;
    return result;
}

}  // namespace

TEST(FieldNames, OlderSearchesGiveTheSameWithAndWithoutTheWalk) {
    // The walk's memory refused, every search reads its bytes itself; refused
    // later, when the walk grows, the searches go on by themselves from where
    // they stand.  All must describe the same fields and leave the same state
    // for reading.
    for (const std::vector<uint8_t>& bytes :
         {PlainBlocksThenAttempts(150), PlainBlocksThenAttempts(700, 40),
          SearchesThroughOneRun(120, 1), SearchesThroughOneRun(40, 3),
          LongSearchesAmongAttempts(300)}) {
        const SectionResult with = DescribeAndRead(bytes);
        EXPECT_TRUE(with.walked);
        for (int allocations = 0; allocations < 8; ++allocations) {
            EXPECT_EQ(with, DescribeAndRead(bytes, allocations))
                << bytes.size() << " bytes, " << allocations << " allocations";
        }
    }
    int walked = 0;
    constexpr int kCases = 20000;
    for (int i = 0; i < kCases; ++i) {
        Crafter crafter(static_cast<uint64_t>(i));
        const std::vector<uint8_t> bytes = CraftedNames(crafter);
        const SectionResult with = DescribeAndRead(bytes);
        const SectionResult without = DescribeAndRead(bytes, 0);
        ASSERT_EQ(with, without) << "case " << i << ", " << bytes.size() << " bytes";
        if (with.walked) ++walked;
    }
    EXPECT_GT(walked, kCases / 10) << "the crafted streams seldom need the walk";
}
