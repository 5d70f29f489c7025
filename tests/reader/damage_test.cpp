// damage_test.cpp -- damage reported, never on a sound file, and always when a cut or a change lost
// something
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database_builder.h"
#include "fixtures.h"
#include "reader_support.h"

namespace {

using readertest::Handle;
using readertest::Row;

// These tests read sound databases and deliberately spoiled ones from memory and compare the
// damage the reader reports with what the bytes really lost. SoundDatabases joins the samples and
// the built fixtures into one list for the two tests that sweep over sound data. ThreeRecords
// builds a small database whose second record or end can be spoiled, and SecondRecord finds that
// record so that a cut can be placed to the byte. The bytes are kept in a variable that outlives
// the handle, because a handle opened from memory goes on using them.
struct Named {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The sample bytes are copied because Samples() hands out one shared list, while the fixtures are
// built anew for this call and can give theirs away by move.
std::vector<Named> SoundDatabases() {
    std::vector<Named> databases;
    for (const readertest::Sample& sample : readertest::Samples()) {
        databases.push_back({sample.name, sample.bytes});
    }
    for (readertest::Fixture& fixture : readertest::SoundFixtures()) {
        databases.push_back({fixture.name, std::move(fixture.bytes)});
    }
    return databases;
}

TEST(Damage, NoneOnASoundDatabaseEvenWhenStrict) {
    for (const Named& database : SoundDatabases()) {
        SCOPED_TRACE(database.name);
        qareader_options strict;
        qareader_options_init(&strict);
        strict.strict = 1;
        Handle handle = readertest::OpenMemory(database.bytes, &strict);
        ASSERT_TRUE(handle);
        int status;
        // An empty result would let the damage check below pass without a single record read.
        EXPECT_FALSE(readertest::ReadToEnd(handle.get(), &status).empty());
        EXPECT_EQ(status, QAREADER_END) << qareader_error_message(handle.get());
        EXPECT_EQ(readertest::TotalDamage(handle.get()), 0u);
    }
}

// Three records of two fields, the second record built by `second` (or the
// usual way when it is null), then the end of the chain unless `end` is false.
std::vector<uint8_t> ThreeRecords(
    const std::function<void(qabuild::DatabaseBuilder&)>& second = nullptr, bool end = true) {
    qabuild::DatabaseBuilder builder;
    builder.AddVersion(4);
    builder.AddNewerNames({"Name", "Amount"});
    builder.AddDescriptors(
        {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeNoDecimals)}, 32);
    builder.AddSettings();
    builder.AddRecord({"first", "1"});
    if (second) {
        second(builder);
    } else {
        builder.AddRecord({"second value", "2"});
    }
    builder.AddRecord({"third", "3"});
    // Without End() the last record's length leads to where no further block stands, which the
    // table below expects as damage first met at record 3.
    if (end) builder.End();
    return builder.Take();
}

// The offset of the second record block: the third record's header less its size.
uint32_t SecondRecord(const std::vector<uint8_t>& bytes) {
    // Blocks from 3584: version, names, descriptors, settings, then the records.
    uint32_t header = qabuild::kPreambleSize;
    // Bytes 4 and 5 of a block header hold the block's length, low byte first, so adding it leads
    // to the next header: 0x2C and 0x01 give 300. Five steps pass the version, names, descriptors,
    // settings and first record. The database must hold those five headers whole, as the lengths
    // are read without a bounds check.
    for (int block = 0; block < 5; ++block) {
        header += static_cast<uint32_t>(bytes[header + 4] | bytes[header + 5] << 8);
    }
    return header;
}

TEST(Damage, EachKindIsCountedWithItsFirstRecord) {
    const std::vector<uint8_t> sound = ThreeRecords();
    const uint32_t second = SecondRecord(sound);
    // The 11 is the block header, so the values begin 18 bytes into the block. "second value" and
    // "2" fill 13 bytes from there: value + 4 cuts after "seco", value + 13 cuts right behind
    // both, and second + 14 leaves just the first table entry.
    const uint32_t value = second + 11 + 1 + 2 * 3;  // the flag and three table entries
    // Slot 0 of both arrays stays 0, since damage kinds are numbered from 1. A cut inside the
    // second record counts under kinds 1 and 2, but a cut right after it under kind 2 alone.
    const struct {
        const char* damage;
        std::vector<uint8_t> bytes;
        uint64_t count[QAREADER_DAMAGE_KINDS + 1];
        uint64_t first[QAREADER_DAMAGE_KINDS + 1];
        size_t records;
    } rows[] = {
        {"cut inside the second record's first value",
         std::vector<uint8_t>(sound.begin(), sound.begin() + value + 4),
         {0, 1, 1, 0},
         {0, 2, 2, 0},
         2},
        {"cut inside the second record's value table",
         std::vector<uint8_t>(sound.begin(), sound.begin() + second + 14),
         {0, 1, 1, 0},
         {0, 2, 2, 0},
         2},
        {"cut right after the second record",
         std::vector<uint8_t>(sound.begin(), sound.begin() + value + 13),
         {0, 0, 1, 0},
         {0, 0, 2, 0},
         2},
        {"the last block's length points past the end",
         ThreeRecords(nullptr, false),
         {0, 0, 1, 0},
         {0, 0, 3, 0},
         3},
        {"the second record's used length leaves its values outside",
         ThreeRecords([](qabuild::DatabaseBuilder& builder) {
             qabuild::BlockOptions options;
             // The 18 bytes cover the header, the flag and the three table entries, so the table
             // is still inside the used part and both values lie just beyond it.
             options.used_length = 11 + 7;
             builder.AddRecord({"second value", "2"}, 0, options);
         }),
         {0, 0, 0, 1},
         {0, 0, 0, 2},
         3},
        {"the second record's first value begins before its block",
         ThreeRecords([](qabuild::DatabaseBuilder& builder) {
             std::vector<uint8_t> payload =
                 qabuild::DatabaseBuilder::RecordPayload({"second", "2"});
             // Byte 0 of the payload is the flag, so entry 0 sits in bytes 1 and 2, low byte
             // first: 0xF0 and 0xFF make 0xFFF0.
             payload[1] = 0xF0;  // entry 0: -16 as a signed offset
             payload[2] = 0xFF;
             builder.AddBlock(1, 1, payload);
         }),
         {0, 0, 0, 1},
         {0, 0, 0, 2},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.damage);
        Handle database = readertest::OpenMemory(row.bytes);
        ASSERT_TRUE(database);
        int status;
        // A damaged record is still handed out and counts as a row, and without the strict option
        // the reading goes on to a normal end.
        EXPECT_EQ(readertest::ReadToEnd(database.get(), &status).size(), row.records);
        EXPECT_EQ(status, QAREADER_END);
        for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
            EXPECT_EQ(qareader_damage_count(database.get(), kind), row.count[kind]) << kind;
            EXPECT_EQ(qareader_damage_first_record(database.get(), kind), row.first[kind]) << kind;
        }
        // Read again: each record counted once.
        ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
        readertest::ReadToEnd(database.get());
        for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
            EXPECT_EQ(qareader_damage_count(database.get(), kind), row.count[kind]) << kind;
        }
    }
}

