// The checking host itself: output routines that arrive with other pass-through
// values than those it installed are reported, so a filter that hands the
// values back changed (or another document's) is caught.
#include "checking_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_builder.h"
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

}  // namespace
