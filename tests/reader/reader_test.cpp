// reader_test.cpp -- the reader's C interface: opening, the description, values, positions
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "database_builder.h"
#include "fixtures.h"
#include "reader/code_pages.h"
#include "reader_support.h"

namespace {

using readertest::Cell;
using readertest::Handle;
using readertest::Row;

// The caller's routines over a buffer; reads fail from `fail_from` on.
struct MemoryIo {
    // Borrowed, not copied: the vector must outlive this object and the readers opened over it.
    // Its size is also the file size that Routines() reports.
    const std::vector<uint8_t>* bytes;
    // Seek sets it and Read moves it on by the bytes it delivered. It may lie past the end of the
    // buffer, which Read treats as nothing left.
    uint64_t position = 0;
    // Compared with the position at which a read starts, not with where it ends. With 100000 here,
    // a read of 65536 bytes that starts at 65536 still succeeds, and the next one, at 131072,
    // fails. The default leaves reads working.
    uint64_t fail_from = UINT64_MAX;
    // Counts calls, failed ones included, so that tests can bound how often the reader goes to its
    // source.
    int reads = 0;

    // Static, so that it fits a plain function pointer; the object comes back through `context`.
    // Success returns 0 with the delivered bytes in `count`, which may be fewer than asked for or
    // 0 at the end. Failure returns -5 and leaves `count` and the position as they were.
    static int Read(void* context, void* buffer, size_t size, size_t* count) {
        auto* self = static_cast<MemoryIo*>(context);
        ++self->reads;
        if (self->position >= self->fail_from) return -5;
        // The comparison comes before the subtraction because both numbers are unsigned: position
        // 12 in a buffer of 10 bytes would otherwise wrap to a huge remainder instead of 0.
        const uint64_t left =
            self->position < self->bytes->size() ? self->bytes->size() - self->position : 0;
        *count = size < left ? size : static_cast<size_t>(left);
        std::memcpy(buffer, self->bytes->data() + self->position, *count);
        self->position += *count;
        return 0;
    }
    // Accepts whatever offset it is given and reports success; an offset past the end shows up in
    // the next Read as 0 bytes.
    static int Seek(void* context, uint64_t offset) {
        static_cast<MemoryIo*>(context)->position = offset;
        return 0;
    }
    // The result carries `this` as its context, so the object must stay where it is for as long as
    // a reader uses the routines. Changes to its fields, such as `fail_from`, take effect on a
    // reader that is already open.
    qareader_io Routines() {
        return qareader_io{this, &MemoryIo::Read, &MemoryIo::Seek, bytes->size()};
    }
};

TEST(Reader, EverySampleReadsAlikeFromAPathMemoryAndTheCallersRoutines) {
    // Without this check, an empty list of samples would let the loop pass with nothing compared.
    ASSERT_GE(readertest::Samples().size(), 3u);
    for (const readertest::Sample& sample : readertest::Samples()) {
        SCOPED_TRACE(sample.name);
        Handle from_path = readertest::OpenPath(sample.path);
        ASSERT_TRUE(from_path);
        // The rows read from the path are the reference for the two other ways of opening.
        const std::vector<Row> rows = readertest::ReadToEnd(from_path.get());
        EXPECT_GT(rows.size(), 10u);
        // At the end the index equals the number of records read.
        EXPECT_EQ(qareader_record_index(from_path.get()), rows.size());
        EXPECT_STREQ(qareader_format_name(from_path.get()), "Q&A Database");
        EXPECT_STREQ(qareader_encoding(from_path.get()), "CP437");
        EXPECT_EQ(qareader_file_size(from_path.get()), sample.bytes.size());
        EXPECT_EQ(qareader_replaced_bytes(from_path.get()), 0u);
        EXPECT_EQ(qareader_next(from_path.get()), QAREADER_END);  // and stays at the end

        Handle from_memory = readertest::OpenMemory(sample.bytes);
        ASSERT_TRUE(from_memory);
        EXPECT_EQ(readertest::ReadToEnd(from_memory.get()), rows);

        // Just the buffer is given; the other members keep their defaults, so reading starts at 0
        // and does not fail.
        MemoryIo io{&sample.bytes};
        const qareader_io routines = io.Routines();
        qareader_database* database = nullptr;
        ASSERT_EQ(qareader_open_io(&routines, nullptr, &database, nullptr), QAREADER_OK);
        // The handle takes over the raw pointer and closes the database at the end of the loop
        // body, before `routines` and `io` go away, as they were declared earlier.
        Handle from_io(database);
        EXPECT_EQ(readertest::ReadToEnd(from_io.get()), rows);
        EXPECT_LE(io.reads, 4);  // read ahead in chunks, not per window
    }
}

TEST(Reader, DescribesTheDatabaseAndItsFields) {
    Handle orders = readertest::OpenPath(readertest::SampleNamed("orders").path);
    ASSERT_TRUE(orders);
    // The last two rows lie just outside the numbers of the settings. They check that an unknown
    // setting gives -1 instead of some other setting's value.
    const struct {
        int setting;
        int value;
    } settings[] = {
        {QAREADER_SETTING_LAYOUT, QAREADER_LAYOUT_NEWER},
        {QAREADER_SETTING_VERSION, 4},
        {QAREADER_SETTING_DATE_FORMAT, 1},
        {QAREADER_SETTING_TIME_FORMAT, 1},
        {QAREADER_SETTING_CURRENCY_CHAR, '$'},
        {QAREADER_SETTING_CURRENCY_PLACEMENT, 1},
        {QAREADER_SETTING_CURRENCY_BLANK, 0},
        {QAREADER_SETTING_DECIMAL_CONVENTION, 1},
        {QAREADER_SETTING_MONEY_DECIMALS, 2},
        {0, -1},
        {10, -1},
    };
    for (const auto& row : settings) {
        EXPECT_EQ(qareader_setting_value(orders.get(), row.setting), row.value) << row.setting;
    }
    EXPECT_STREQ(qareader_currency_symbol(orders.get()), "$");

    // The rows stand in the order of the fields in the database, so a row's place is also its
    // field index. "Weight kg" differs from the other numbers in having no fixed count of
    // decimals: its values show as many as they are stored with.
    const struct {
        const char* name;
        int kind;
        int style;
        int decimals;
        int grouping;
    } fields[] = {
        {"Order no", QAREADER_KIND_TEXT, 1, 0, 0},
        {"Order date", QAREADER_KIND_DATE, 1, 0, 0},
        {"Time", QAREADER_KIND_TIME, 1, 0, 0},
        {"Customer", QAREADER_KIND_TEXT, 1, 0, 0},
        {"Product", QAREADER_KIND_TEXT, 1, 0, 0},
        {"Quantity", QAREADER_KIND_NUMBER, 2, 0, 1},
        {"Unit price", QAREADER_KIND_MONEY, 2, 2, 1},
        {"Discount %", QAREADER_KIND_NUMBER, 2, 1, 0},
        {"Total", QAREADER_KIND_MONEY, 2, 2, 1},
        {"Weight kg", QAREADER_KIND_NUMBER, 2, QAREADER_DECIMALS_AS_STORED, 0},
        {"Ship by", QAREADER_KIND_DATE, 3, 0, 0},
        {"Status", QAREADER_KIND_TEXT, 2, 0, 0},
        {"Notes", QAREADER_KIND_TEXT, 1, 0, 0},
    };
    // A different count stops the test here, before the loop asks for fields that are not there.
    ASSERT_EQ(qareader_field_count(orders.get()), static_cast<int>(std::size(fields)));
    for (int i = 0; i < static_cast<int>(std::size(fields)); ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_STREQ(qareader_field_name(orders.get(), i), fields[i].name);
        EXPECT_STREQ(qareader_field_column_name(orders.get(), i), fields[i].name);
        EXPECT_EQ(qareader_field_kind(orders.get(), i), fields[i].kind);
        EXPECT_EQ(qareader_field_style(orders.get(), i), fields[i].style);
        EXPECT_EQ(qareader_field_decimals(orders.get(), i), fields[i].decimals);
        EXPECT_EQ(qareader_field_grouping(orders.get(), i), fields[i].grouping);
    }
    // The 13 fields have the indexes 0 to 12, so 13 is the first bad one. A function that returns
    // text reports it with null, one that returns a number with the argument error.
    EXPECT_EQ(qareader_field_name(orders.get(), 13), nullptr);
    EXPECT_EQ(qareader_field_kind(orders.get(), -1), QAREADER_ERROR_ARGUMENT);

    // The older layout: names in UTF-8, a field with no name, the settings it stores.
    Handle events = readertest::OpenPath(readertest::SampleNamed("events").path);
    ASSERT_TRUE(events);
    EXPECT_EQ(qareader_setting_value(events.get(), QAREADER_SETTING_LAYOUT), QAREADER_LAYOUT_OLDER);
    EXPECT_EQ(qareader_setting_value(events.get(), QAREADER_SETTING_DECIMAL_CONVENTION), 2);
    EXPECT_EQ(qareader_setting_value(events.get(), QAREADER_SETTING_CURRENCY_PLACEMENT), 2);
    // In CP437 this sign is a single byte, while the text expected here is UTF-8, so the
    // comparison also checks the conversion.
    EXPECT_STREQ(qareader_currency_symbol(events.get()), "₧");
    // A field without a name gives an empty text, not null, which is kept for a bad index. Its
    // column name is made from the position counted from 1, hence index 10 and "Field 11".
    EXPECT_STREQ(qareader_field_name(events.get(), 10), "");
    EXPECT_STREQ(qareader_field_column_name(events.get(), 10), "Field 11");
}

// A null argument leaves that text absent, while "" would set an empty one. The two compare as
// different cells, so expected rows must pass nullptr where the reader gives no text.
Cell Value(int type, const char* display, const char* typed, const char* stored,
           int reason = QAREADER_REASON_NONE) {
    Cell cell;
    cell.type = type;
    if (display != nullptr) cell.display = display;
    if (typed != nullptr) cell.typed = typed;
    if (stored != nullptr) cell.stored = stored;
    cell.reason = reason;
    return cell;
}

TEST(Reader, EachValueComesAsShownAndAsWhatItHolds) {
    Handle orders = readertest::OpenPath(readertest::SampleNamed("orders").path);
    ASSERT_TRUE(orders);
    ASSERT_EQ(qareader_next(orders.get()), QAREADER_OK);
    const Row row = readertest::CurrentRow(orders.get());
    constexpr int kText = QAREADER_TYPE_TEXT;
    constexpr int kDecimal = QAREADER_TYPE_DECIMAL;
    // Each cell lists the text as shown, the normalized value and the text in the database. The
    // order date is shown as "Feb 5, 1998", typed as 1998-02-05 and stored as 1998/02/05. Text
    // cells have no separate stored text, and the empty discount has no texts at all.
    const Row expected = {
        Value(kText, "A-1001", "A-1001", nullptr),
        Value(QAREADER_TYPE_DATE, "Feb 5, 1998", "1998-02-05", "1998/02/05"),
        Value(QAREADER_TYPE_TIME, "9:15 am", "09:15", "09:15"),
        Value(kText, "José Núñez", "José Núñez", nullptr),
        Value(kText, "Oak desk", "Oak desk", nullptr),
        Value(kDecimal, "2", "2", "2"),
        Value(kDecimal, "$349.00", "349.00", "349.00"),
        Value(QAREADER_TYPE_NULL, nullptr, nullptr, nullptr),
        Value(kDecimal, "$698.00", "698.00", "698.00"),
        Value(kDecimal, "38.5", "38.5", "38.5"),
        Value(QAREADER_TYPE_DATE, "Feb 12, 1998", "1998-02-12", "1998/02/12"),
        Value(kText, "Shipped", "Shipped", nullptr),
        Value(kText, "Deliver to the side door; the lift is out of order until March.",
              "Deliver to the side door; the lift is out of order until March.", nullptr),
    };
    EXPECT_EQ(row, expected);
    // The quantity "2" counts as an integer. The unit price "349.00" does not, although its
    // decimals are zero.
    EXPECT_EQ(qareader_value_is_integer(orders.get(), 5), 1);
    EXPECT_EQ(qareader_value_is_integer(orders.get(), 6), 0);
    EXPECT_EQ(qareader_value_type(orders.get(), 13), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_value_display(orders.get(), 13, nullptr), nullptr);
}

// Values that are not of their field's kind keep their display text and
// stored bytes, with the reason; each field counts them once per record.
TEST(Reader, ValuesThatDoNotParseAreKeptAsTextAndCounted) {
    std::vector<uint8_t> bytes;
    for (readertest::Fixture& fixture : readertest::SoundFixtures()) {
        // Moving out of the loop variable is fine because the list is a temporary that lives just
        // as long as the loop. If no fixture had this name, `bytes` would stay empty and the open
        // below would fail the test.
        if (fixture.name == "newer_settings") bytes = std::move(fixture.bytes);
    }
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const std::vector<Row> rows = readertest::ReadToEnd(database.get());
    ASSERT_EQ(rows.size(), 4u);
    constexpr int kKept = QAREADER_TYPE_KEPT_AS_TEXT;
    constexpr int kDecimal = QAREADER_TYPE_DECIMAL;
    // These settings show a comma as decimal mark and the currency sign after the amount. The
    // typed value does not follow the display: "-0,100" is padded to three decimals but typed as
    // -0.1, and the stored 1998/2/5 and 7:05 get their leading zeros as 1998-02-05 and 07:05.
    const Row first = {
        Value(QAREADER_TYPE_TEXT, "a", "a", nullptr),
        Value(kDecimal, "1234,5678", "1234.5678", "1234.5678"),
        Value(kDecimal, "1234567", "1234567", "1234567"),
        Value(kDecimal, "-0,100", "-0.1", "-0.1"),
        Value(kDecimal, "2500 ₧", "2500", "2500"),
        Value(QAREADER_TYPE_DATE, "5/2/98", "1998-02-05", "1998/2/5"),
        Value(QAREADER_TYPE_TIME, "7.05", "07:05", "7:05"),
    };
    EXPECT_EQ(rows[0], first);
    // The stored text decides, not the display. Stored numbers use a point, so "1,234" is refused
    // although it looks like a number with a decimal comma. " 12" fails on its leading space, a
    // year of two digits and minutes of one digit are refused too, and "-0" parses but loses its
    // sign.
    const Row third = {
        Value(QAREADER_TYPE_TEXT, "c", "c", nullptr),
        Value(kKept, "12a", nullptr, "12a", QAREADER_REASON_NOT_A_NUMBER),
        Value(kKept, "1,234", nullptr, "1,234", QAREADER_REASON_NOT_A_NUMBER),
        Value(kKept, " 12,000", nullptr, " 12", QAREADER_REASON_NOT_A_NUMBER),
        Value(kDecimal, "-0 ₧", "0", "-0"),
        Value(kKept, "5/2/98", nullptr, "98/02/05", QAREADER_REASON_BAD_YEAR),
        Value(kKept, "12.5", nullptr, "12:5", QAREADER_REASON_BAD_MINUTES),
    };
    EXPECT_EQ(rows[2], third);
    EXPECT_EQ(rows[1][5].reason, QAREADER_REASON_BAD_DAY);  // 1900 is no leap year
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(rows[3][i].type, i == 0 ? QAREADER_TYPE_TEXT : QAREADER_TYPE_NULL);

    // One count per field over all four records. Field 5, the date, has 2: the bad day in the
    // second record and the bad year in the third. Field 4 has 0 because "-0" was accepted as a
    // number.
    const uint64_t kept[] = {0, 1, 1, 1, 0, 2, 1};
    auto check_counts = [&] {
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(qareader_kept_as_text_count(database.get(), i), kept[i]) << i;
    };
    check_counts();
    // The second pass meets the same bad values again, so counting by reading instead of by record
    // would turn the 2 for the date field into 4.
    ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
    EXPECT_EQ(readertest::ReadToEnd(database.get()), rows);
    check_counts();  // read again, counted once
}

TEST(Reader, AValueFromAFieldOfAnotherKindIsNotTypedByIt) {
    // A record that shows only every second field sends fields 0, 2, 4 and 6
    // as values 0 to 3 (each read where the field before it begins): each goes
    // into its column as sent, and is typed only as what its column holds.
    std::vector<uint8_t> bytes;
    for (readertest::Fixture& fixture : readertest::SoundFixtures()) {
        if (fixture.name == "older_every_kind") bytes = std::move(fixture.bytes);
    }
    Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    const std::vector<Row> rows = readertest::ReadToEnd(database.get());
    ASSERT_EQ(rows.size(), 4u);
    constexpr int kOther = QAREADER_REASON_OTHER_FIELD;
    // Four values arrive for seven columns, so the last three are null. The values kept for this
    // reason come without a stored text, unlike those refused because they do not parse.
    const Row skipped = {
        Value(QAREADER_TYPE_TEXT, "skip", "skip", nullptr),
        Value(QAREADER_TYPE_TEXT, "r.00", "r.00", nullptr),  // a number in the whole text column
        Value(QAREADER_TYPE_KEPT_AS_TEXT, "March  , ule122", nullptr, nullptr, kOther),  // a date
        Value(QAREADER_TYPE_KEPT_AS_TEXT, "1", nullptr, nullptr, kOther),                // a text
        Value(QAREADER_TYPE_NULL, nullptr, nullptr, nullptr),
        Value(QAREADER_TYPE_NULL, nullptr, nullptr, nullptr),
        Value(QAREADER_TYPE_NULL, nullptr, nullptr, nullptr),
    };
    EXPECT_EQ(rows[2], skipped);
    // Each count is 1 over the whole database, so the other three records add none.
    EXPECT_EQ(qareader_kept_as_text_count(database.get(), 2), 1u);
    EXPECT_EQ(qareader_kept_as_text_count(database.get(), 3), 1u);
}

TEST(Reader, OneCallGivesTheValueOrTheWholeRecordAndDisplayOnlyLeavesTheTypedValuesOut) {
    std::vector<uint8_t> bytes;
    for (readertest::Fixture& fixture : readertest::SoundFixtures()) {
        if (fixture.name == "newer_settings") bytes = std::move(fixture.bytes);
    }
    // The same bytes are opened twice, with and without typed values, and both handles are then
    // read in step.
    qareader_options display_only;
    qareader_options_init(&display_only);
    display_only.display_only = 1;
    Handle typed = readertest::OpenMemory(bytes);
    Handle shown = readertest::OpenMemory(bytes, &display_only);
    ASSERT_TRUE(typed && shown);
    const int fields = qareader_field_count(typed.get());
    // Keeps absent and empty apart: null data gives no value, while a length of 0 with data gives
    // an empty string. It also keeps null from reaching the string constructor, which must not be
    // given it.
    auto text = [](const char* data, size_t length) {
        return data == nullptr ? std::optional<std::string>() : std::string(data, length);
    };
    // The whole record into more places than fields: the rest is not touched.
    std::vector<qareader_value_parts> record(static_cast<size_t>(fields) + 1);
    while (qareader_next(typed.get()) == QAREADER_OK) {
        ASSERT_EQ(qareader_next(shown.get()), QAREADER_OK);
        const Row row = readertest::CurrentRow(typed.get());
        // A marker in the one place beyond the fields. It must survive the call, and the call must
        // return the number of fields, not the larger room it was offered.
        record.back().type = -7;
        ASSERT_EQ(qareader_record_values(typed.get(), record.data(), fields + 1), fields);
        EXPECT_EQ(record.back().type, -7);
        for (int i = 0; i < fields; ++i) {
            SCOPED_TRACE(i);
            qareader_value_parts parts;
            // The same value is now known in three ways: from the row, from this call for one
            // value and from the whole record read above. They have to agree in type, reason and
            // texts.
            ASSERT_EQ(qareader_value(typed.get(), i, &parts), QAREADER_OK);
            EXPECT_EQ(parts.type, row[i].type);
            EXPECT_EQ(parts.reason, row[i].reason);
            EXPECT_EQ(text(parts.display, parts.display_length), row[i].display);
            EXPECT_EQ(text(parts.typed, parts.typed_length), row[i].typed);
            EXPECT_EQ(parts.integer, qareader_value_is_integer(typed.get(), i));
            const qareader_value_parts& whole = record[static_cast<size_t>(i)];
            EXPECT_EQ(whole.type, parts.type);
            EXPECT_EQ(whole.reason, parts.reason);
            EXPECT_EQ(whole.integer, parts.integer);
            EXPECT_EQ(text(whole.display, whole.display_length), row[i].display);
            EXPECT_EQ(text(whole.typed, whole.typed_length), row[i].typed);

            ASSERT_EQ(qareader_value(shown.get(), i, &parts), QAREADER_OK);
            EXPECT_EQ(text(parts.display, parts.display_length), row[i].display);
            // Without typed values, nulls and plain texts stay as they are and anything else
            // becomes kept text. That includes values the typed reading already kept: "12a"
            // changes its reason from NOT_A_NUMBER to NO_TYPE.
            const bool kept =
                row[i].type != QAREADER_TYPE_NULL && row[i].type != QAREADER_TYPE_TEXT;
            EXPECT_EQ(parts.type, kept ? QAREADER_TYPE_KEPT_AS_TEXT : row[i].type);
            if (kept) {
                EXPECT_EQ(parts.reason, QAREADER_REASON_NO_TYPE);
            }
        }
    }
    qareader_value_parts parts;
    EXPECT_EQ(qareader_value(typed.get(), fields, &parts), QAREADER_ERROR_ARGUMENT);
    // The struct was not initialized, so a null type shows that the failing call filled it in as
    // well.
    EXPECT_EQ(parts.type, QAREADER_TYPE_NULL);
    // With less room than fields, the call fills what fits and returns that number. Null is
    // accepted together with a room of 0, but is an argument error once the room is 1.
    EXPECT_EQ(qareader_record_values(typed.get(), record.data(), 1), 1);  // fewer than the fields
    EXPECT_EQ(qareader_record_values(typed.get(), nullptr, 0), 0);
    EXPECT_EQ(qareader_record_values(typed.get(), nullptr, 1), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_values(typed.get(), record.data(), -1), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_record_values(nullptr, record.data(), 1), QAREADER_ERROR_ARGUMENT);
    // Leaving the types out on request is not a failure to parse, so it adds nothing to these
    // counts.
    for (int i = 0; i < fields; ++i) EXPECT_EQ(qareader_kept_as_text_count(shown.get(), i), 0u);
}

TEST(Reader, ARestoredPositionGivesTheRecordsThatFollowedIt) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> databases;
    for (const readertest::Sample& sample : readertest::Samples())
        databases.emplace_back(sample.name, sample.bytes);
    for (readertest::Fixture& fixture : readertest::SoundFixtures())
        databases.emplace_back(fixture.name, std::move(fixture.bytes));
    for (const auto& [name, bytes] : databases) {
        SCOPED_TRACE(name);
        Handle database = readertest::OpenMemory(bytes);
        ASSERT_TRUE(database);
        std::vector<qareader_position> positions;
        std::vector<Row> rows;
        // The position is saved before each read, so positions[n] is the place from which record n
        // follows. The last one is taken before the read that finds the end, which gives one
        // position more than rows.
        for (;;) {
            qareader_position position;
            ASSERT_EQ(qareader_tell(database.get(), &position), QAREADER_OK);
            positions.push_back(position);
            if (qareader_next(database.get()) != QAREADER_OK) break;
            rows.push_back(readertest::CurrentRow(database.get()));
        }
        ASSERT_EQ(positions.size(), rows.size() + 1);
        // Backwards, so that each jump goes against the reading.
        for (size_t n = positions.size(); n-- > 0;) {
            // The first pass uses the position at the end, where nothing is left to read; the last
            // one uses the position before the first record.
            ASSERT_EQ(qareader_seek(database.get(), &positions[n]), QAREADER_OK);
            // The index returns with the position instead of counting on from where reading had
            // stopped.
            EXPECT_EQ(qareader_record_index(database.get()), n);
            // After a seek there is no current record until the next read, so values of the record
            // read before must not show through.
            EXPECT_EQ(qareader_value_type(database.get(), 0), QAREADER_TYPE_NULL);
            const std::vector<Row> rest = readertest::ReadToEnd(database.get());
            EXPECT_EQ(rest, std::vector<Row>(rows.begin() + static_cast<long>(n), rows.end()))
                << "from " << n;
        }
        ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
        EXPECT_EQ(readertest::ReadToEnd(database.get()), rows);
        // Jumping about in a sound database must not be taken for damage; this sum covers all the
        // passes above.
        EXPECT_EQ(readertest::TotalDamage(database.get()), 0u);
    }
}

