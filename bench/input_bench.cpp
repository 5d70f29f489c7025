// input_bench.cpp -- byte reads through the input window over a memory file
//
// Each benchmark folds the bytes it took into a checksum and compares it with
// the checksum of the file's bytes, so a faster run that reads wrongly fails.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/input_buffer.h"
#include "memory_host_file.h"

namespace {

using qafilter::kEndOfFile;

constexpr size_t kFileSize = 4 << 20;

const std::vector<uint8_t>& FileBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> made(kFileSize);
        uint32_t state = 12345;
        for (uint8_t& byte : made) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        return made;
    }();
    return bytes;
}

// Fletcher-style: a sum and a sum of sums, cheap enough not to hide the reads.
struct Checksum {
    uint32_t sum = 0;
    uint32_t sumOfSums = 0;
    void Add(uint32_t byte) {
        sum += byte;
        sumOfSums += sum;
    }
    bool operator==(const Checksum&) const = default;
};

Checksum ChecksumOf(const std::vector<uint8_t>& bytes) {
    Checksum checksum;
    for (uint8_t byte : bytes) checksum.Add(byte);
    return checksum;
}

struct Window {
    qatest::MemoryHostFile file;
    InputBuffer* stream;
    explicit Window(const std::vector<uint8_t>& bytes) : file(bytes) {
        stream = qafilter::CreateInputBuffer(file.file());
    }
    ~Window() { qafilter::DestroyInputBuffer(stream); }
};

// Every byte of the file with ReadByte, then the end of the file.
void BM_ReadByte(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = FileBytes();
    const Checksum expected = ChecksumOf(bytes);
    Window window(bytes);
    for (auto _ : state) {
        qafilter::Seek(window.stream, 0, qafilter::kSeekFromStart);
        Checksum checksum;
        for (uint16_t byte = qafilter::ReadByte(window.stream); byte != kEndOfFile;
             byte = qafilter::ReadByte(window.stream)) {
            checksum.Add(byte);
        }
        if (!(checksum == expected)) state.SkipWithError("bytes read differ from the file");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    char label[32];
    std::snprintf(label, sizeof label, "checksum %08x%08x", expected.sum, expected.sumOfSums);
    state.SetLabel(label);
}
BENCHMARK(BM_ReadByte);

// The reference: ReadByte's own steps over the same host file in 2048-byte
// chunks, with the count and the cursor in local variables (registers) rather
// than in the window's record.
void BM_BareChunkReader(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = FileBytes();
    const Checksum expected = ChecksumOf(bytes);
    qatest::MemoryHostFile file(bytes);
    HostFile* host = file.file();
    uint8_t chunk[qafilter::kWindowSize];
    for (auto _ : state) {
        host->seek(host, qafilter::kSeekFromStart, 0);
        int left = 0;
        const uint8_t* cursor = chunk;
        auto take = [&]() -> uint16_t {
            if (left > 0) {
                --left;
                return *cursor++;
            }
            uint32_t filled = 0;
            if (host->read(host, chunk, sizeof chunk, &filled) != 0 || filled == 0) {
                return kEndOfFile;
            }
            left = static_cast<int>(filled) - 1;
            cursor = chunk + 1;
            return chunk[0];
        };
        Checksum checksum;
        for (uint16_t byte = take(); byte != kEndOfFile; byte = take()) checksum.Add(byte);
        if (!(checksum == expected)) state.SkipWithError("bytes read differ from the file");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareChunkReader);

// Every other byte read, the others passed over with SkipByte.
void BM_ReadAndSkipByte(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = FileBytes();
    Checksum expected;
    for (size_t i = 0; i < bytes.size(); i += 2) expected.Add(bytes[i]);
    Window window(bytes);
    for (auto _ : state) {
        qafilter::Seek(window.stream, 0, qafilter::kSeekFromStart);
        Checksum checksum;
        for (uint16_t byte = qafilter::ReadByte(window.stream); byte != kEndOfFile;
             byte = qafilter::ReadByte(window.stream)) {
            checksum.Add(byte);
            qafilter::SkipByte(window.stream);
        }
        if (!(checksum == expected)) state.SkipWithError("bytes read differ from the file");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadAndSkipByte);

// The record reader's pattern: a seek to each value, then its bytes.  Values
// of `range(0)` bytes lie back to back, so most seeks land in the window.
void BM_SeekThenRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = FileBytes();
    const auto valueSize = static_cast<uint32_t>(state.range(0));
    const auto valueCount = static_cast<uint32_t>(bytes.size() / valueSize);
    Checksum expected;
    for (size_t i = 0; i < size_t{valueCount} * valueSize; ++i) expected.Add(bytes[i]);
    Window window(bytes);
    for (auto _ : state) {
        Checksum checksum;
        for (uint32_t value = 0; value < valueCount; ++value) {
            qafilter::Seek(window.stream, value * valueSize, qafilter::kSeekFromStart);
            for (uint32_t i = 0; i < valueSize; ++i) {
                checksum.Add(qafilter::ReadByte(window.stream));
            }
        }
        if (!(checksum == expected)) state.SkipWithError("bytes read differ from the file");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * size_t{valueCount} * valueSize));
    state.counters["seeks/s"] = benchmark::Counter(static_cast<double>(valueCount),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeekThenRead)->Arg(8)->Arg(32)->Arg(128);

}  // namespace
