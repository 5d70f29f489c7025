// reading_less_test.cpp -- chosen fields and records passed over, against full reads
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reader_support.h"

namespace {

using readertest::Cell;
using readertest::Handle;
using readertest::Row;

// One database held in memory. The name goes into the trace of a failing check, so the damaged
// variants carry the offset of their damage in it.
struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The samples and the sound fixtures, each also cut at a few places and with
// a few bytes of its records scribbled over: damage of every kind the
// reader finds in a file, inside the values made and those not made.
std::vector<Case> Cases() {
    std::vector<Case> sound;
    for (const readertest::Sample& sample : readertest::Samples()) {
        sound.push_back({sample.name, sample.bytes});
    }
    for (readertest::Fixture& fixture : readertest::SoundFixtures()) {
        sound.push_back({fixture.name, std::move(fixture.bytes)});
    }
    // The undamaged databases stay in the list next to their variants. The loop below walks sound
    // and not cases, because push_back may move the elements of the vector it appends to and would
    // leave the reference database dangling.
    std::vector<Case> cases = sound;
    for (const Case& database : sound) {
        const size_t size = database.bytes.size();
        for (const size_t tenths : {4, 6, 8, 9}) {
            const size_t cut = size * tenths / 10;
            const auto end = database.bytes.begin() + static_cast<std::ptrdiff_t>(cut);
            cases.push_back({database.name + " cut at " + std::to_string(cut),
                             {database.bytes.begin(), end}});
        }
        cases.push_back({database.name + " cut 3 bytes short",
                         {database.bytes.begin(), database.bytes.end() - 3}});
        // A file of 1000 bytes is overwritten at 600 to 605 and, in a second case, at 750 to 755.
        // Its length stays the same, unlike that of a cut file. The bound on size in the loop
        // keeps the writes inside a very short file.
        for (const size_t at : {size * 3 / 5, size * 3 / 4}) {
            Case scribbled{database.name + " scribbled at " + std::to_string(at), database.bytes};
            for (size_t i = at; i < at + 6 && i < size; ++i) scribbled.bytes[i] = 0xF0;
            cases.push_back(std::move(scribbled));
        }
    }
    return cases;
}

// The yardstick for the reads that do less. When the bytes do not open, the members keep their
// initial values and before is empty, so the tests check that the bytes open before they index it.
struct FullRead {
    std::vector<Row> rows;
    std::vector<qareader_position> before;  // the position before each record, and after the last
    int status = QAREADER_END;
    uint64_t chain_damage = 0;
};

FullRead ReadFully(const std::vector<uint8_t>& bytes) {
    FullRead read;
    Handle handle = readertest::OpenMemory(bytes);
    if (!handle) return read;
    for (;;) {
        qareader_position position{};
        EXPECT_EQ(qareader_tell(handle.get(), &position), QAREADER_OK);
        // Stored before each call of qareader_next, the one that ends the loop included. Three
        // records thus give four positions, and before[n] is the position once n records are
        // behind the reader.
        read.before.push_back(position);
        read.status = qareader_next(handle.get());
        if (read.status != QAREADER_OK) break;
        read.rows.push_back(readertest::CurrentRow(handle.get()));
    }
    read.chain_damage = qareader_damage_count(handle.get(), QAREADER_DAMAGE_CHAIN_PAST_END);
    return read;
}

bool SamePosition(const qareader_position& a, const qareader_position& b) {
    // Compares the two members one by one, as a memcmp of the whole struct would also compare any
    // padding.
    return a.record_index == b.record_index &&
           std::memcmp(a.filter_state, b.filter_state, sizeof a.filter_state) == 0;
}

// Choices by field count: none, the first, the last, every second, all.
std::vector<std::vector<unsigned char>> Choices(int fields) {
    // Five fields give 00000, 10000, 00001, 10101 and 11111. At least one field is needed, since
    // the first and last flags are set without a check; with a single field the last four choices
    // are the same.
    const auto count = static_cast<size_t>(fields);
    std::vector<std::vector<unsigned char>> choices;
    choices.emplace_back(count, 0);
    choices.emplace_back(count, 0);
    choices.back()[0] = 1;
    choices.emplace_back(count, 0);
    choices.back()[count - 1] = 1;
    choices.emplace_back(count, 0);
    for (size_t i = 0; i < count; i += 2) choices.back()[i] = 1;
    choices.emplace_back(count, 1);
    return choices;
}

std::string Named(const std::vector<unsigned char>& made) {
    // One digit a field, cut to 40 with dots behind so that a wide database does not flood the
    // trace.
    std::string name;
    for (const unsigned char m : made) name += m != 0 ? '1' : '0';
    return name.size() > 40 ? name.substr(0, 40) + "..." : name;
}

TEST(ReadingLess, ChosenFieldsGiveTheFullReadsValuesAndNullForTheOthers) {
    for (const Case& database : Cases()) {
        SCOPED_TRACE(database.name);
        const FullRead full = ReadFully(database.bytes);
        Handle probe = readertest::OpenMemory(database.bytes);
        if (!probe) continue;  // a cut before the fields: nothing to read
        const int fields = qareader_field_count(probe.get());
        for (const std::vector<unsigned char>& made : Choices(fields)) {
            SCOPED_TRACE(Named(made));
            Handle handle = readertest::OpenMemory(database.bytes);
            ASSERT_EQ(qareader_choose_fields(handle.get(), made.data(), fields), QAREADER_OK);
            int status;
            const std::vector<Row> rows = readertest::ReadToEnd(handle.get(), &status);
            // Damage inside a field that is not made must not change how the read ends or how many
            // records it gives.
            EXPECT_EQ(status, full.status);
            ASSERT_EQ(rows.size(), full.rows.size());
            for (size_t r = 0; r < rows.size(); ++r) {
                for (size_t k = 0; k < static_cast<size_t>(fields); ++k) {
                    // A default Cell stands for null. A field not made has to be null even where
                    // the full read found a value in it.
                    const Cell expected = made[k] != 0 ? full.rows[r][k] : Cell{};
                    EXPECT_EQ(rows[r][k], expected) << "record " << r + 1 << ", field " << k;
                }
            }
            EXPECT_EQ(qareader_damage_count(handle.get(), QAREADER_DAMAGE_CHAIN_PAST_END),
                      full.chain_damage);
            // Every field again: the full read's values from a rewind on.
            ASSERT_EQ(qareader_choose_fields(handle.get(), nullptr, 0), QAREADER_OK);
            // The handle stands at the end after ReadToEnd, so the new choice can only be seen by
            // going back to the first record.
            ASSERT_EQ(qareader_rewind(handle.get()), QAREADER_OK);
            EXPECT_EQ(readertest::ReadToEnd(handle.get()), full.rows);
        }
    }
}

TEST(ReadingLess, RecordsPassedOverLeaveTheFullReadsNumbersPositionsAndRecords) {
    for (const Case& database : Cases()) {
        SCOPED_TRACE(database.name);
        const FullRead full = ReadFully(database.bytes);
        if (!readertest::OpenMemory(database.bytes)) continue;
        const uint64_t records = full.rows.size();
        // Ten records are skipped by 0, 1, 2, 5, 9, 10 and 15. With no records the last but one
        // would be 0 - 1, which wraps to a huge unsigned number, hence the condition.
        for (const uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{2}, records / 2,
                                     records - (records > 0 ? 1 : 0), records, records + 5}) {
            SCOPED_TRACE("skip " + std::to_string(count));
            Handle handle = readertest::OpenMemory(database.bytes);
            // A start value that no skip here gives, so a call that leaves it unwritten is
            // noticed.
            uint64_t skipped = 99;
            const int status = qareader_skip(handle.get(), count, &skipped);
            const uint64_t reached = count < records ? count : records;
            EXPECT_EQ(skipped, reached);
            // Skipping exactly as many records as there are is still a success; the end is
            // reported once more are asked for. With 3 records, 3 gives QAREADER_OK and 8 gives
            // QAREADER_END with 3 skipped.
            EXPECT_EQ(status, count <= records ? QAREADER_OK : QAREADER_END);
            EXPECT_EQ(qareader_record_index(handle.get()), reached);
            // A skip leaves no current record, so field 0 has no value until the next
            // qareader_next.
            EXPECT_EQ(qareader_value_type(handle.get(), 0), QAREADER_TYPE_NULL);
            qareader_position position{};
            ASSERT_EQ(qareader_tell(handle.get(), &position), QAREADER_OK);
            // The filter state has to match as well as the index, so records passed over must move
            // the state on just as records read do.
            EXPECT_TRUE(SamePosition(position, full.before[reached]));
            int end;
            const std::vector<Row> rest = readertest::ReadToEnd(handle.get(), &end);
            EXPECT_EQ(end, full.status);
            EXPECT_EQ(rest, std::vector<Row>(full.rows.begin() + static_cast<long>(reached),
                                             full.rows.end()));
            // The count covers the skip and the read after it together, whichever of them came to
            // the end of the chain.
            EXPECT_EQ(qareader_damage_count(handle.get(), QAREADER_DAMAGE_CHAIN_PAST_END),
                      full.chain_damage);
            // Back to where the skip ended: the same records again.
            ASSERT_EQ(qareader_seek(handle.get(), &position), QAREADER_OK);
            EXPECT_EQ(readertest::ReadToEnd(handle.get()), rest);
        }
        // Reading and passing over in turns, with one field made.
        Handle handle = readertest::OpenMemory(database.bytes);
        const unsigned char first = 1;
        ASSERT_EQ(qareader_choose_fields(handle.get(), &first, 1), QAREADER_OK);
        // The last skip may pass over fewer than two, so the step is 1 + skipped and the status is
        // not looked at. Seven records are read at 0, 3 and 6; the skip after the last gives 0 and
        // at becomes 7.
        for (uint64_t at = 0; at < records;) {
            ASSERT_EQ(qareader_next(handle.get()), QAREADER_OK);
            EXPECT_EQ(readertest::CurrentRow(handle.get())[0], full.rows[at][0]) << at;
            EXPECT_EQ(qareader_record_index(handle.get()), at + 1);
            uint64_t skipped = 0;
            qareader_skip(handle.get(), 2, &skipped);
            at += 1 + skipped;
            EXPECT_EQ(qareader_record_index(handle.get()), at);
        }
    }
}

