// Whole databases read through the exported names and the routine table, paged through
// saved positions, and cut at every byte.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "memory_host_file.h"
#include "qafilter.h"
#include "recording_host.h"
#include "test_document.h"

namespace {

using namespace dbtest;
using qabuild::DatabaseBuilder;
using qabuild::Descriptor;
using Lines = std::vector<std::string>;

// The order has to match kNames and the values in each record, because the builder pairs all three
// by position.
std::vector<Descriptor> MixedFields() {
    return {qabuild::TextField(),
            qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
            qabuild::WholeTextField(),
            qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
            qabuild::NumericField(qabuild::kSubtypeDate),
            qabuild::NumericField(qabuild::kSubtypeTime)};
}

const std::vector<std::string> kNames{"Name", "Amount", "Note", "Price", "Date", "Time"};

// The first record has a value for each field. The second has 130 characters of text, two more
// than one piece holds, and other spellings of the number, date and time. The third is empty apart
// from its name, to show how each kind reports a missing value.
std::vector<std::vector<std::string>> MixedRecords() {
    return {{"Ann", "1234567.5", "note", "1234.5", "1998/02/05", "13:05"},
            {std::string(128, 'x') + "yz", "12.3456", "", "7", "2003-11-30", "00:30"},
            {"Bob", "", "", "", "", ""}};
}

// The older layout with its names in two blocks: the scan passes the first
// block's limit at a byte 1 in its padding and goes on in the second.
std::vector<uint8_t> OlderInTwoNameBlocks(const std::vector<std::vector<std::string>>& records) {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    std::vector<uint8_t> stream = DatabaseBuilder::OlderNameEntries({"Name", "Amount"});
    // Taken before the padding is added, so that the padding lies outside the used length. The two
    // entries take 14 and 16 bytes, which gives 11 + 30 = 41.
    const auto used = static_cast<int32_t>(11 + stream.size());
    // The zeros occupy block offsets 41 to 47 and put the 1 at 48. Counted from offset 8 that is
    // byte 41, the limit itself, and the 9 after it is byte 42 and stops the 1 from beginning a
    // marker.
    stream.insert(stream.end(), 7, 0);
    stream.insert(stream.end(), {1, 9});
    builder.AddBlock(8, 2, stream, UsedLength(used));
    builder.AddOlderNames({"Note", "Price", "Date", "Time"});
    builder.AddDescriptors(MixedFields(), 30);
    builder.AddSettings();
    for (const auto& record : records) {
        builder.AddRecord(record);
        builder.AddBlock(0, 3, {1, 2, 3});  // between records, passed over
    }
    builder.End();
    return builder.Take();
}

// Gives the expected break positions without using the reader, so a mistake in the reader's own
// walk cannot hide itself.
std::vector<uint32_t> RecordOffsets(const std::vector<uint8_t>& bytes) {
    // Walks the chain the way the builder laid it out: headers from 3584 on.
    std::vector<uint32_t> offsets;
    uint32_t at = qabuild::kPreambleSize;
    while (at + 11 <= bytes.size()) {
        // The length is a signed 16-bit number with its low byte first, and it includes the
        // header. Zero or less ends the chain; stopping there also ensures that the loop moves
        // forward on each pass.
        const auto length = static_cast<int16_t>(bytes[at + 4] | (bytes[at + 5] << 8));
        if (length <= 0) break;
        // Header byte 10 is the minor type, and 1 marks a record. The blocks of type 3 put between
        // the records are passed over here too.
        if (bytes[at + 10] == 1) offsets.push_back(at);
        at += static_cast<uint32_t>(length);
    }
    return offsets;
}

// These nine lines come ahead of the records in a full log; the routine table test relies on that
// number when it cuts out the first record.
Lines ExpectedSection() {
    return {"DeclareSection(2,0,0)",
            "BeginFieldList",
            "EmitFieldInfo(\"Name\",12,0,1)",
            "EmitFieldInfo(\"Amount\",11,20,2)",
            "EmitFieldInfo(\"Note\",11,20,1)",
            "EmitFieldInfo(\"Price\",11,20,2)",
            "EmitFieldInfo(\"Date\",11,20,1)",
            "EmitFieldInfo(\"Time\",11,20,1)",
            "EndFieldList"};
}

Lines ExpectedRecords(const std::vector<uint32_t>& offsets) {
    const std::string longPiece = std::string(128, 'x');
    Lines lines = {"EmitText(\"Ann\",3,0)",
                   "EmitValue(\"1,234,567.50\")",
                   "EmitValue(\"note\")",
                   "EmitValue(\"$1,234.50\")",
                   "EmitValue(\"02/05/1998\")",
                   "EmitValue(\"13:05\")",
                   "EmitBreak(5," + std::to_string(offsets[0]) + ")",
                   "EmitText(\"" + longPiece + "\",128,1)",
                   "EmitTextMore(\"yz\",2,0)",
                   "EmitValue(\"12.34\")",
                   "EmitValue(\"\")",
                   "EmitValue(\"$7.00\")",
                   "EmitValue(\"11/30/2003\")",
                   "EmitValue(\"0:30\")",
                   "EmitBreak(5," + std::to_string(offsets[1]) + ")",
                   "EmitText(\"Bob\",3,0)",
                   "EmitValue(null)",
                   "EmitValue(\"\")",
                   "EmitValue(null)",
                   "EmitValue(null)",
                   "EmitValue(null)",
                   "EmitBreak(5," + std::to_string(offsets[2]) + ")",
                   "EmitBreak(2,0)"};
    return lines;
}

std::vector<uint8_t> MixedDatabase(Layout layout) {
    if (layout == Layout::kOlder) return OlderInTwoNameBlocks(MixedRecords());
    return Database(layout, MixedFields(), kNames, MixedRecords());
}

TEST(EndToEnd, WholeDatabaseThroughTheExportedNames) {
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        const std::vector<uint8_t> bytes = MixedDatabase(layout);
        qatest::TestDocument doc(bytes);
        ASSERT_EQ(doc.Open(), 0);
        ASSERT_EQ(doc.Section(), 0);
        ASSERT_EQ(doc.Read(), 0);
        // The whole log is compared, so a call out of order or one too many fails the test as much
        // as a wrong value does.
        Lines expected = ExpectedSection();
        const Lines records = ExpectedRecords(RecordOffsets(bytes));
        expected.insert(expected.end(), records.begin(), records.end());
        EXPECT_EQ(doc.host.log, expected);
    }
}

