// Written databases read back through the filter: both layouts, names over
// several blocks, generated records, and the committed samples.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "database_builder.h"
#include "description.h"
#include "core/proc.h"
#include "encoder.h"
#include "test_document.h"
#include "write_database.h"

namespace {

using qabuild::DatabaseBuilder;
using qabuild::DatabaseWriter;

// Writes databases into memory, reads them back through the filter and compares what the filter
// sends. Bytes come from DatabaseBuilder, which holds the file and can place bytes in it, or from
// DatabaseWriter, which hands each piece to a callback; Written takes the second way, from a
// description text through WriteDatabase. A TestDocument is then opened, its Section call sends
// the fields and its Read call the records, in that order. The host logs each of these calls as a
// line of text, and the tests count or match those lines.
std::vector<uint8_t> Written(const std::string& text, uint64_t generated, uint64_t seed = 1) {
    std::string fault;
    auto encoder = std::make_unique<qagen::Encoder>();
    encoder->Open("CP437", &fault);
    qagen::Description description;
    std::vector<std::string> faults;
    EXPECT_TRUE(qagen::ParseDescription(text, "d", *encoder, &description, &faults));
    std::vector<uint8_t> bytes;
    DatabaseWriter writer(
        [&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); });
    qagen::WriteDatabase(description, generated, seed, *encoder, writer);
    return bytes;
}

int RecordBreaks(const qatest::RecordingHost& host) {
    int breaks = 0;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test, and
    // its bool adds 0 or 1. Breaks of another kind, such as the closing EmitBreak(2,0), are not
    // counted.
    for (const std::string& line : host.log) breaks += line.rfind("EmitBreak(5,", 0) == 0;
    return breaks;
}

std::vector<std::string> FieldNames(const qatest::RecordingHost& host) {
    std::vector<std::string> names;
    for (const FieldInfoRecord& field : host.fields) names.emplace_back(field.name);
    return names;
}

// Each comparison makes the same call on both objects, so their files grow in step and the
// returned values can be compared as well as the final bytes. A call made on only one of them
// would shift all that follows.
TEST(WrittenDatabase, WriterGivesTheBuildersBytes) {
    const std::vector<std::string> names = {"Name", "Street", "City", "Notes"};
    DatabaseBuilder builder;
    std::vector<uint8_t> streamed;
    DatabaseWriter writer([&](const uint8_t* data, size_t size) {
        streamed.insert(streamed.end(), data, data + size);
    });
    EXPECT_EQ(builder.AddVersion(3), writer.AddVersion(3));
    EXPECT_EQ(builder.AddOlderNameBlocks(names, 40), writer.AddOlderNameBlocks(names, 40));
    EXPECT_EQ(builder.AddNewerNames(names), writer.AddNewerNames(names));
    std::vector<qabuild::Descriptor> fields(4, qabuild::TextField());
    EXPECT_EQ(builder.AddDescriptors(fields, 30), writer.AddDescriptors(fields, 30));
    EXPECT_EQ(builder.AddSettings(), writer.AddSettings());
    EXPECT_EQ(builder.AddRecord({"a", "", "bc", "d"}, 1),
              writer.AddRecord({"a", "", "bc", "d"}, 1));
    // Both must be ended before the bytes are compared, so that both files have their closing
    // part.
    builder.End();
    writer.End();
    EXPECT_EQ(streamed, builder.bytes());
    EXPECT_EQ(writer.size(), builder.size());
}

TEST(WrittenDatabase, BuilderBlocksFollowPlacedBytes) {
    // Bytes placed past the end grow the file with zeros; the next block
    // starts behind them, and bytes placed inside the file overwrite.
    DatabaseBuilder builder;
    // The two bytes end at preamble + 4 and leave a gap of two zeros before them; the record is
    // then expected to start at preamble + 4.
    builder.Place(qabuild::kPreambleSize + 2, std::string("ab"));
    const uint32_t record = builder.AddRecord({"x"});
    // This lies inside the file, so it changes one byte and moves nothing: the record's offset
    // stays as returned.
    builder.Place(0, std::string("Q"));
    builder.End();
    EXPECT_EQ(record, qabuild::kPreambleSize + 4);
    std::vector<uint8_t> expected(qabuild::kPreambleSize + 4, 0);
    expected[0] = 'Q';
    expected[qabuild::kPreambleSize + 2] = 'a';
    expected[qabuild::kPreambleSize + 3] = 'b';
    // The eleven bytes before the payload. The payload of {"x"} is 6 bytes, so the block with its
    // header is 11 + 6 = 17, which stands in two places.
    const std::vector<uint8_t> header = {0, 0, 0, 0, 11 + 6, 0, 11 + 6, 0, 0, 0, 1};
    const std::vector<uint8_t> payload = DatabaseBuilder::RecordPayload({"x"});
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
    // The file closes with eleven zero bytes, as many as a header has.
    expected.insert(expected.end(), 11, 0);
    EXPECT_EQ(builder.bytes(), expected);
    EXPECT_EQ(builder.size(), expected.size());
}