// A record of `fields` fields of `field`, then one that `damaged` builds and,
// unless the damaged one is last, a sound record of "a", "b", ...
std::vector<uint8_t> RecordsAround(const qabuild::Descriptor& field, int fields,
                                   const std::vector<uint8_t>& damaged, bool damaged_last) {
    qabuild::DatabaseBuilder builder;
    builder.AddVersion(4);
    std::vector<std::string> names;
    std::vector<std::string> sound;
    for (int i = 0; i < fields; ++i) {
        names.push_back("F" + std::to_string(i));
        sound.push_back(std::string(1, static_cast<char>('a' + i)));
    }
    builder.AddNewerNames(names);
    builder.AddDescriptors(std::vector<qabuild::Descriptor>(static_cast<size_t>(fields), field),
                           32);
    builder.AddSettings();
    builder.AddRecord(sound);
    builder.AddBlock(0, 1, damaged);
    if (!damaged_last) {
        builder.AddRecord(sound);
        builder.End();
    }
    return builder.Take();
}

// Ten texts, every second one `text` and the others empty, as a record whose
// texts keep at most `room` bytes together shows them.
std::vector<std::string> EverySecondCut(const std::string& text, size_t room) {
    std::vector<std::string> displays;
    for (int i = 0; i < 10; ++i) {
        const size_t kept = i % 2 != 0 ? 0 : std::min(room, text.size());
        displays.push_back(text.substr(0, kept));
        room -= kept;
    }
    return displays;
}