// The table holds untyped entries. The type named by the caller must be the real type of that
// entry, because calling through any other function type is undefined.
template <typename Routine>
Routine Entry(const std::array<FylRoutine, 22>& table, int entry) {
    return reinterpret_cast<Routine>(table[static_cast<size_t>(entry)]);
}

TEST(EndToEnd, WholeDatabaseThroughTheRoutineTable) {
    std::array<FylRoutine, 22> table{};
    FylGetRtns(table.data(), static_cast<uint16_t>(table.size()));
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        const std::vector<uint8_t> bytes = MixedDatabase(layout);
        // The same bytes are read once through the exported names, and that log serves as the
        // expected result for the table's routines.
        qatest::TestDocument reference(bytes);
        reference.Open();
        reference.Section();
        reference.Read();

        qatest::MemoryHostFile file(bytes);
        qatest::RecordingHost host;
        Proc* proc = Entry<FylAllocProcRoutine>(table, QAFILTER_RTN_ALLOC_PROC)();
        ASSERT_NE(proc, nullptr);
        InputBuffer* stream = nullptr;
        Entry<FylLocalUpRoutine>(table, QAFILTER_RTN_LOCAL_UP)(file.file(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        // The host's callbacks have to be in place before the first stream routine runs, as that
        // is how the output reaches the log.
        host.Install(proc, Entry<FylSetSoRtnRoutine>(table, QAFILTER_RTN_SET_SO_RTN),
                     Entry<FylSetUserRoutine>(table, QAFILTER_RTN_SET_USER));
        uint8_t fileInfo[32] = {};
        EXPECT_EQ(Entry<FylStreamOpenRoutine>(table, QAFILTER_RTN_STREAM_OPEN)(stream, 0, 0,
                                                                               fileInfo, proc),
                  0);
        EXPECT_EQ(Entry<FylStreamSectionRoutine>(table, QAFILTER_RTN_STREAM_SECTION)(stream, proc),
                  0);
        EXPECT_EQ(Entry<FylStreamReadRoutine>(table, QAFILTER_RTN_STREAM_READ)(stream, proc), 0);
        EXPECT_EQ(host.log, reference.host.log);

        const uint32_t first = RecordOffsets(bytes)[0];
        host.Clear();
        Entry<FylStreamReadRecordRoutine>(table, QAFILTER_RTN_STREAM_READ_RECORD)(stream, first,
                                                                                  proc);
        // Indexes 0 to 8 are the section's nine lines. The first record follows with six values
        // and its break, seven lines at 9 to 15, so the end iterator is 16.
        const Lines firstRecord(reference.host.log.begin() + 9, reference.host.log.begin() + 16);
        EXPECT_EQ(host.log, firstRecord);

        HostFile* unbound = nullptr;
        // Taking the stream down hands back the file it was bound to. This is done while the Proc
        // still exists; the Proc is freed last.
        Entry<FylLocalDownRoutine>(table, QAFILTER_RTN_LOCAL_DOWN)(stream, &unbound);
        EXPECT_EQ(unbound, file.file());
        Entry<FylFreeProcRoutine>(table, QAFILTER_RTN_FREE_PROC)(proc);
    }
}

// 250 fields in two groups of different kinds, so that a restored position
// that left the wrong group in the table shows.
std::vector<uint8_t> TwoGroupDatabase() {
    // The first 200 fields are whole text, reported with EmitValue, and the last 50 are plain
    // text, reported with EmitText. Fields read with the wrong group loaded would therefore
    // produce a different call.
    std::vector<Descriptor> fields(250, qabuild::WholeTextField());
    for (int i = 200; i < 250; ++i) fields[static_cast<size_t>(i)] = qabuild::TextField();
    std::vector<std::vector<std::string>> records;
    records.reserve(9);
    for (int r = 0; r < 9; ++r) {
        std::vector<std::string> values;
        values.reserve(250);
        // Field indexes stay below 1000, so no value occurs twice: record 3, field 210 is "3210".
        // A read that resumes at the wrong record or field cannot match by chance.
        for (int i = 0; i < 250; ++i) values.push_back(std::to_string(r * 1000 + i));
        records.push_back(values);
    }
    return Database(Layout::kOlder, fields, std::vector<std::string>(250, "f"), records);
}

std::vector<uint8_t> ManyRecords(Layout layout) {
    std::vector<std::vector<std::string>> records;
    records.reserve(20);
    for (int r = 0; r < 20; ++r) {
        // With r up to 19 the days run from 10 to 29 and the minutes likewise, so each date and
        // time is valid. A third of the notes are empty, to mix missing values into the pages.
        records.push_back({"name " + std::to_string(r), std::to_string(r * 1111) + ".5",
                           r % 3 == 0 ? "" : "note", std::to_string(r),
                           "1999/12/" + std::to_string(10 + r), "12:" + std::to_string(10 + r)});
    }
    if (layout == Layout::kOlder) return OlderInTwoNameBlocks(records);
    return Database(layout, MixedFields(), kNames, records);
}

// The log is cleared after the section, leaving only the calls made while reading, which is what
// the paged read collects too.
Lines StraightRead(const std::vector<uint8_t>& bytes) {
    qatest::TestDocument doc(bytes);
    doc.Open();
    doc.Section();
    doc.host.Clear();
    doc.Read();
    return doc.host.log;
}

// Reads `page` records at a time: the host saves the position at the page's
// last record break and stops; then other reads run, and the position is
// restored before the next page.
Lines PagedRead(const std::vector<uint8_t>& bytes, int page) {
    qatest::TestDocument doc(bytes);
    doc.Open();
    doc.Section();
    doc.host.Clear();
    const uint32_t firstRecord = doc.proc->readStartPos;

    std::array<uint8_t, 16> saved{};
    // Turned off during the reads in between, whose breaks must neither be counted nor overwrite
    // the saved position.
    bool paging = true;
    int breaks = 0;
    doc.host.on_break = [&](uint32_t code, uint32_t) {
        // The count is raised only for record breaks while paging, because the earlier conditions
        // end the evaluation first. It runs on across pages, so with pages of 7 the stops come at
        // records 7 and 14.
        if (!paging || code != QAFILTER_BREAK_RECORD || ++breaks % page != 0) return;
        // Tell stores the position in the Proc and FylGetData copies it out, so this order
        // matters. The answer goes to the front of the queue because it is meant for this very
        // break, where it stops the read.
        FylStreamTell(doc.stream, doc.proc);
        FylGetData(saved.data(), doc.proc);
        doc.host.record_answers.push_front(1);
    };
    // Every page ends at a later record break, so the pages run out.
    while (true) {
        doc.Read();
        // The section break is the last call of a complete read. If a page ends exactly at the
        // last record, one more round runs and adds only this break.
        if (doc.host.log.back() == "EmitBreak(2,0)") break;
        // Remembers how much of the log belongs to the pages, so that the output of the reads in
        // between can be cut off again.
        const size_t pages = doc.host.log.size();
        paging = false;
        // These reads move the input, the current block and the loaded field group away from where
        // the page stopped, so the restore has real work to do.
        doc.ReadRecordAt(firstRecord);
        doc.Read();
        paging = true;
        doc.host.log.resize(pages);
        // The saved bytes must be back in the Proc before the seek, which takes its target from
        // there.
        FylSetData(saved.data(), doc.proc);
        EXPECT_EQ(FylStreamSeek(doc.stream, doc.proc), 0);
    }
    return doc.host.log;
}

TEST(EndToEnd, PagesOfSavedPositionsMatchOneStraightRead) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } fixtures[] = {
        {"older layout", ManyRecords(Layout::kOlder)},
        {"newer layout", ManyRecords(Layout::kNewer)},
        {"250 fields", TwoGroupDatabase()},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const Lines straight = StraightRead(fixture.bytes);
        // Without this, a straight read and a paged read that both broke off early could still
        // agree.
        ASSERT_EQ(straight.back(), "EmitBreak(2,0)");
        // Twenty records in pages of 7 leave a last page of 6, and nine records in pages of 2
        // leave one, while pages of 1 stop at each record.
        for (int page : {1, 2, 7}) {
            SCOPED_TRACE(page);
            EXPECT_EQ(PagedRead(fixture.bytes, page), straight);
        }
    }
}

