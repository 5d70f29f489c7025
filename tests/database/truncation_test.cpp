// Every cut of a valid database opens and describes without a fault, and the section ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_builder.h"
#include "database_fixtures.h"
#include "core/proc.h"
#include "test_document.h"

namespace {

using qabuild::DatabaseBuilder;

// One field of each rendering, in the order of the record values below. The third is unnamed,
// which is why the older layout's lists hold five names for six fields.
std::vector<qabuild::Descriptor> MixedFields() {
    return {qabuild::TextField(),
            qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
            qabuild::Unnamed(qabuild::WholeTextField()),
            qabuild::NumericField(qabuild::kSubtypeMoney),
            qabuild::NumericField(qabuild::kSubtypeDate),
            qabuild::NumericField(qabuild::kSubtypeTime)};
}

// The older layout with its name block last, so that cuts fall inside the
// marker search as well.
std::vector<uint8_t> OlderWithNamesLast() {
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddDescriptors(MixedFields(), 30);
    builder.AddSettings();
    builder.AddRecord({"Ann", "1234", "note", "500", "19990101", "1230"});
    builder.AddOlderNames({"Name", "Amount", "Price", "Date", "Time"}, 8, {0, 1, 0});
    builder.End();
    return builder.Take();
}

// Each prefix, from no bytes up to the whole file, may open with 0 or be refused with -3, and
// nothing else.
TEST(Truncation, EveryCutOpensAndDescribes) {
    const std::vector<std::string> names{"Name", "Amount", "Price", "Date", "Time"};
    const std::vector<std::string> records[] = {{"Ann", "1234", "note", "500", "19990101", "1230"},
                                                {"Bob", "", "x", "7", "", "0900"}};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } fixtures[] = {
        {"older layout",
         dbtest::Database(dbtest::Layout::kOlder, MixedFields(), names, {records[0], records[1]})},
        {"newer layout", dbtest::Database(dbtest::Layout::kNewer, MixedFields(),
                                          {"Name", "Amount", "Note", "Price", "Date", "Time"},
                                          {records[0], records[1]})},
        {"older layout, names last", OlderWithNamesLast()},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        int opened = 0;
        // The bound is inclusive, so the last round uses the uncut file.
        for (size_t cut = 0; cut <= fixture.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            qatest::TestDocument doc(
                std::vector<uint8_t>(fixture.bytes.data(), fixture.bytes.data() + cut));
            const int16_t result = doc.Open();
            ASSERT_TRUE(result == 0 || result == -3) << result;
            if (result == 0) ++opened;
            // Called even after a refused Open: the host must still get a complete section, which
            // is at least DeclareSection, BeginFieldList and EndFieldList.
            ASSERT_EQ(doc.Section(), 0);
            ASSERT_GE(doc.host.log.size(), 3u);
            EXPECT_EQ(doc.host.log.back(), "EndFieldList");
            // A cut may lose fields but must not bring in more than the six described.
            EXPECT_LE(doc.proc->fieldCount, 6);
        }
        // Since -3 is accepted for each single cut, a filter refusing everything would pass the
        // loop; this count rules that out.
        EXPECT_GT(opened, 0) << "the whole file opens";
    }
}

}  // namespace
