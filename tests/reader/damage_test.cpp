// damage_test.cpp -- damage reported, never on a sound file, and always when a cut lost something
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database_builder.h"
#include "fixtures.h"
#include "reader_support.h"

namespace {

using readertest::Handle;
using readertest::Row;

struct Named {
    std::string name;
    std::vector<uint8_t> bytes;
};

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
    if (end) builder.End();
    return builder.Take();
}

// The offset of the second record block: the third record's header less its size.
uint32_t SecondRecord(const std::vector<uint8_t>& bytes) {
    // Blocks from 3584: version, names, descriptors, settings, then the records.
    uint32_t header = qabuild::kPreambleSize;
    for (int block = 0; block < 5; ++block) {
        header += static_cast<uint32_t>(bytes[header + 4] | bytes[header + 5] << 8);
    }
    return header;
}

TEST(Damage, EachKindIsCountedWithItsFirstRecord) {
    const std::vector<uint8_t> sound = ThreeRecords();
    const uint32_t second = SecondRecord(sound);
    const uint32_t value = second + 11 + 1 + 2 * 3;  // the flag and three table entries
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

// Texts show nothing past the end of the file (the filter shows blanks
// there), and a record's texts keep QAREADER_RECORD_TEXT_LIMIT stored bytes
// at most together, whatever the record claims; the damage says so, and the
// records around are whole.
TEST(Damage, ATextKeepsWhatTheFileHoldsAndARecordWhatARecordCanHold) {
    using qabuild::DatabaseWriter;
    const std::string x(30000, 'x');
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
         RecordsAround(qabuild::TextField(), 10,
                       DatabaseWriter::ClaimingRecordPayload(
                           {x, "", "", "", "", "", "", "", "", ""}, {30000, -30000}),
                       false),
         {x, "", x, "", x, "", x, "", x.substr(0, QAREADER_RECORD_TEXT_LIMIT - 4 * x.size()), ""},
         QAREADER_DAMAGE_RECORD_TOO_LONG},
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
    ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
    EXPECT_EQ(qareader_next(database.get()), QAREADER_ERROR_DAMAGED);
    EXPECT_STREQ(qareader_error_message(database.get()),
                 "a value lies outside its record's block (record 2)");
    // The damaged record's values are there, as the filter read them.
    EXPECT_EQ(readertest::CurrentRow(database.get())[1].display, "2");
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
            if (rows != whole && readertest::TotalDamage(handle.get()) == 0 && ++unreported <= 5) {
                ADD_FAILURE() << "cut at " << cut << " of " << database.bytes.size()
                              << " lost data without damage";
            }
        }
    }
}

}  // namespace