// Texts show nothing past the end of the file (the filter shows blanks
// there), and a record's texts keep at most twice their block's bytes
// together (and never more than QAREADER_RECORD_TEXT_LIMIT), whatever the
// record claims; the damage says so, and the records around are whole.
TEST(Damage, ATextKeepsWhatTheFileHoldsAndARecordWhatARecordCanHold) {
    using qabuild::DatabaseWriter;
    const std::string x(30000, 'x');
    const std::vector<uint8_t> over_the_same = DatabaseWriter::ClaimingRecordPayload(
        {x, "", "", "", "", "", "", "", "", ""}, {30000, -30000});
    const size_t block = 11 + over_the_same.size();
    const struct {
        const char* damage;
        std::vector<uint8_t> bytes;
        std::vector<std::string> displays;  // of the damaged record
        int kind;
    } rows[] = {
        {"the last text claims 32,767 bytes, the file ends 4 bytes into it",
         RecordsAround(qabuild::TextField(), 1,
                       DatabaseWriter::ClaimingRecordPayload({"tail"}, {32767}), true),
         {"tail"},
         QAREADER_DAMAGE_FILE_ENDS_IN_RECORD},
        {"a whole text that runs past the end",
         RecordsAround(qabuild::WholeTextField(), 1,
                       DatabaseWriter::ClaimingRecordPayload({"tail"}, {200}), true),
         {"tail"},
         QAREADER_DAMAGE_FILE_ENDS_IN_RECORD},
        {"ten texts, every second one over the same 30,000 bytes",
         RecordsAround(qabuild::TextField(), 10, over_the_same, false),
         EverySecondCut(x, 2 * block), QAREADER_DAMAGE_RECORD_TOO_LONG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.damage);
        Handle database = readertest::OpenMemory(row.bytes);
        ASSERT_TRUE(database);
        const std::vector<Row> records = readertest::ReadToEnd(database.get());
        ASSERT_GE(records.size(), 2u);
        ASSERT_EQ(records[1].size(), row.displays.size());
        for (size_t i = 0; i < row.displays.size(); ++i) {
            EXPECT_EQ(records[1][i].display, row.displays[i]) << "field " << i;
            EXPECT_EQ(records[1][i].typed, row.displays[i]) << "field " << i;
        }
        EXPECT_EQ(qareader_damage_count(database.get(), row.kind), 1u);
        EXPECT_EQ(qareader_damage_first_record(database.get(), row.kind), 2u);
        // The sound records, before and (where there is one) after.
        for (size_t sound = 0; sound < records.size(); sound += 2) {
            for (size_t i = 0; i < records[sound].size(); ++i) {
                EXPECT_EQ(records[sound][i].display, std::string(1, static_cast<char>('a' + i)));
            }
        }
    }
}

// The display texts of every record, in order.
std::vector<std::vector<std::string>> Displays(const std::vector<Row>& records) {
    std::vector<std::vector<std::string>> displays;
    for (const Row& row : records) {
        displays.emplace_back();
        for (const readertest::Cell& cell : row) {
            displays.back().push_back(cell.display.value_or(""));
        }
    }
    return displays;
}