TEST(Reader, TextOfACodePageOfSeveralBytesIsJoinedAcrossPieces) {
    if (!qareader::HaveIconv()) GTEST_SKIP() << "a build without iconv";
    // Shift-JIS characters of two bytes, the 64th of which spans the first
    // piece of 128 stored bytes.
    std::string text = "a";
    // The letter takes offset 0, so character k takes offsets 2k - 1 and 2k. The 64th takes 127
    // and 128, the last byte of the first piece and the first byte of the next.
    for (int i = 0; i < 100; ++i) text += "\x93\xFA";
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField(), qabuild::WholeTextField()};
    // The field name is in the same code page, so names are checked for conversion as well as
    // values.
    contents.names = {"\x96\x7B", "W"};
    contents.records = {{text, "\x93\xFA"}};
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    qareader_options options;
    qareader_options_init(&options);
    options.encoding = "SHIFT_JIS";
    Handle database = readertest::OpenMemory(bytes, &options);
    ASSERT_TRUE(database);
    EXPECT_STREQ(qareader_field_name(database.get(), 0), "本");
    ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
    std::string expected = "a";
    for (int i = 0; i < 100; ++i) expected += "日";
    EXPECT_EQ(readertest::CurrentRow(database.get())[0].display, expected);
    EXPECT_EQ(readertest::CurrentRow(database.get())[1].display, "日");
    // If a character were converted in halves, its bytes could not be read as Shift-JIS text and
    // would be counted here.
    EXPECT_EQ(qareader_replaced_bytes(database.get()), 0u);
    EXPECT_STREQ(qareader_encoding(database.get()), "SHIFT_JIS");
}

