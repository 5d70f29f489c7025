// The filter library as a host loads it: its dynamic symbols, the routine table
// that FylGetRtns fills, and a database read through that table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database_builder.h"
#include "memory_host_file.h"
#include "qafilter.h"
#include "recording_host.h"

namespace {

// Compared as a set, so the order is free, but a routine added to or removed from the exports has
// to be changed here too.
const char* const kExportNames[] = {
    "FylAllocProc",        "FylDoSpecial",     "FylFreeProc",       "FylGetData",
    "FylGetInfo",          "FylGetRtns",       "FylGetSectionData", "FylLocalDown",
    "FylLocalUp",          "FylSetData",       "FylSetSectionData", "FylSetSoRtn",
    "FylSetUser",          "FylStreamClose",   "FylStreamOpen",     "FylStreamRead",
    "FylStreamReadRecord", "FylStreamSection", "FylStreamSeek",     "FylStreamTell",
};
// Four exported names for one routine that does nothing; they are expected to share its address.
const std::set<std::string> kEmptyRoutineNames = {"FylDoSpecial", "FylGetSectionData",
                                                  "FylSetSectionData", "FylStreamClose"};

// Loaded once and kept for the whole run; a failed load is remembered as null. RTLD_NOW makes
// unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps the library's
// symbols out of the global scope, so tests reach them through dlsym.
void* Library() {
    static void* library = dlopen(QAFILTER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Gives null for a name the library lacks. The result has a generic type and must be cast to the
// routine's real signature before it is called.
FylRoutine Export(const char* name) { return reinterpret_cast<FylRoutine>(dlsym(Library(), name)); }

class LibraryTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so Export is not used with a null
    // handle, which would not search this library.
    void SetUp() override { ASSERT_NE(Library(), nullptr) << dlerror(); }
};

// Name to address of every defined symbol in the library's dynamic symbol table.
std::map<std::string, std::string> DynamicSymbols() {
    std::map<std::string, std::string> symbols;
    // The quotes keep paths with spaces in one piece for the shell that popen starts.
    std::string command =
        std::string("'") + QAFILTER_NM + "' -D --defined-only '" + QAFILTER_LIBRARY_PATH + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char address[64], type[8], name[256];
        // Each width is one less than its buffer, leaving room for the terminating zero. Lines
        // without all three columns are passed over.
        if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3) {
            symbols[name] = address;
        }
    }
    // A nonzero status means the symbol tool failed. This is EXPECT, since ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST_F(LibraryTest, DynamicSymbolTableHoldsExactlyTheTwentyEntryPoints) {
    std::map<std::string, std::string> symbols = DynamicSymbols();
    std::set<std::string> names;
    for (const auto& [name, address] : symbols) names.insert(name);
    // Equality catches both a missing entry point and an extra symbol that leaked out.
    EXPECT_EQ(names, std::set<std::string>(std::begin(kExportNames), std::end(kExportNames)));

    std::set<std::string> emptyAddresses;
    std::set<std::string> otherAddresses;
    for (const auto& [name, address] : symbols) {
        (kEmptyRoutineNames.count(name) ? emptyAddresses : otherAddresses).insert(address);
    }
    EXPECT_EQ(emptyAddresses.size(), 1u) << "the empty routine's four names share one address";
    EXPECT_EQ(otherAddresses.size(), 16u) << "every other entry point has its own address";
    // The set must not be empty when its first element is read below, and EXPECT above does not
    // stop the test.
    if (emptyAddresses.size() == 1) {
        EXPECT_EQ(otherAddresses.count(*emptyAddresses.begin()), 0u);
    }
}

// Fills the table beforehand. Its address belongs to the test program, so an entry left alone
// differs from both a library routine and a written null.
void QAFILTER_CALL Untouched(void) {}