// A record block owns the bytes from its header up to the next one: a block
// too short for its value offset table is no record (passed over when reading
// and when skipping alike, the records after it numbered on without it), and
// a text keeps only the bytes of its own block, so records whose values run
// on into the blocks after them no longer show those bytes again.
TEST(Damage, ARecordBlockOwnsTheBytesUpToTheNextOne) {
    using qabuild::DatabaseWriter;
    using Displayed = std::vector<std::vector<std::string>>;
    const std::vector<uint8_t> table_too_short = DatabaseWriter::RecordPayload({""});
    // Five records of one text, each claiming 1,000 bytes: all but the last
    // run on into the records after them.
    qabuild::DatabaseBuilder run_on;
    run_on.AddVersion(4);
    run_on.AddNewerNames({"Name"});
    run_on.AddDescriptors({qabuild::TextField()}, 32);
    run_on.AddSettings();
    for (int i = 1; i <= 5; ++i) {
        run_on.AddBlock(0, 1,
                        DatabaseWriter::ClaimingRecordPayload({"r" + std::to_string(i)}, {1000}));
    }
    run_on.End();
    const struct {
        const char* damage;
        std::vector<uint8_t> bytes;
        Displayed records;
        int kind;
        uint64_t count;
        uint64_t first;
    } rows[] = {
        {"a block too short for its value table between sound records",
         ThreeRecords(
             [&](qabuild::DatabaseBuilder& builder) { builder.AddBlock(0, 1, table_too_short); }),
         {{"first", "1"}, {"third", "3"}},
         QAREADER_DAMAGE_BLOCK_TOO_SHORT,
         1,
         2},
        {"two such blocks, the last before the chain's end",
         ThreeRecords([&](qabuild::DatabaseBuilder& builder) {
             builder.AddBlock(0, 1, table_too_short);
             builder.AddRecord({"third", "3"});
             builder.AddBlock(0, 1, table_too_short);
         }),
         {{"first", "1"}, {"third", "3"}, {"third", "3"}},
         QAREADER_DAMAGE_BLOCK_TOO_SHORT,
         2,
         2},
        {"a text that runs past its block into the next record",
         RecordsAround(qabuild::TextField(), 1,
                       DatabaseWriter::ClaimingRecordPayload({"tail"}, {200}), false),
         {{"a"}, {"tail"}, {"a"}},
         QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK,
         1,
         2},
        {"a text that begins in the next record, after one that runs into it",
         RecordsAround(qabuild::TextField(), 2,
                       DatabaseWriter::ClaimingRecordPayload({"mine", "x"}, {30, 4}), false),
         {{"a", "b"}, {"minex", ""}, {"a", "b"}},
         QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK,
         1,
         2},
        {"records that each run on into the ones after them",
         run_on.Take(),
         {{"r1"}, {"r2"}, {"r3"}, {"r4"}, {"r5"}},
         QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK,
         5,
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.damage);
        Handle database = readertest::OpenMemory(row.bytes);
        ASSERT_TRUE(database);
        int status;
        const std::vector<Row> records = readertest::ReadToEnd(database.get(), &status);
        EXPECT_EQ(status, QAREADER_END);
        EXPECT_EQ(Displays(records), row.records);
        EXPECT_EQ(qareader_record_index(database.get()), row.records.size());
        EXPECT_EQ(qareader_damage_count(database.get(), row.kind), row.count);
        EXPECT_EQ(qareader_damage_first_record(database.get(), row.kind), row.first);
        // Read again: each block counted once.
        ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
        EXPECT_EQ(Displays(readertest::ReadToEnd(database.get())), row.records);
        EXPECT_EQ(qareader_damage_count(database.get(), row.kind), row.count);

        // Skipping passes over the same records: after k, the rest follow,
        // numbered on from k, and a skip past the end passes all of them.
        for (size_t k = 0; k <= row.records.size(); ++k) {
            SCOPED_TRACE("skip " + std::to_string(k));
            ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
            uint64_t skipped = 0;
            EXPECT_EQ(qareader_skip(database.get(), k, &skipped), QAREADER_OK);
            EXPECT_EQ(skipped, k);
            EXPECT_EQ(qareader_record_index(database.get()), k);
            const Displayed rest(row.records.begin() + static_cast<std::ptrdiff_t>(k),
                                 row.records.end());
            EXPECT_EQ(Displays(readertest::ReadToEnd(database.get())), rest);
        }
        ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
        uint64_t skipped = 0;
        EXPECT_EQ(qareader_skip(database.get(), 100, &skipped), QAREADER_END);
        EXPECT_EQ(skipped, row.records.size());

        // Strict reading stops at the damage.
        qareader_options strict;
        qareader_options_init(&strict);
        strict.strict = 1;
        Handle strictly = readertest::OpenMemory(row.bytes, &strict);
        ASSERT_TRUE(strictly);
        readertest::ReadToEnd(strictly.get(), &status);
        EXPECT_EQ(status, QAREADER_ERROR_DAMAGED);
    }
}

