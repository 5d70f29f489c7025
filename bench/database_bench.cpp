// database_bench.cpp -- whole database reads through the entry points, over a memory file
//
// A first read with the hashing routines fixes what the database produces; every
// timed read then checks its totals against it, and the hash is shown as a
// counter so that runs on different builds can be compared.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "memory_host_file.h"
#include "qafilter.h"
#include "quiet_host.h"
#include "sample_database.h"

namespace {

using qabench::HostMode;
using qabench::ReadTotals;

const std::vector<uint8_t>& SampleDatabase(int recordCount) {
    static std::map<int, std::vector<uint8_t>> made;
    auto found = made.find(recordCount);
    if (found == made.end()) {
        found = made.emplace(recordCount, qabench::MakeSampleDatabase(recordCount)).first;
    }
    return found->second;
}

// One document from allocation to release, as a host reads a database from
// beginning to end.  Returns false when the database does not open.
bool ReadWholeDatabase(qatest::MemoryHostFile& file, HostMode mode) {
    Proc* proc = FylAllocProc();
    if (proc == nullptr) return false;
    InputBuffer* stream = nullptr;
    FylLocalUp(file.file(), &stream, proc);
    if (stream == nullptr) {
        FylFreeProc(proc);
        return false;
    }
    qabench::InstallHost(proc, mode);
    uint8_t fileInfo[64] = {};
    bool opened = FylStreamOpen(stream, 0, 0, fileInfo, proc) == 0;
    if (opened) {
        FylStreamSection(stream, proc);
        FylStreamRead(stream, proc);
    }
    HostFile* unbound = nullptr;
    FylLocalDown(stream, &unbound);
    FylFreeProc(proc);
    return opened;
}

void ReadDatabase(benchmark::State& state, HostMode mode) {
    const int recordCount = static_cast<int>(state.range(0));
    qatest::MemoryHostFile file(SampleDatabase(recordCount));

    if (!ReadWholeDatabase(file, HostMode::kHashing)) {
        state.SkipWithError("the sample database does not open");
        return;
    }
    const ReadTotals expected = qabench::Totals();
    if (expected.records != static_cast<uint64_t>(recordCount)) {
        state.SkipWithError("the sample database gives the wrong number of records");
        return;
    }

    for (auto _ : state) {
        ReadWholeDatabase(file, mode);
        const ReadTotals& totals = qabench::Totals();
        bool same = totals.records == expected.records;
        if (mode != HostMode::kQuiet) {
            same = same && totals.values == expected.values && totals.pieces == expected.pieces &&
                   totals.textBytes == expected.textBytes;
        }
        if (mode == HostMode::kHashing) same = same && totals.hash == expected.hash;
        if (!same) {
            state.SkipWithError("the read produced other values than the first read");
            break;
        }
    }

    const auto fileSize = static_cast<int64_t>(file.bytes().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileSize);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * recordCount);
    using benchmark::Counter;
    state.counters["values/s"] =
        Counter(static_cast<double>(expected.values), Counter::kIsIterationInvariantRate);
    state.counters["output_bytes"] = static_cast<double>(expected.textBytes);
    char label[32];
    std::snprintf(label, sizeof label, "hash %016" PRIx64, expected.hash);
    state.SetLabel(label);
}

// Routines that do nothing: the cost of the filter alone.
void BM_ReadDatabaseQuiet(benchmark::State& state) { ReadDatabase(state, HostMode::kQuiet); }
// Routines that count values and bytes.
void BM_ReadDatabaseCounting(benchmark::State& state) { ReadDatabase(state, HostMode::kCounting); }
// Routines that hash every byte handed over: a host that looks at all output.
void BM_ReadDatabaseHashing(benchmark::State& state) { ReadDatabase(state, HostMode::kHashing); }

BENCHMARK(BM_ReadDatabaseQuiet)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDatabaseCounting)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDatabaseHashing)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