// Entry 14 and 18 hold the empty routine, 15 and 16 and (for a count of 22 or
// more) 19 to 21 null; the rest of the first 18 are entry points by name.
const char* const kTableEntries[] = {
    "FylStreamOpen", "FylStreamSection",
    "FylStreamRead", "FylStreamTell",
    "FylStreamSeek", "FylGetInfo",
    "FylGetData",    "FylSetData",
    "FylLocalUp",    "FylLocalDown",
    "FylAllocProc",  "FylFreeProc",
    "FylSetUser",    "FylSetSoRtn",
    "FylDoSpecial",  nullptr,
    nullptr,         "FylStreamReadRecord",
    "FylDoSpecial",  nullptr,
    nullptr,         nullptr,
};

class RoutineTableCount : public LibraryTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(RoutineTableCount, WritesTheFirstEighteenAndWhatTheCountMakesRoomFor) {
    const uint16_t count = GetParam();
    // Longer than the largest count tested, 30, so writes beyond entry 21 show up too.
    FylRoutine table[32];
    for (FylRoutine& entry : table) entry = &Untouched;
    reinterpret_cast<FylGetRtnsRoutine>(Export("FylGetRtns"))(table, count);

    for (int entry = 0; entry < 32; ++entry) {
        // Entries 19 to 21 come as one group: a count of 21 has room for 19 and 20 but gets
        // neither, while 22 gets all three. A count of 30 writes no more than 22 does.
        bool written = entry < 18 || (entry == 18 && count >= 19) ||
                       (entry >= 19 && entry <= 21 && count >= 22);
        FylRoutine expected = &Untouched;
        if (written) expected = kTableEntries[entry] ? Export(kTableEntries[entry]) : nullptr;
        EXPECT_EQ(table[entry], expected)
            << "entry " << entry << " with count " << count << ": expected "
            << (written ? (kTableEntries[entry] ? kTableEntries[entry] : "null") : "untouched");
    }
}

// The values sit on both sides of each step: 18 and 19 for entry 18, 21 and 22 for the last group.
INSTANTIATE_TEST_SUITE_P(Counts, RoutineTableCount, testing::Values(18, 19, 21, 22, 30),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                             return "Count" + std::to_string(info.param);
                         });

// Two records of a text and a grouped two-decimal number field, in either layout.
struct TinyDatabase {
    std::vector<uint8_t> bytes;
    // Block offsets, used both in the expected record breaks and as the argument of the direct
    // read.
    uint32_t firstRecord;
    uint32_t secondRecord;
};

TinyDatabase BuildTinyDatabase(bool newerLayout) {
    qabuild::DatabaseBuilder builder;
    // The version, the kind of name block and the descriptor size argument, 32 or 30, belong
    // together and follow the same switch.
    builder.AddVersion(newerLayout ? 4 : 3);
    if (newerLayout) {
        builder.AddNewerNames({"Name", "Amount"});
    } else {
        builder.AddOlderNames({"Name", "Amount"});
    }
    builder.AddDescriptors(
        {qabuild::TextField(), qabuild::NumericField(qabuild::DecimalsSubtype(2, true))},
        newerLayout ? 32 : 30);
    builder.AddSettings();
    TinyDatabase database;
    database.firstRecord = builder.AddRecord({"Ann", "1234.5"});
    // The empty amount is expected as EmitValue(null), while "1234.5" becomes "1,234.50".
    database.secondRecord = builder.AddRecord({"Bob", ""});
    builder.End();
    database.bytes = builder.Take();
    return database;
}

// The cast is unchecked: the routine type has to match the entry number it is paired with. Taking
// the array by reference fixes its size at the full count.
template <typename Routine>
Routine Entry(const FylRoutine (&table)[QAFILTER_RTN_FULL_COUNT], int entry) {
    return reinterpret_cast<Routine>(table[entry]);
}

class DatabaseThroughTable : public LibraryTest, public testing::WithParamInterface<bool> {};