TEST(Damage, StrictEndsReadingAtTheFirstDamagedRecord) {
    const std::vector<uint8_t> damaged = ThreeRecords([](qabuild::DatabaseBuilder& builder) {
        qabuild::BlockOptions options;
        options.used_length = 11 + 7;
        builder.AddRecord({"second value", "2"}, 0, options);
    });
    qareader_options strict;
    qareader_options_init(&strict);
    strict.strict = 1;
    Handle database = readertest::OpenMemory(damaged, &strict);
    ASSERT_TRUE(database);
    // The first record is sound, so strict reading must let it through before it stops at the
    // second.
    ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
    EXPECT_EQ(qareader_next(database.get()), QAREADER_ERROR_DAMAGED);
    EXPECT_STREQ(qareader_error_message(database.get()),
                 "a value lies outside its record's block (record 2)");
    // The damaged record's values are there, as the filter read them.
    EXPECT_EQ(readertest::CurrentRow(database.get())[1].display, "2");
    // The error stays: another call does not step over the damaged record to the third. A rewind
    // clears it, and the sound first record can be read again.
    EXPECT_EQ(qareader_next(database.get()), QAREADER_ERROR_DAMAGED);
    ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
    EXPECT_EQ(qareader_next(database.get()), QAREADER_OK);
}

// Every cut of every sound database: the reader keeps its promises, and
// when the cut lost a value or a record, damage is reported (or the file is
// not a database any more).
TEST(Damage, ACutThatLosesSomethingIsReported) {
    for (const Named& database : SoundDatabases()) {
        SCOPED_TRACE(database.name);
        Handle whole_handle = readertest::OpenMemory(database.bytes);
        ASSERT_TRUE(whole_handle);
        const std::vector<Row> whole = readertest::ReadToEnd(whole_handle.get());
        int unreported = 0;
        // Every byte of the samples; the wide fixtures, of hundreds of fields,
        // at every seventh.
        const size_t step = database.name.rfind("wide_", 0) == 0 ? 7 : 1;
        // The cuts begin at 1 because zero bytes are refused as an empty file, a status of its own
        // that the check below does not accept.
        for (size_t cut = 1; cut < database.bytes.size(); cut += step) {
            const std::vector<uint8_t> bytes(database.bytes.begin(),
                                             database.bytes.begin() + static_cast<long>(cut));
            int status;
            Handle handle = readertest::OpenMemory(bytes, nullptr, &status);
            if (!handle) {
                EXPECT_EQ(status, QAREADER_ERROR_NOT_A_DATABASE) << "cut at " << cut;
                continue;
            }
            int end;
            const std::vector<Row> rows = readertest::ReadToEnd(handle.get(), &end);
            EXPECT_EQ(end, QAREADER_END) << "cut at " << cut;
            // The order of the conditions matters: the counter rises just for cuts that lost data
            // silently, and the first five of each database are printed. Damage reported although
            // the rows are equal is accepted, as a cut can take the end of the chain without
            // taking a value.
            if (rows != whole && readertest::TotalDamage(handle.get()) == 0 && ++unreported <= 5) {
                ADD_FAILURE() << "cut at " << cut << " of " << database.bytes.size()
                              << " lost data without damage";
            }
        }
    }
}

// ---- A file that ends early or changes while it is read ---------------------

// Records of about 120 bytes, `count` of them: far more than the reader
// reads ahead at once, so that reading goes on long after the open.
std::vector<uint8_t> ManyRecords(int count) {
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeNoDecimals)};
    contents.names = {"Text", "Number"};
    for (int i = 0; i < count; ++i) {
        contents.records.push_back({std::string(100, 'r'), std::to_string(i)});
    }
    return qabuild::BuildDatabase(contents);
}

qareader_options Strict(bool strict) {
    qareader_options options;
    qareader_options_init(&options);
    options.strict = strict ? 1 : 0;
    return options;
}

std::string ChangedText(const std::string& how) {
    return std::string(qareader_damage_text(QAREADER_DAMAGE_FILE_CHANGED)) + ": " + how;
}

// The offset of the first record block, behind the version, names,
// descriptor and settings blocks.
uint64_t FirstRecord(const std::vector<uint8_t>& bytes) {
    uint64_t header = qabuild::kPreambleSize;
    for (int block = 0; block < 4; ++block) header += bytes[header + 4] | bytes[header + 5] << 8;
    return header;
}