TEST(Reader, OpeningFailsWithAStatusAndAMessage) {
    // The process number in the name keeps test runs going on at the same time out of each other's
    // files.
    const std::string directory =
        (std::filesystem::temp_directory_path() / ("reader_test_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(directory);
    const std::string empty = directory + "/empty.dtf";
    const std::string huge = directory + "/huge.dtf";
    const std::string garbage = directory + "/garbage.dtf";
    // Opening for writing and closing at once leaves a file of 0 bytes.
    std::fclose(std::fopen(empty.c_str(), "wb"));
    std::FILE* file = std::fopen(huge.c_str(), "wb");
    // The size is exactly 2^32 bytes, the smallest that is refused: the highest offset that 32
    // bits can hold is one less.
    ASSERT_EQ(ftruncate(fileno(file), off_t{1} << 32), 0);  // sparse
    std::fclose(file);
    file = std::fopen(garbage.c_str(), "wb");
    const std::string bytes(5000, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    qareader_options unknown_code_page;
    qareader_options_init(&unknown_code_page);
    unknown_code_page.encoding = "NO-SUCH-CODE-PAGE";
    qareader_options too_small;
    qareader_options_init(&too_small);
    too_small.struct_size = 4;
    // A sound database, so the two rows that use it can fail through their options alone.
    const std::string orders = readertest::SampleNamed("orders").path;
    // `system_error` is set where the system itself gave the reason, as for the missing file and
    // the directory. "/dev/null" also fails with the I/O status but has 0 there, because it exists
    // and is turned down for not being a regular file.
    const struct {
        std::string path;
        const qareader_options* options;
        int status;
        int system_error;
        const char* message;
    } rows[] = {
        {directory + "/missing.dtf", nullptr, QAREADER_ERROR_IO, ENOENT,
         "no such file or directory"},
        {directory, nullptr, QAREADER_ERROR_IO, EISDIR, "is a directory"},
        {"/dev/null", nullptr, QAREADER_ERROR_IO, 0, "not a regular file"},
        {empty, nullptr, QAREADER_ERROR_EMPTY, 0, "empty file"},
        {huge, nullptr, QAREADER_ERROR_TOO_LARGE, 0,
         "file is 4 GiB or larger; the format's offsets are 32-bit, so it cannot be read"},
        {garbage, nullptr, QAREADER_ERROR_NOT_A_DATABASE, 0,
         "not a Q&A Database: a required part of the database was not found"},
        {orders, &unknown_code_page, QAREADER_ERROR_ENCODING, 0,
         qareader::HaveIconv()
             ? "unknown code page \"NO-SUCH-CODE-PAGE\""
             : "unknown code page \"NO-SUCH-CODE-PAGE\" (this build knows only CP437 and CP850)"},
        {orders, &too_small, QAREADER_ERROR_ARGUMENT, 0, "the options are of an unknown size"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Gives the pointer a value that is not null before the call. The null expected afterwards
        // must then come from the failing open; the address itself is not read through.
        static char sentinel;
        auto* database = reinterpret_cast<qareader_database*>(&sentinel);  // to be overwritten
        qareader_error error;
        EXPECT_EQ(qareader_open_path(row.path.c_str(), row.options, &database, &error), row.status);
        EXPECT_EQ(database, nullptr);
        EXPECT_EQ(error.status, row.status);
        EXPECT_EQ(error.system_error, row.system_error);
        EXPECT_STREQ(error.message, row.message);
        // Makes sure that each status in the table has a text of its own and does not fall through
        // to the general one.
        EXPECT_STRNE(qareader_status_text(row.status), "unknown status");
    }
    std::filesystem::remove_all(directory);

    qareader_database* database = nullptr;
    EXPECT_EQ(qareader_open_memory("", 0, nullptr, &database, nullptr), QAREADER_ERROR_EMPTY);
    const std::vector<uint8_t> none;
    MemoryIo io{&none};
    qareader_io huge_io = io.Routines();
    // Just the announced size changes, while the buffer stays empty. The refusal has to come from
    // that number alone, which the count of 0 reads confirms.
    huge_io.size_bytes = uint64_t{1} << 32;
    EXPECT_EQ(qareader_open_io(&huge_io, nullptr, &database, nullptr), QAREADER_ERROR_TOO_LARGE);
    EXPECT_EQ(io.reads, 0);
    // From here on, null stands in turn for the path, for the place of the result and for the
    // database. Each must be an argument error and not a crash.
    EXPECT_EQ(qareader_open_path(nullptr, nullptr, &database, nullptr), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_open_memory("x", 1, nullptr, nullptr, nullptr), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_next(nullptr), QAREADER_ERROR_ARGUMENT);
}

// A database larger than one chunk of the caller's routines, so that reads
// go on after the records have begun.
std::vector<uint8_t> ManyRecords() {
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField(), qabuild::NumericField(qabuild::kSubtypeNoDecimals)};
    contents.names = {"Text", "Number"};
    // The texts alone come to 2000 * 100 = 200000 bytes, more than three chunks of 65536 (196608).
    // The number in each record is its index, so the records differ from one another.
    for (int i = 0; i < 2000; ++i)
        contents.records.push_back({std::string(100, 'r'), std::to_string(i)});
    return qabuild::BuildDatabase(contents);
}

// Records of more than 200 fields: the filter looks their descriptors up in
// groups of 200 for every record, between reads of the values.
TEST(Reader, RecordsOfManyFieldsReadEachPlaceOfTheFileOnce) {
    // 260 fields are more than one group of 200, so each record needs descriptors from two groups.
    qabuild::DatabaseSpec contents;
    for (int i = 0; i < 260; ++i) {
        contents.fields.push_back(i % 2 == 0 ? qabuild::TextField()
                                             : qabuild::NumericField(qabuild::kSubtypeNoDecimals));
        contents.names.push_back("F" + std::to_string(i));
    }
    for (int record = 0; record < 400; ++record) {
        std::vector<std::string> values;
        values.reserve(260);
        // Since i stays below 1000, no two values of the database are equal: field 7 of record 3
        // holds 3007. A value from the wrong record or field would show in the comparison.
        for (int i = 0; i < 260; ++i) values.push_back(std::to_string(record * 1000 + i));
        contents.records.push_back(std::move(values));
    }
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);
    Handle from_memory = readertest::OpenMemory(bytes);
    ASSERT_TRUE(from_memory);
    const std::vector<Row> rows = readertest::ReadToEnd(from_memory.get());
    ASSERT_EQ(rows.size(), 400u);

    // The limit on reads grows with the file, not with the records: a file of 655360 bytes would
    // be allowed 2 * 10 + 10 = 30. Going back to the source for each of the 400 records would
    // exceed that by far.
    MemoryIo io{&bytes};
    const qareader_io routines = io.Routines();
    qareader_database* database = nullptr;
    ASSERT_EQ(qareader_open_io(&routines, nullptr, &database, nullptr), QAREADER_OK);
    Handle from_io(database);
    EXPECT_EQ(readertest::ReadToEnd(from_io.get()), rows);
    // About one read a chunk of the file, not a few a record.
    EXPECT_LE(io.reads, 2 * static_cast<int>(bytes.size() / 65536) + 10) << bytes.size() << " bytes";
}

// A sound record whose texts pass the room the filter hands a record over in
// (a block holds up to 32 KiB): it comes in parts, texts going on from one
// part into the next, and reads as one record all the same, in a code page
// of one byte a character and in one of several, whose characters then
// straddle the parts.
TEST(Reader, ARecordLargerThanTheRoomOfItsHandOverReadsWhole) {
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    std::vector<std::string> stored;
    for (int i = 0; i < 30; ++i) {
        contents.names.push_back("F" + std::to_string(i));
        // Fields 4, 9 and so on up to 29 are numbers, which puts short values between the long
        // texts. The other 24 are texts: 23 of 1200 bytes and one of 240, together 27840 bytes,
        // which still fits in a block of 32 KiB.
        if (i % 5 == 4) {
            contents.fields.push_back(qabuild::NumericField(qabuild::DecimalsSubtype(2, false)));
            stored.push_back(std::to_string(i) + ".5");
            continue;
        }
        contents.fields.push_back(i == 3 ? qabuild::WholeTextField() : qabuild::TextField());
        std::string text;
        const size_t length = i == 3 ? 240 : 1200;
        // "é" in UTF-8 every 61 bytes, so that some lie across a piece or a part.
        while (text.size() < length) {
            // The letter follows from the length so far, so neighbouring runs differ: lengths 0,
            // 61 and 122 give 'a', 'j' and 's'. A run that is lost, doubled or swapped then
            // changes the text.
            text += std::string(59, static_cast<char>('a' + text.size() % 26));
            text += "\xC3\xA9";
        }
        // Both lengths cut within a run of letters: 1200 is 19 * 61 + 41 and 240 is 3 * 61 + 57,
        // each short of the 59 letters. No "é" is cut in half, so the test can expect no replaced
        // bytes.
        text.resize(length);
        stored.push_back(text);
    }
    contents.records.push_back(stored);
    // The same record again shows that nothing of the first one's parts is carried into the next.
    contents.records.push_back(stored);
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);

    // CP437 shows the two bytes as two characters; UTF-8 as the one they are.
    const auto as_cp437 = [](const std::string& text) {
        std::string shown;
        for (char byte : text) {
            if (byte == '\xC3') {
                shown += "\u251C";
            } else if (byte == '\xA9') {
                shown += "\u2310";
            } else {
                shown += byte;
            }
        }
        return shown;
    };
    for (const char* encoding : {"CP437", "UTF-8"}) {
        // CP437 works in a build without iconv as well, so the test still runs for it there.
        if (std::string(encoding) == "UTF-8" && !qareader::HaveIconv()) continue;
        SCOPED_TRACE(encoding);
        qareader_options options;
        qareader_options_init(&options);
        options.encoding = encoding;
        Handle database = readertest::OpenMemory(bytes, &options);
        ASSERT_TRUE(database);
        const std::vector<Row> rows = readertest::ReadToEnd(database.get());
        ASSERT_EQ(rows.size(), 2u);
        for (const Row& row : rows) {
            ASSERT_EQ(row.size(), stored.size());
            for (size_t i = 0; i < stored.size(); ++i) {
                SCOPED_TRACE(i);
                if (i % 5 == 4) {
                    // The field shows two decimals, so a stored "4.5" is displayed as "4.50",
                    // while the typed value keeps the digits as stored.
                    EXPECT_EQ(row[i].display, stored[i] + "0");
                    EXPECT_EQ(row[i].typed, stored[i]);
                    continue;
                }
                const std::string shown =
                    std::string(encoding) == "UTF-8" ? stored[i] : as_cp437(stored[i]);
                EXPECT_EQ(row[i].display, shown);
                EXPECT_EQ(row[i].typed, shown);
            }
        }
        // The record arriving in parts must not be reported as damage either.
        EXPECT_EQ(readertest::TotalDamage(database.get()), 0u);
        EXPECT_EQ(qareader_replaced_bytes(database.get()), 0u);
    }
}

TEST(Reader, AFailedReadOfTheCallersRoutinesIsAnError) {
    const std::vector<uint8_t> bytes = ManyRecords();
    // The file must be long enough for a failure from offset 100000 on to fall after the opening
    // but before the end.
    ASSERT_GT(bytes.size(), 3u * 65536);

    MemoryIo at_open{&bytes};
    // The first read starts at position 0, which already meets this limit, so the database cannot
    // be opened.
    at_open.fail_from = 0;
    qareader_io routines = at_open.Routines();
    qareader_database* database = nullptr;
    qareader_error error;
    EXPECT_EQ(qareader_open_io(&routines, nullptr, &database, &error), QAREADER_ERROR_IO);
    EXPECT_STREQ(error.message, "read error: the read routine returned -5");

    MemoryIo later{&bytes};
    // Lies inside the second chunk of 65536 bytes, so the opening and the first records still get
    // their data.
    later.fail_from = 100000;
    routines = later.Routines();
    ASSERT_EQ(qareader_open_io(&routines, nullptr, &database, nullptr), QAREADER_OK);
    Handle handle(database);
    int status;
    const std::vector<Row> rows = readertest::ReadToEnd(database, &status);
    EXPECT_EQ(status, QAREADER_ERROR_IO);
    // The bounds are loose on purpose, as the exact number depends on how far the reader had read
    // ahead. They show that records came before the failure and that some did not come.
    EXPECT_GT(rows.size(), 100u);
    EXPECT_LT(rows.size(), 2000u);
    EXPECT_STREQ(qareader_error_message(database), "read error: the read routine returned -5");
    EXPECT_EQ(qareader_next(database), QAREADER_ERROR_IO);  // until a seek

    // The reader holds a pointer to `later`, so the change reaches the database that is already
    // open.
    later.fail_from = UINT64_MAX;  // the disk recovers
    // Going back to the start clears the error and its message, which is then empty and not null.
    // The whole database can be read again through the same handle.
    ASSERT_EQ(qareader_rewind(database), QAREADER_OK);
    EXPECT_STREQ(qareader_error_message(database), "");
    EXPECT_EQ(readertest::ReadToEnd(database, &status).size(), 2000u);
    EXPECT_EQ(status, QAREADER_END);
}

TEST(Reader, VersionAndTexts) {
    EXPECT_STREQ(qareader_version(), "1.4.0");
    // The number packs the parts of the version as 1 * 10000 + 4 * 100 + 0.
    EXPECT_EQ(qareader_version_number(), 10400);
    EXPECT_STREQ(qareader_kind_name(QAREADER_KIND_WHOLE_TEXT), "whole text");
    // An unknown kind gives an empty text instead of null, so the result can be printed unchecked.
    EXPECT_STREQ(qareader_kind_name(99), "");
    EXPECT_STREQ(qareader_reason_text(QAREADER_REASON_BAD_MONTH), "bad month");
    EXPECT_STREQ(qareader_damage_text(QAREADER_DAMAGE_CHAIN_PAST_END),
                 "the block chain points past the end of the file");
    EXPECT_STREQ(qareader_status_text(QAREADER_ERROR_NOT_A_DATABASE), "not a Q&A Database");
}

}  // namespace
