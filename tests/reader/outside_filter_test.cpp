// outside_filter_test.cpp -- the reader over a filter library it loads: the real one and an
// impostor
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_support.h"

namespace {

using readertest::Handle;
using readertest::Row;

// Changes nothing but the filter path in the default options. The struct holds the pointer itself,
// not a copy of the text, so `path` has to stay valid until the open call has used it.
qareader_options Outside(const char* path) {
    qareader_options options;
    qareader_options_init(&options);
    options.filter_path = path;
    return options;
}

TEST(OutsideFilter, TheRealLibraryGivesTheSameDisplayTexts) {
    const qareader_options outside = Outside(READER_FILTER_LIBRARY);
    for (const readertest::Sample& sample : readertest::Samples()) {
        SCOPED_TRACE(sample.name);
        // Opened without options, this is the reference reading that the loaded library's results
        // are held against.
        Handle own = readertest::OpenMemory(sample.bytes);
        qareader_error error;
        int status;
        Handle loaded = readertest::OpenMemory(sample.bytes, &outside, &status, &error);
        ASSERT_TRUE(own);
        ASSERT_TRUE(loaded) << error.message;

        const int fields = qareader_field_count(own.get());
        // This stops the test on a difference, because `fields` bounds the loops and cell indexes
        // below for both handles.
        ASSERT_EQ(qareader_field_count(loaded.get()), fields);
        for (int i = 0; i < fields; ++i) {
            EXPECT_STREQ(qareader_field_column_name(loaded.get(), i),
                         qareader_field_column_name(own.get(), i));
            EXPECT_EQ(qareader_field_style(loaded.get(), i), qareader_field_style(own.get(), i));
            // Just the text kind is expected to survive the loaded library. The "Order date" field
            // of "orders", a date in the reference reading, has to come out as OTHER here.
            const bool text = qareader_field_kind(own.get(), i) == QAREADER_KIND_TEXT;
            EXPECT_EQ(qareader_field_kind(loaded.get(), i),
                      text ? QAREADER_KIND_TEXT : QAREADER_KIND_OTHER);
            // Zero is expected even where the reference reading knows better: "Unit price" in
            // "orders" has 2 decimals and grouping 1 there.
            EXPECT_EQ(qareader_field_decimals(loaded.get(), i), 0);
            EXPECT_EQ(qareader_field_grouping(loaded.get(), i), 0);
            // Its display is unknown: no marks, no patterns.
            qareader_display display;
            ASSERT_EQ(qareader_field_display(loaded.get(), i, &display, sizeof display),
                      QAREADER_OK);
            EXPECT_EQ(display.kind, qareader_field_kind(loaded.get(), i));
            EXPECT_EQ(display.decimal_mark, 0);
            EXPECT_STREQ(display.date_pattern, "");
            EXPECT_STREQ(display.time_pattern, "");
        }
        // The setting constants are walked as consecutive numbers from LAYOUT to MONEY_DECIMALS.
        // Each must give -1, the same answer that a number which is no setting gets.
        for (int setting = QAREADER_SETTING_LAYOUT; setting <= QAREADER_SETTING_MONEY_DECIMALS;
             ++setting) {
            EXPECT_EQ(qareader_setting_value(loaded.get(), setting), -1);
        }
        EXPECT_STREQ(qareader_currency_symbol(loaded.get()), "");
        EXPECT_STREQ(qareader_format_name(loaded.get()), "Q&A Database");

        // The first records, a saved position, the rest, and the rest again.
        const std::vector<Row> expected = readertest::ReadToEnd(own.get());
        std::vector<Row> rows;
        // The count is tested before the read, so at n = 3 no fourth record is consumed and the
        // position saved below lies right after the third.
        for (int n = 0; n < 3 && qareader_next(loaded.get()) == QAREADER_OK; ++n) {
            rows.push_back(readertest::CurrentRow(loaded.get()));
        }
        qareader_position position;
        ASSERT_EQ(qareader_tell(loaded.get(), &position), QAREADER_OK);
        const std::vector<Row> rest = readertest::ReadToEnd(loaded.get());
        rows.insert(rows.end(), rest.begin(), rest.end());
        ASSERT_EQ(qareader_seek(loaded.get(), &position), QAREADER_OK);
        // Reading to the end moved the handle away from the saved position, so equal rows show
        // that the seek really went back.
        EXPECT_EQ(readertest::ReadToEnd(loaded.get()), rest);

        // The sizes must match before the loop indexes `expected` by the row numbers of `rows`.
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            for (int i = 0; i < fields; ++i) {
                const readertest::Cell& cell = rows[r][static_cast<size_t>(i)];
                const readertest::Cell& own_cell = expected[r][static_cast<size_t>(i)];
                EXPECT_EQ(cell.display, own_cell.display) << "record " << r + 1 << " field " << i;
                EXPECT_EQ(cell.stored, std::nullopt);
                // A null stays null and a text field's value is typed as its display text.
                // Anything else keeps its display text without a type: "$349.00", a decimal in the
                // reference reading, is expected as kept text with the reason NO_TYPE.
                if (own_cell.type == QAREADER_TYPE_NULL) {
                    EXPECT_EQ(cell.type, QAREADER_TYPE_NULL);
                } else if (qareader_field_kind(loaded.get(), i) == QAREADER_KIND_TEXT) {
                    EXPECT_EQ(cell.type, QAREADER_TYPE_TEXT);
                    EXPECT_EQ(cell.typed, cell.display);
                } else {
                    EXPECT_EQ(cell.type, QAREADER_TYPE_KEPT_AS_TEXT);
                    EXPECT_EQ(cell.reason, QAREADER_REASON_NO_TYPE);
                }
            }
        }
        // Values kept for the reason NO_TYPE do not enter this count, so it stays 0 although the
        // cells above have the kept-as-text type.
        for (int i = 0; i < fields; ++i)
            EXPECT_EQ(qareader_kept_as_text_count(loaded.get(), i), 0u);
        EXPECT_EQ(readertest::TotalDamage(loaded.get()), 0u);
    }
}

TEST(OutsideFilter, ALibraryThatIsNotTheFilterIsRefused) {
    // Messages are compared by their start because what follows "cannot load the filter library: "
    // depends on the system.
    const struct {
        const char* path;
        const char* message;  // its start
    } rows[] = {
        {READER_IMPOSTOR_LIBRARY,
         "the library does not identify itself as a Q&A Database filter (its save size is 8, not "
         "16)"},
        {"/nonexistent/libqafilter.so", "cannot load the filter library: "},
    };
    for (const auto& row : rows) {
        const qareader_options options = Outside(row.path);
        qareader_error error;
        int status;
        Handle database = readertest::OpenMemory(readertest::SampleNamed("orders").bytes, &options,
                                                 &status, &error);
        EXPECT_FALSE(database);
        EXPECT_EQ(status, QAREADER_ERROR_FILTER);
        // A backward search from position 0 can match nowhere but at 0, so this is a test for a
        // prefix.
        EXPECT_EQ(std::string(error.message).rfind(row.message, 0), 0u) << error.message;
    }
}

}  // namespace