// Follows a host's order of calls: allocate the state, make a stream from the file, install the
// callbacks, open, describe, read, then take the stream down and free the state. Both layouts must
// give the same log.
TEST_P(DatabaseThroughTable, SendsTheSectionTheRecordsAndADirectRecord) {
    TinyDatabase database = BuildTinyDatabase(GetParam());
    FylRoutine table[QAFILTER_RTN_FULL_COUNT] = {};
    reinterpret_cast<FylGetRtnsRoutine>(Export("FylGetRtns"))(table, QAFILTER_RTN_FULL_COUNT);

    qatest::MemoryHostFile file(database.bytes);
    Proc* proc = Entry<FylAllocProcRoutine>(table, QAFILTER_RTN_ALLOC_PROC)();
    ASSERT_NE(proc, nullptr);
    InputBuffer* stream = nullptr;
    Entry<FylLocalUpRoutine>(table, QAFILTER_RTN_LOCAL_UP)(file.file(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    qatest::RecordingHost host;
    host.Install(proc, Entry<FylSetSoRtnRoutine>(table, QAFILTER_RTN_SET_SO_RTN),
                 Entry<FylSetUserRoutine>(table, QAFILTER_RTN_SET_USER));

    // Zeroed first, so a byte that the open call leaves alone compares as 0.
    uint8_t fileInfo[QAFILTER_FILE_INFO_SIZE] = {};
    EXPECT_EQ(
        Entry<FylStreamOpenRoutine>(table, QAFILTER_RTN_STREAM_OPEN)(stream, 0, 0, fileInfo, proc),
        0);
    const uint8_t kFileInfo[QAFILTER_FILE_INFO_SIZE] = {
        122, 0, 0, 0, 0, 1, 1, 0, 'Q', '&', 'A', ' ', 'D', 'a', 't', 'a', 'b', 'a', 's', 'e', 0};
    EXPECT_EQ(std::memcmp(fileInfo, kFileInfo, sizeof kFileInfo), 0);
    EXPECT_EQ(Entry<FylStreamSectionRoutine>(table, QAFILTER_RTN_STREAM_SECTION)(stream, proc), 0);
    EXPECT_EQ(Entry<FylStreamReadRoutine>(table, QAFILTER_RTN_STREAM_READ)(stream, proc), 0);
    const std::string firstBreak = "EmitBreak(5," + std::to_string(database.firstRecord) + ")";
    const std::string secondBreak = "EmitBreak(5," + std::to_string(database.secondRecord) + ")";
    EXPECT_EQ(host.log,
              (std::vector<std::string>{
                  "DeclareSection(2,0,0)", "BeginFieldList", "EmitFieldInfo(\"Name\",12,0,1)",
                  "EmitFieldInfo(\"Amount\",11,20,2)", "EndFieldList", "EmitText(\"Ann\",3,0)",
                  "EmitValue(\"1,234.50\")", firstBreak, "EmitText(\"Bob\",3,0)", "EmitValue(null)",
                  secondBreak, "EmitBreak(2,0)"}));

    // The whole file has been read by now, yet a direct read can still go back to the first
    // record. It sends that record's break and no section break.
    host.Clear();
    EXPECT_EQ(Entry<FylStreamReadRecordRoutine>(table, QAFILTER_RTN_STREAM_READ_RECORD)(
                  stream, database.firstRecord, proc),
              0);
    EXPECT_EQ(host.log, (std::vector<std::string>{"EmitText(\"Ann\",3,0)",
                                                  "EmitValue(\"1,234.50\")", firstBreak}));

    HostFile* handedBack = nullptr;
    // Gives back the same host file that was passed in when the stream was made, so the file
    // object must live until here.
    Entry<FylLocalDownRoutine>(table, QAFILTER_RTN_LOCAL_DOWN)(stream, &handedBack);
    EXPECT_EQ(handedBack, file.file());
    Entry<FylFreeProcRoutine>(table, QAFILTER_RTN_FREE_PROC)(proc);
}

// Bool runs the test with false, the older layout, and true, the newer one.
INSTANTIATE_TEST_SUITE_P(Layouts, DatabaseThroughTable, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Newer" : "Older");
                         });

}  // namespace
