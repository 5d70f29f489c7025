// The checking host itself: output routines that arrive with other pass-through
// values than those it installed are reported, so a filter that hands the
// values back changed (or another document's) is caught.
#include "checking_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_builder.h"
#include "fuzz_targets.h"
#include "qafilter_host.hpp"

namespace {

using qafuzz::CheckingHost;
using qafuzz::Phase;

// Opens, describes and reads `bytes` with the pass-through values `values`
// (null: those the host installed); returns the host's fault.
std::string Session(const std::vector<uint8_t>& bytes, const CheckingHost* values) {
    CheckingHost host(bytes.data(), bytes.size());
    InputBuffer* stream = nullptr;
    Proc* proc = host.Bind(&stream);
    if (proc == nullptr) return host.fault();
    if (values != nullptr) {
        const qafilter_host::UserValues user = qafilter_host::PackAddress(values);
        FylSetUser(user.user1, user.user2, proc);
    }
    uint8_t info[64] = {};
    host.Begin(Phase::kOpen, proc);
    if (FylStreamOpen(stream, 0, 0, info, proc) != 0) host.Fail("the database did not open");
    host.End();
    host.Begin(Phase::kSection, proc);
    FylStreamSection(stream, proc);
    host.End();
    host.Begin(Phase::kRead, proc);
    FylStreamRead(stream, proc);
    host.End();
    host.Unbind(proc, stream);
    return host.fault();
}

TEST(CheckingHost, ReportsOutputAddressedToAnotherHost) {
    qabuild::DatabaseSpec contents;
    contents.fields = {qabuild::TextField()};
    contents.names = {"Name"};
    contents.records = {{"Ann"}};
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);

    EXPECT_EQ(Session(bytes, nullptr), "");
    const CheckingHost elsewhere(nullptr, 0);
    EXPECT_EQ(Session(bytes, &elsewhere),
              "section: DeclareSection received pass-through values other than those set");
    EXPECT_EQ(elsewhere.fault(), "") << "the other host is not followed";
}

// Calls past the budget are reported, and the host then winds the filter
// down: its reads fail.  Bytes read have a budget of their own.
TEST(CheckingHost, ReportsCallsBeyondItsBudgetAndWindsDown) {
    const std::vector<uint8_t> bytes(1000, 0);
    CheckingHost host(bytes.data(), bytes.size());
    HostFile* file = host.file();
    uint32_t position = 0;
    const uint64_t budget = qafuzz::kCallsBase + qafuzz::kCallsPerByte * bytes.size();
    for (uint64_t call = 0; call < budget; ++call) file->tell(file, &position);
    EXPECT_EQ(host.fault(), "");
    file->tell(file, &position);
    EXPECT_EQ(host.fault(), "between entry points: more than " + std::to_string(budget) +
                                " calls for a file of 1000 bytes and 0 items");
    uint8_t window[2048];
    uint32_t count = 7;
    EXPECT_NE(file->read(file, window, sizeof window, &count), 0);
    EXPECT_EQ(count, 0u);

    const std::vector<uint8_t> small(100, 0);
    CheckingHost rereading(small.data(), small.size());
    HostFile* again = rereading.file();
    uint64_t read = 0;
    while (rereading.fault().empty()) {
        again->seek(again, 0, 0);
        again->read(again, window, sizeof window, &count);
        read += count;
    }
    const uint64_t read_budget = qafuzz::kReadBytesBase + qafuzz::kReadBytesPerByte * small.size();
    EXPECT_GT(read, read_budget);
    EXPECT_LE(read, read_budget + small.size()) << "the first read past the budget is reported";
    EXPECT_EQ(rereading.fault(), "between entry points: read " + std::to_string(read) +
                                     " bytes of a file of 100 bytes for 0 items");
}

// Sound databases use at most half the budget over the whole session (open,
// section, reads with a save and a restore, a direct read): the longest text
// a value can hold (256 pieces), fields beyond the first group of 200 in both
// layouts, and many small records.
TEST(CheckingHost, SoundDatabasesStayWellWithinTheBudget) {
    struct Row {
        const char* name;
        qabuild::DatabaseSpec contents;
    };
    std::vector<Row> rows;
    {
        qabuild::DatabaseSpec longest;
        longest.fields = {qabuild::TextField(), qabuild::WholeTextField()};
        longest.names = {"Notes", "Summary"};
        longest.records = {{std::string(32000, 'n'), std::string(400, 's')}};
        rows.push_back({"the longest text", longest});
    }
    for (bool newer : {false, true}) {
        qabuild::DatabaseSpec wide;
        wide.newer_layout = newer;
        std::vector<std::string> record;
        for (int field = 0; field < 450; ++field) {
            wide.fields.push_back(field % 3 == 0 ? qabuild::NumericField(6) : qabuild::TextField());
            wide.names.push_back("F" + std::to_string(field));
            record.push_back(field % 3 == 0 ? "12.5" : "text " + std::to_string(field));
        }
        wide.records.assign(3, record);
        rows.push_back({newer ? "450 fields, newer layout" : "450 fields, older layout", wide});
    }
    {
        qabuild::DatabaseSpec many;
        many.fields = {qabuild::TextField(), qabuild::NumericField(4)};
        many.names = {"Name", "Count"};
        for (int record = 0; record < 3000; ++record) {
            many.records.push_back({"N" + std::to_string(record), std::to_string(record)});
        }
        rows.push_back({"3000 small records", many});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = qabuild::BuildDatabase(row.contents);
        qafuzz::SessionCounts counts;
        qafuzz::SessionOptions options;
        options.counts = &counts;
        EXPECT_EQ(qafuzz::RunDatabaseSession(bytes.data(), bytes.size(), options), "");
        const uint64_t budget = qafuzz::kCallsBase + qafuzz::kCallsPerByte * bytes.size() +
                                qafuzz::kCallsPerItem * counts.items;
        const uint64_t read_budget = qafuzz::kReadBytesBase +
                                     qafuzz::kReadBytesPerByte * bytes.size() +
                                     qafuzz::kReadBytesPerItem * counts.items;
        EXPECT_GT(counts.items, 0u);
        EXPECT_LE(2 * (counts.file_calls + counts.output_calls), budget)
            << counts.file_calls << " host-file calls, " << counts.output_calls
            << " output calls, " << counts.items << " items, " << bytes.size() << " bytes";
        EXPECT_LE(2 * counts.bytes_read, read_budget)
            << counts.bytes_read << " bytes read, " << counts.items << " items, "
            << bytes.size() << " bytes";
    }
}

}  // namespace