TEST(WrittenDatabase, WriterStopsShortOfFourGibibytes) {
    uint64_t written = 0;
    // The callback only counts, so nearly four gibibytes are written without being held in memory.
    DatabaseWriter writer([&](const uint8_t*, size_t size) { written += size; });
    const std::vector<uint8_t> payload(qabuild::kMaxPayloadSize, 'x');
    // The loop has no end of its own; the exception from the block that no longer fits is the only
    // way out.
    EXPECT_THROW(for (;;) writer.AddBlock(0, 1, payload), std::length_error);
    // The writer must still be usable after it refused a block: End has to bring the file to a
    // close within the limit.
    writer.End();
    EXPECT_EQ(written, writer.size());
    EXPECT_LE(writer.size(), 0xFFFFFFFFu) << "every offset of the file fits 32 bits";
    // A full block takes 11 + 32756 = 32767 bytes, so one more would have passed the limit. This
    // catches a writer that gives up too early.
    EXPECT_GT(writer.size() + 32767, 0xFFFFFFFFu) << "the refused block was the first too many";
}

TEST(WrittenDatabase, OlderNamesOverSeveralBlocksAreAllDescribed) {
    // Blocks of 40 payload bytes hold one entry of 10 + name bytes each (with
    // the bytes that carry the scan over); the second field has no entry.
    const std::vector<std::string> names = {"First name", "Last name", "Company",
                                            "Street",     "City",      "Zip code"};
    DatabaseBuilder builder;
    builder.AddVersion(3);
    uint32_t first_names = builder.AddOlderNameBlocks(names, 40);
    // Seven fields for six names: the second is made unnamed, so the names after it must go to the
    // fields one place further on.
    std::vector<qabuild::Descriptor> fields(7, qabuild::TextField());
    fields[1] = qabuild::Unnamed(qabuild::TextField());
    uint32_t descriptors = builder.AddDescriptors(fields, 30);
    // A full name block is 11 + 40 bytes, and more than three of them must lie between the first
    // name block and the descriptors; otherwise the test would not cross blocks as it means to.
    ASSERT_GT(descriptors - first_names, 3u * (11 + 40)) << "the names take several blocks";
    builder.AddSettings();
    builder.AddRecord({"Ann", "x", "Lee", "Acme", "Main St", "Bern", "3000"});
    builder.End();

    qatest::TestDocument document(builder.Take());
    ASSERT_EQ(document.Open(), 0);
    document.Section();
    EXPECT_EQ(FieldNames(document.host),
              (std::vector<std::string>{"First name", "", "Last name", "Company", "Street", "City",
                                        "Zip code"}));
    // Section has logged the fields; clearing them leaves only the records' lines for the
    // comparison. The log would otherwise begin with field lines.
    document.host.Clear();
    document.Read();
    // The unnamed field's value "x" is sent like the others. The number in the record's break is
    // the offset of its block: from the descriptors' offset, 11 + 7 * 30 = 221 bytes of
    // descriptors and 11 + 52 = 63 bytes of settings come first, 284 in all.
    EXPECT_EQ(document.host.Joined(" "),
              "EmitText(\"Ann\",3,0) EmitText(\"x\",1,0) EmitText(\"Lee\",3,0) "
              "EmitText(\"Acme\",4,0) EmitText(\"Main St\",7,0) EmitText(\"Bern\",4,0) "
              "EmitText(\"3000\",4,0) EmitBreak(5," +
                  std::to_string(descriptors + 11 + 7 * 30 + 11 + 52) + ") EmitBreak(2,0)");
}