TEST(EndToEnd, EveryCutOpensDescribesAndReadsToTheSectionBreak) {
    for (Layout layout : {Layout::kOlder, Layout::kNewer}) {
        SCOPED_TRACE(LayoutName(layout));
        const std::vector<uint8_t> bytes = MixedDatabase(layout);
        // Starts one byte short of the preamble and ends with the uncut file, so the cuts fall
        // inside headers, names, descriptors, settings and record values in turn.
        for (size_t cut = qabuild::kPreambleSize - 1; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            qatest::TestDocument doc(std::vector<uint8_t>(bytes.data(), bytes.data() + cut));
            // The results of opening and describing are not checked, because many cuts make the
            // open fail. What has to hold for each cut is that the read afterwards returns 0 and
            // closes with the section break.
            doc.Open();
            doc.Section();
            doc.host.Clear();
            ASSERT_EQ(doc.Read(), 0);
            // Comes before the call to back(), which is undefined on an empty list.
            ASSERT_FALSE(doc.host.log.empty());
            EXPECT_EQ(doc.host.log.back(), "EmitBreak(2,0)");
        }
    }
}

// A database whose records are damaged as files come: a value that begins
// before its block, values that claim more bytes than their block (numbers
// past what rawValue holds, a whole text past outText's capacity), texts that
// run past the end of the file, and a chain that ends there.
std::vector<uint8_t> DamagedDatabase() {
    std::vector<Descriptor> fields = MixedFields();
    fields.push_back(qabuild::TextField());
    DatabaseBuilder builder;
    builder.AddVersion(4);
    builder.AddNewerNames({"Name", "Amount", "Note", "Price", "Date", "Time", "More"});
    builder.AddDescriptors(fields, 32);
    builder.AddSettings();
    const std::string pairs = "\xFF\xFF";  // a pair, shown as two blanks
    builder.AddRecord({"Ann\xFF" + std::string("b"), "1234567.5", "a" + pairs + "b", "1234.5",
                       "1998/02/05", "13:05", "z"});
    std::vector<uint8_t> before =
        DatabaseBuilder::RecordPayload({"second", "2", "x", "3", "1999/01/01", "9:00", "y"});
    before[1] = 0xF0;  // entry 0: -16, so the first value begins in the block's header
    before[2] = 0xFF;
    builder.AddBlock(0, 1, before);
    const std::vector<std::string> values = {
        std::string(140, 'n') + "\xFF", "12.5", std::string(20, 'w'), "1", "2", "3", "last\xFF"};
    const std::vector<int> claimed = {141, 150, 260, 120, 10, 300, 400};
    builder.AddBlock(0, 1, DatabaseBuilder::ClaimingRecordPayload(values, claimed));
    return builder.Take();
}

