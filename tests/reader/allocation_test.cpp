// allocation_test.cpp -- reading allocates nothing per record or value once its buffers have grown
//
// This program's operators new count what they hand out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "database_builder.h"
#include "reader_support.h"

namespace {

// Replaces the program's global operators new and delete so that each allocation through them
// raises one shared counter, then reads an in-memory database of 3000 records and compares the
// counter before and after. The count is taken once the first record has been read, so building,
// opening and the first growth of buffers fall outside the measured stretch. Frees are not
// counted, so an allocation released at once still shows. The counter is constant-initialized, so
// allocations made by static initializers before main can already use it.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

namespace {

void* Counted(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would take for failure, so an empty request
    // asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// The replacements pair malloc with free, which GCC takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (void* memory = Counted(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* memory = Counted(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

TEST(ReaderMemory, ReadingAllocatesNothingOnceTheBuffersHaveGrown) {
    // Records of every kind, texts of one to three pieces, values kept as text.
    qabuild::DatabaseSpec contents;
    contents.newer_layout = true;
    contents.fields = {qabuild::TextField(),
                       qabuild::WholeTextField(),
                       qabuild::NumericField(qabuild::kSubtypeFreeDecimals),
                       qabuild::NumericField(qabuild::kSubtypeGroupedMoney),
                       qabuild::NumericField(qabuild::kSubtypeDate),
                       qabuild::NumericField(qabuild::kSubtypeTime)};
    contents.names = {"Text", "Whole", "Number", "Money", "Date", "Time"};
    for (int i = 0; i < 3000; ++i) {
        contents.records.push_back(
            {std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)), "whole",
             i % 5 == 0 ? "12a" : std::to_string(i) + ".5", "99.95",
             i % 7 == 0 ? "1998/13/01" : "1998/02/05", "12:30"});
    }
    // Record 0 would otherwise have an empty text (0 % 300), and the later ones reach at most 299
    // bytes, so buffers grown here fit the rest.
    contents.records[0][0] = std::string(300, 'x');  // the longest record first
    const std::vector<uint8_t> bytes = qabuild::BuildDatabase(contents);

    readertest::Handle database = readertest::OpenMemory(bytes);
    ASSERT_TRUE(database);
    ASSERT_EQ(qareader_next(database.get()), QAREADER_OK);
    const uint64_t after_first = g_allocations.load();
    int status;
    // Starts at 1 because the first record was read before the count was taken.
    size_t records = 1;
    while ((status = qareader_next(database.get())) == QAREADER_OK) {
        size_t length;
        for (int i = 0; i < 6; ++i) {
            qareader_value_display(database.get(), i, &length);
            qareader_value_typed(database.get(), i, &length);
        }
        ++records;
    }
    EXPECT_EQ(status, QAREADER_END);
    EXPECT_EQ(records, 3000u);
    ASSERT_EQ(qareader_rewind(database.get()), QAREADER_OK);
    while (qareader_next(database.get()) == QAREADER_OK) {
    }
    // Covers both passes: the one that asks for values and the one after the rewind.
    EXPECT_EQ(g_allocations.load(), after_first);
    // One pass holds 3000 / 5 = 600 texts "12a"; the second pass does not double the count.
    EXPECT_EQ(qareader_kept_as_text_count(database.get(), 2), 600u);
    // Month 13 stands at i = 0, 7, ... 2996, which makes 428 + 1 = 429.
    EXPECT_EQ(qareader_kept_as_text_count(database.get(), 4), 429u);
}

}  // namespace