TEST(WrittenDatabase, GeneratedDatabasesReadBackInBothLayouts) {
    const std::string fields =
        "field \"Customer\" text\nfield Notes wholetext style=3\nfield Qty number decimals=0\n"
        "field Price money grouped\nfield Ordered date\nfield At time\nfield \"\" text unnamed\n"
        "record Ann Lee|A note|3|19.99|1998/02/05|13:05|hidden\n";
    for (const char* layout : {"older", "newer"}) {
        SCOPED_TRACE(layout);
        // The layout line is put in front of otherwise equal text, so both passes must show the
        // same names and the same record count.
        qatest::TestDocument document(
            Written(std::string("layout ") + layout + "\n" + fields, 300));
        ASSERT_EQ(document.Open(), 0);
        EXPECT_EQ(document.proc->newLayout, std::string(layout) == "newer" ? 1 : 0);
        document.Section();
        EXPECT_EQ(
            FieldNames(document.host),
            (std::vector<std::string>{"Customer", "Notes", "Qty", "Price", "Ordered", "At", ""}));
        document.host.Clear();
        document.Read();
        // The one record written in the description and the 300 generated ones make 301. The
        // described record comes first, as the log's first line shows.
        EXPECT_EQ(RecordBreaks(document.host), 301);
        EXPECT_EQ(document.host.log.back(), "EmitBreak(2,0)");
        EXPECT_EQ(document.host.log.front(), "EmitText(\"Ann Lee\",7,0)");
    }
}

std::vector<uint8_t> ReadSample(const std::string& name) {
    // Binary mode keeps the bytes as they are on every platform. A file that cannot be opened
    // gives an empty vector here, not an error.
    std::ifstream in(std::string(QAGEN_SAMPLES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(WrittenDatabase, SamplesShowWhatTheirDescriptionsSay) {
    struct Row {
        const char* sample;
        int newer_layout;
        size_t fields;
        int records;
        std::vector<std::string> shown;  // beginnings of lines the reading sends, among others
    };
    // The rows pick out forms that are easy to get wrong: noon is "12:00 N" and half past midnight
    // "12:30 am", an empty value is sent as null, and accented letters appear as their stored
    // bytes.
    const Row rows[] = {
        {"contacts.dtf",
         0,
         12,
         30,
         {"EmitFieldInfo(\"Zip code\",12,0,1)", "EmitText(\"Jos\\x82\",4,0)",
          "EmitText(\"N\\xA3\\xA4ez\",5,0)", "EmitValue(\"14.03.1951\")",
          "EmitFieldInfo(\"Customer since\",11,20,3)"}},
        {"orders.dtf",
         1,
         13,
         20,
         {"EmitValue(\"Feb 5, 1998\")", "EmitValue(\"9:15 am\")", "EmitValue(\"12:00 N\")",
          "EmitValue(\"12:30 am\")", "EmitValue(\"$1,249.00\")", "EmitValue(\"10.0\")",
          "EmitValue(\"38.5\")", "EmitValue(null)",
          "EmitText(\"Night order by fax.  Confirm the colour"}},
        {"events.dtf",
         0,
         12,
         12,
         {"EmitValue(\"14.03.98\")", "EmitValue(\"01.01.2000\")", "EmitValue(\"20.30\")",
          "EmitValue(\"0.00\")", "EmitValue(\"2.500 \\x9E\")", "EmitValue(\"1.100\")",
          "EmitValue(\"87,50\")", "EmitFieldInfo(\"\",12,20,1)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sample);
        qatest::TestDocument document(ReadSample(row.sample));
        ASSERT_EQ(document.Open(), 0);
        EXPECT_EQ(document.proc->newLayout, row.newer_layout);
        document.Section();
        EXPECT_EQ(document.host.fields.size(), row.fields);
        // The log is not cleared after Section, because `shown` mixes field lines with value
        // lines.
        document.Read();
        EXPECT_EQ(RecordBreaks(document.host), row.records);
        for (const std::string& shown : row.shown) {
            // Each text must begin some line of the log; the order of the lines is not checked.
            EXPECT_TRUE(
                std::any_of(document.host.log.begin(), document.host.log.end(),
                            [&](const std::string& line) { return line.rfind(shown, 0) == 0; }))
                << shown;
        }
        bool pieces = std::any_of(
            document.host.log.begin(), document.host.log.end(),
            [](const std::string& line) { return line.rfind("EmitTextMore(", 0) == 0; });
        // Checked both ways: only orders.dtf may have a text that is sent in more than one piece.
        EXPECT_EQ(pieces, std::string(row.sample) == "orders.dtf") << "notes over 128 bytes";
    }
}

}  // namespace
