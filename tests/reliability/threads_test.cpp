// Many documents at once: 16 threads convert the same databases and different ones, each
// document with its own record and input, and every conversion sends exactly the calls that
// converting it alone sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "database_builder.h"
#include "test_document.h"

namespace {

namespace fs = std::filesystem;

// Compares conversions run in parallel with the same conversions run one at a time. The test first
// converts each database alone and keeps the host's calls as text. Then the threads draw
// conversion numbers from a shared counter, read the shared constant databases and store each
// result in a slot of its own. Only after all threads are joined does the main thread compare each
// slot with the text from the lone run.
constexpr int kThreads = 16;
constexpr int kConversionsPerThread = 4;

// Every call the host receives for one document, opened, described and read.
std::string Convert(const std::vector<uint8_t>& bytes) {
    qatest::TestDocument document(bytes);
    int16_t opened = document.Open();
    if (opened == 0) {
        document.Section();
        document.Read();
    }
    // The result of Open is part of the text, so a changed return code shows up as a difference
    // even if the calls match.
    return "open " + std::to_string(opened) + "\n" + document.host.Joined();
}

// The output depends on the arguments alone. kinds and values are indexed together by field % 6,
// so their entries must stay in matching order.
std::vector<uint8_t> Generated(bool newer_layout, int fields, int records) {
    const qabuild::Descriptor kinds[] = {qabuild::TextField(),
                                         qabuild::NumericField(qabuild::DecimalsSubtype(2, true)),
                                         qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
                                         qabuild::NumericField(qabuild::kSubtypeDate),
                                         qabuild::NumericField(qabuild::kSubtypeTime),
                                         qabuild::WholeTextField()};
    const char* values[] = {"Name", "1234567.5", "99.5", "1998/02/05", "13:05", "whole text"};
    qabuild::DatabaseSpec contents;
    contents.newer_layout = newer_layout;
    contents.settings.time_format = 1;
    for (int field = 0; field < fields; ++field) {
        contents.fields.push_back(kinds[field % 6]);
        contents.names.push_back("Field " + std::to_string(field));
    }
    for (int record = 0; record < records; ++record) {
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(fields));
        for (int field = 0; field < fields; ++field) {
            // Field 0 varies in length from 0 to 299 characters: record 27 holds 27 times 'b', and
            // record 300 is empty again.
            row.push_back(field == 0 ? std::string(record % 300, static_cast<char>('a' + record % 26))
                                     : values[field % 6]);
        }
        contents.records.push_back(row);
    }
    return qabuild::BuildDatabase(contents);
}

// The generated databases are there even without a samples directory, so the list is never empty
// and i % databases.size() is valid.
std::vector<std::vector<uint8_t>> Databases() {
    std::vector<std::vector<uint8_t>> databases = {
        Generated(false, 8, 2000), Generated(true, 6, 1500), Generated(true, 230, 40)};
    if (fs::is_directory(QAFILTER_SAMPLES_DIR)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(QAFILTER_SAMPLES_DIR)) {
            if (entry.path().extension() != ".dtf") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            databases.push_back({std::istreambuf_iterator<char>(in), {}});
        }
    }
    return databases;
}

TEST(Threads, SixteenThreadsSendWhatOneAtATimeSends) {
    const std::vector<std::vector<uint8_t>> databases = Databases();
    std::vector<std::string> alone;
    for (const auto& database : databases) {
        alone.push_back(Convert(database));
        // Without this, a database that yields no record would still compare equal later and prove
        // nothing.
        ASSERT_NE(alone.back().find("EmitBreak(5,"), std::string::npos)
            << "database " << alone.size() - 1 << " gave no record:\n" << alone.back();
    }

    // Conversion i converts database i % count: each database on several
    // threads at once, and different databases side by side.
    constexpr int kConversions = kThreads * kConversionsPerThread;
    // Sized before the threads start and never resized, so each thread can write its own elements
    // without a lock.
    std::vector<std::string> together(kConversions);
    std::atomic<int> next{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Holds every thread until all 16 have arrived; otherwise early threads could finish
            // much of the work before the last ones start.
            start.arrive_and_wait();
            for (int i = next++; i < kConversions; i = next++) {
                together[i] = Convert(databases[i % databases.size()]);
            }
        });
    }
    // The lambdas hold references to locals of this test, so the threads must end before it
    // returns and before together is read.
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < kConversions; ++i) {
        // EXPECT_TRUE on the comparison keeps both full call texts out of the failure message.
        EXPECT_TRUE(together[i] == alone[i % databases.size()])
            << "conversion " << i << " of database " << i % databases.size()
            << " differs from converting it alone";
    }
}

}  // namespace
