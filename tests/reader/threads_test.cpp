// threads_test.cpp -- handles read on threads of their own give what one thread gives
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "reader_support.h"

namespace {

using readertest::Row;

std::vector<Row> ReadAll(const std::vector<uint8_t>& bytes) {
    readertest::Handle database = readertest::OpenMemory(bytes);
    return database ? readertest::ReadToEnd(database.get()) : std::vector<Row>{};
}

TEST(ReaderThreads, EachHandleOnItsOwnThread) {
    // Every sample twice, so that two threads also read one file at once.
    std::vector<const std::vector<uint8_t>*> inputs;
    for (int round = 0; round < 2; ++round) {
        for (const readertest::Sample& sample : readertest::Samples())
            inputs.push_back(&sample.bytes);
    }
    std::vector<std::vector<Row>> expected;
    expected.reserve(inputs.size());
    for (const auto* bytes : inputs) expected.push_back(ReadAll(*bytes));

    std::vector<std::vector<Row>> results(inputs.size());
    std::vector<std::thread> threads;
    threads.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int repeat = 0; repeat < 5; ++repeat) results[i] = ReadAll(*inputs[i]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_FALSE(results[i].empty());
        EXPECT_EQ(results[i], expected[i]) << "input " << i;
    }
}

}  // namespace