// The calls a host receives from every record, damaged ones included, are
// those that the filter sent before its record walk handed records over
// whole: the same texts, lengths and flags in the same order.
TEST(EndToEnd, DamagedRecordsSendTheCallsTheyAlwaysSent) {
    const std::vector<uint8_t> bytes = DamagedDatabase();
    qatest::TestDocument doc(bytes);
    ASSERT_EQ(doc.Open(), 0);
    doc.Section();
    doc.host.Clear();
    ASSERT_EQ(doc.Read(), 0);
    const std::vector<uint32_t> offsets = RecordOffsets(bytes);
    ASSERT_EQ(offsets.size(), 3u);
    std::string grouped = "$";  // 99 bytes past the end of the file, each shown as 0xFF
    for (int group = 0; group < 32; ++group) grouped += "\\xFF\\xFF\\xFF,";
    const std::string blanks(128, ' ');
    const Lines expected = {
        "EmitText(\"Ann  \",5,0)",
        "EmitValue(\"1,234,567.50\")",
        "EmitValue(\"a  b\")",
        "EmitValue(\"$1,234.50\")",
        "EmitValue(\"02/05/1998\")",
        "EmitValue(\"13:05\")",
        "EmitText(\"z\",1,0)",
        "EmitBreak(5," + std::to_string(offsets[0]) + ")",
        // From 16 bytes before the block's values on: the end of the record
        // before and the header, NULs included.
        "EmitText(\"3:05z\"!length,39,0)",
        "EmitValue(\"2.00\")",
        "EmitValue(\"x\")",
        "EmitValue(\"$3.00\")",
        "EmitValue(\"01/01/1999\")",
        "EmitValue(\"9:00\")",
        "EmitText(\"y\",1,0)",
        "EmitBreak(5," + std::to_string(offsets[1]) + ")",
        "EmitText(\"" + std::string(128, 'n') + "\",128,1)",
        "EmitTextMore(\"nnnnnnnnnnnn  \",14,0)",
        "EmitValue(\"12.5w\")",
        "EmitValue(\"" + std::string(250, ' ') + "\")",  // pairs past the end, cut at outText
        "EmitValue(\"" + grouped + "\\xFF\\xFF\\xFF.00\")",
        "EmitValue(\"\\xFF\\xFF\\xFF//\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\")",
        "EmitValue(\"0:\")",
        "EmitText(\"" + blanks + "\",128,1)",
        "EmitTextMore(\"" + blanks + "\",128,1)",
        "EmitTextMore(\"" + blanks + "\",128,1)",
        "EmitTextMore(\"" + std::string(16, ' ') + "\",16,0)",
        "EmitBreak(5," + std::to_string(offsets[2]) + ")",
        "EmitBreak(2,0)",
    };
    EXPECT_EQ(doc.host.log, expected);
}

}  // namespace