// Strict fails at the damage looked for: a full read at the first record
// that holds any; passing over every record, only at the chain's end.
TEST(ReadingLess, StrictMeetsOnlyTheDamageLookedFor) {
    for (const Case& database : Cases()) {
        SCOPED_TRACE(database.name);
        qareader_options strict;
        qareader_options_init(&strict);
        strict.strict = 1;
        Handle full = readertest::OpenMemory(database.bytes, &strict);
        if (!full) continue;
        const FullRead lenient = ReadFully(database.bytes);
        int full_status;
        readertest::ReadToEnd(full.get(), &full_status);
        Handle skipping = readertest::OpenMemory(database.bytes, &strict);
        uint64_t skipped = 0;
        // More than any file holds, so the skip runs on until the chain ends or fails.
        const int status = qareader_skip(skipping.get(), UINT64_MAX, &skipped);
        // Every record is passed over, the last one too when the chain ends past the file.
        EXPECT_EQ(skipped, lenient.rows.size());
        EXPECT_EQ(status, lenient.chain_damage > 0 ? QAREADER_ERROR_DAMAGED : QAREADER_END);
        // The second part is the damage the strict read itself met. The check goes one way: where
        // neither is found, nothing is said about full_status.
        if (lenient.chain_damage > 0 || readertest::TotalDamage(full.get()) > 0) {
            EXPECT_EQ(full_status, QAREADER_ERROR_DAMAGED);
        }
    }
}

TEST(ReadingLess, BadArgumentsAreRefused) {
    const readertest::Sample& sample = readertest::SampleNamed("orders");
    Handle handle = readertest::OpenMemory(sample.bytes);
    const unsigned char made = 1;
    EXPECT_EQ(qareader_choose_fields(nullptr, &made, 1), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_choose_fields(handle.get(), &made, -1), QAREADER_ERROR_ARGUMENT);
    // A refused call still has to set the count to 0, which the 7 makes visible.
    uint64_t skipped = 7;
    EXPECT_EQ(qareader_skip(nullptr, 1, &skipped), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(skipped, 0u);
    // The count is optional. The index of 1 after it also shows that the refused choice above left
    // the handle usable and at the start.
    EXPECT_EQ(qareader_skip(handle.get(), 1, nullptr), QAREADER_OK);
    EXPECT_EQ(qareader_record_index(handle.get()), 1u);
}

}  // namespace