// Reads to the end, as a host does, and checks what a changed file must
// give: the change counted once, in `words` (unless empty), for a record
// (also when read again); the records before it as the whole file's; and
// with `strict` the failure at that record.  Returns the record's number.
uint64_t CheckChangeReported(qareader_database* database, bool strict,
                             const std::vector<Row>& whole, const std::string& words) {
    // The records read before, and the rest.
    std::vector<Row> rows(whole.begin(),
                          whole.begin() + static_cast<long>(qareader_record_index(database)));
    int status;
    for (Row& row : readertest::ReadToEnd(database, &status)) rows.push_back(std::move(row));
    const uint64_t first = qareader_damage_first_record(database, QAREADER_DAMAGE_FILE_CHANGED);
    EXPECT_EQ(qareader_damage_count(database, QAREADER_DAMAGE_FILE_CHANGED), 1u);
    const std::string message = qareader_damage_message(database, QAREADER_DAMAGE_FILE_CHANGED);
    if (!words.empty()) {
        EXPECT_EQ(message, words);
    }
    if (first < 1 || first > whole.size() || rows.size() > whole.size()) {
        ADD_FAILURE() << "record " << first << ", " << rows.size() << " records read";
        return first;
    }
    const auto sound = static_cast<long>(std::min<uint64_t>(first - 1, rows.size()));
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + sound, whole.begin()));
    if (strict) {
        EXPECT_EQ(status, QAREADER_ERROR_DAMAGED);
        EXPECT_EQ(rows.size(), first - 1);
        EXPECT_EQ(qareader_error_message(database),
                  message + " (record " + std::to_string(first) + ")");
    } else {
        EXPECT_EQ(status, QAREADER_END);
        EXPECT_GE(rows.size(), first);
    }
    EXPECT_EQ(qareader_rewind(database), QAREADER_OK);
    readertest::ReadToEnd(database);
    EXPECT_EQ(qareader_damage_count(database, QAREADER_DAMAGE_FILE_CHANGED), 1u);
    EXPECT_EQ(qareader_damage_first_record(database, QAREADER_DAMAGE_FILE_CHANGED), first);
    return first;
}

std::string EndedAt(uint64_t at, uint64_t size) {
    return ChangedText("reading found its end at byte " + std::to_string(at) + " of the " +
                       std::to_string(size) + " it had when opened");
}

// The caller's routines over a buffer that give nothing from `end` on,
// though the size they report is the whole buffer's.
struct EndingIo {
    const std::vector<uint8_t>* bytes;
    uint64_t end;
    uint64_t position = 0;

    static int Read(void* context, void* buffer, size_t size, size_t* count) {
        auto* self = static_cast<EndingIo*>(context);
        const uint64_t left = self->position < self->end ? self->end - self->position : 0;
        *count = size < left ? size : static_cast<size_t>(left);
        std::memcpy(buffer, self->bytes->data() + self->position, *count);
        self->position += *count;
        return 0;
    }
    static int Seek(void* context, uint64_t offset) {
        static_cast<EndingIo*>(context)->position = offset;
        return 0;
    }
    qareader_io Routines() { return {this, &EndingIo::Read, &EndingIo::Seek, bytes->size()}; }
};

TEST(Damage, ReadsOfTheCallersRoutinesThatEndBeforeTheirSizeAreDamage) {
    const std::vector<uint8_t> bytes = ManyRecords(4000);
    const uint64_t size = bytes.size();
    ASSERT_GT(size, 6u * 65536);  // several of the chunks read ahead
    Handle whole_handle = readertest::OpenMemory(bytes);
    const std::vector<Row> whole = readertest::ReadToEnd(whole_handle.get());
    ASSERT_EQ(whole.size(), 4000u);
    // Found in the record whose reading asked for the missing bytes: the
    // filter reads 2048 bytes at a time, some 16 records.
    const struct {
        const char* where;
        uint64_t end;
        uint64_t first_record, last_record;  // where it is found
    } rows[] = {
        {"in the second chunk", 65536 + 100, 2, 3999},
        {"at a chunk's end", uint64_t{3} * 65536, 2, 3999},
        {"in the middle", size / 2, 1900, 2100},
        {"a byte before the end", size - 1, 3980, 4000},
    };
    for (const auto& row : rows) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(row.where) + (strict ? ", strict" : ""));
            EndingIo io{&bytes, row.end};
            const qareader_io routines = io.Routines();
            const qareader_options options = Strict(strict);
            qareader_database* database = nullptr;
            ASSERT_EQ(qareader_open_io(&routines, &options, &database, nullptr), QAREADER_OK);
            Handle handle(database);
            const uint64_t record =
                CheckChangeReported(database, strict, whole, EndedAt(row.end, size));
            EXPECT_GE(record, row.first_record);
            EXPECT_LE(record, row.last_record);
        }
    }

    // Reads that end while the database is opened (in its descriptors, or
    // in the first record, which the open looks at): no description of it.
    qareader_io routines;
    qareader_database* database = nullptr;
    const struct {
        uint64_t end;
        uint64_t found;  // where reading finds it: the blocks begin at 3584
    } at_open[] = {{3000, qabuild::kPreambleSize},
                   {FirstRecord(bytes) + 20, FirstRecord(bytes) + 20}};
    for (const auto& row : at_open) {
        SCOPED_TRACE(row.end);
        EndingIo early{&bytes, row.end};
        routines = early.Routines();
        qareader_error error;
        EXPECT_EQ(qareader_open_io(&routines, nullptr, &database, &error), QAREADER_ERROR_IO);
        EXPECT_EQ(database, nullptr);
        EXPECT_EQ(error.message, EndedAt(row.found, size));
    }

    // Reads that end at the size: sound.
    EndingIo sound{&bytes, size};
    routines = sound.Routines();
    const qareader_options strict = Strict(true);
    ASSERT_EQ(qareader_open_io(&routines, &strict, &database, nullptr), QAREADER_OK);
    Handle handle(database);
    int status;
    EXPECT_EQ(readertest::ReadToEnd(database, &status).size(), whole.size());
    EXPECT_EQ(status, QAREADER_END);
    EXPECT_EQ(readertest::TotalDamage(database), 0u);
}

// A file on disk cut, grown or written to after ten records were read.
TEST(Damage, AFileCutOrChangedWhileItIsReadIsDamage) {
    const std::vector<uint8_t> bytes = ManyRecords(8000);
    const auto size = static_cast<off_t>(bytes.size());
    ASSERT_GT(bytes.size(), 3u * 256 * 1024);  // several of the chunks read ahead
    Handle whole_handle = readertest::OpenMemory(bytes);
    const std::vector<Row> whole = readertest::ReadToEnd(whole_handle.get());
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("damage_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string path = (directory / "changing.dtf").string();

    const auto cut = [&path](off_t to) {
        return [&path, to] { EXPECT_EQ(truncate(path.c_str(), to), 0); };
    };
    // Its time of change a second later, as after a write in that second.
    const auto written_to = [&path] {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        times[1].tv_sec += 1;
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const struct {
        const char* change;
        std::function<void()> make;
        off_t cut;  // for a cut, the size it leaves; else -1
        std::string words;
    } rows[] = {
        {"cut to half", cut(size / 2), size / 2, ""},
        {"cut to nothing", cut(0), 0, ""},
        {"cut by its last byte", cut(size - 1), size - 1, ""},
        {"grown by a byte", cut(size + 1), -1,
         ChangedText("it had " + std::to_string(size) + " bytes when opened and " +
                     std::to_string(size + 1) + " when reading ended")},
        {"written to, its size kept", written_to, -1,
         ChangedText("it was written to after it was opened")},
    };
    for (const auto& row : rows) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(row.change) + (strict ? ", strict" : ""));
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), size);
            }
            const qareader_options options = Strict(strict);
            Handle handle = readertest::OpenPath(path, &options);
            ASSERT_TRUE(handle);
            for (int i = 0; i < 10; ++i) ASSERT_EQ(qareader_next(handle.get()), QAREADER_OK);
            row.make();
            if (row.cut < 0) {
                // Every record is read as it was; the change is found at the end.
                EXPECT_EQ(CheckChangeReported(handle.get(), strict, whole, row.words),
                          whole.size());
                continue;
            }
            // Reading finds the end where what it read ahead before the cut ends.
            CheckChangeReported(handle.get(), strict, whole, "");
            const std::string message =
                qareader_damage_message(handle.get(), QAREADER_DAMAGE_FILE_CHANGED);
            const std::string words = ChangedText("reading found its end at byte ");
            ASSERT_EQ(message.substr(0, words.size()), words);
            const uint64_t end = std::stoull(message.substr(words.size()));
            EXPECT_GE(end, static_cast<uint64_t>(row.cut));
            EXPECT_LT(end, bytes.size());
            EXPECT_EQ(message, EndedAt(end, bytes.size()));
        }
    }
    std::filesystem::remove_all(directory);
}

}  // namespace
