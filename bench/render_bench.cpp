// render_bench.cpp -- values per second of each renderer, over an input in memory
//
// Each benchmark lays a set of stored values one after another in a memory
// file small enough for one input window, and renders them in turn as the
// record reader does: seek to the value, set the field's length, call the
// renderer.  The timed runs use output routines that do nothing; one run
// beforehand with the hashing routines gives the checksum of the output, shown
// as the benchmark's label so that a faster build that renders differently
// stands out.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/proc.h"
#include "input/input_buffer.h"
#include "memory_host_file.h"
#include "qafilter.h"
#include "quiet_host.h"
#include "render/render.h"

namespace {

using qabench::HostMode;
using Renderer = int16_t (*)(Proc*);

// The defaults describe a text field. Benchmarks override single members with designated
// initializers, which must follow this declaration order. The ValueSet constructor copies the
// first three to the field entry and the two formats to the Proc.
struct Settings {
    uint16_t kind = qafilter::KindText;
    uint8_t decimals = 2;
    uint8_t grouping = 1;
    uint8_t dateFormat = 9;
    uint8_t timeFormat = 0;
};

// Nothing marks where one value ends, so only the offsets and lengths kept by ValueSet tell them
// apart.
std::string Joined(const std::vector<std::string>& values) {
    std::string joined;
    for (const std::string& value : values) joined += value;
    return joined;
}

// One bound document whose file holds `values` back to back.
class ValueSet {
public:
    ValueSet(const std::vector<std::string>& values, const Settings& settings)
        : file_(Bytes(values)) {
        // Offsets are running sums of the sizes: "Smith", "Jones, Mary" and "12 High Street" start
        // at 0, 5 and 16. An empty value gets length 0 and shares its offset with the value after
        // it. Lengths are held as int16_t, so a value may have at most 32767 bytes.
        uint32_t offset = 0;
        for (const std::string& value : values) {
            offsets_.push_back(offset);
            lengths_.push_back(static_cast<int16_t>(value.size()));
            offset += static_cast<uint32_t>(value.size());
        }
        proc_ = FylAllocProc();
        FylLocalUp(file_.file(), &stream_, proc_);
        // A renderer is handed nothing but the Proc, so the stream has to be reachable from there.
        proc_->input = stream_;
        qafilter::FieldEntry& field = proc_->fieldTable[0];
        field.kind = settings.kind;
        field.decimals = settings.decimals;
        field.grouping = settings.grouping;
        proc_->currencyChar = '$';
        proc_->currencyPlacement = 1;
        proc_->moneyDecimals = 2;
        proc_->decimalConvention = 1;
        proc_->dateFormat = settings.dateFormat;
        proc_->timeFormat = settings.timeFormat;
    }
    ~ValueSet() {
        // The stream is released while the Proc and file_ still exist; file_, being a member, goes
        // only after this body has run.
        HostFile* unbound = nullptr;
        FylLocalDown(stream_, &unbound);
        FylFreeProc(proc_);
    }
    // A copy would release the same stream and Proc a second time.
    ValueSet(const ValueSet&) = delete;
    ValueSet& operator=(const ValueSet&) = delete;

    bool bound() const { return proc_ != nullptr && stream_ != nullptr; }
    size_t size() const { return offsets_.size(); }
    Proc* proc() { return proc_; }

    void RenderAll(Renderer renderer) {
        for (size_t i = 0; i < offsets_.size(); ++i) {
            // Position and length must both be set before the call, since all values share field
            // entry 0 and differ only in these two. The renderer's return value is dropped.
            qafilter::Seek(stream_, offsets_[i], qafilter::kSeekFromStart);
            proc_->fieldTable[0].length = lengths_[i];
            renderer(proc_);
        }
    }

private:
    // Static because it runs in the member initializer list. The joined text is kept in a named
    // string so that begin and end come from the same object.
    static std::vector<uint8_t> Bytes(const std::vector<std::string>& values) {
        const std::string joined = Joined(values);
        return std::vector<uint8_t>(joined.begin(), joined.end());
    }

    qatest::MemoryHostFile file_;
    Proc* proc_ = nullptr;
    InputBuffer* stream_ = nullptr;
    std::vector<uint32_t> offsets_;
    std::vector<int16_t> lengths_;
};

void RenderValues(benchmark::State& state, Renderer renderer,
                  const std::vector<std::string>& values, const Settings& settings) {
    ValueSet set(values, settings);
    if (!set.bound()) {
        state.SkipWithError("no memory for the document");
        return;
    }
    qabench::InstallHost(set.proc(), HostMode::kHashing);
    set.RenderAll(renderer);
    char label[40];
    // The hash is formatted now because the next InstallHost makes Totals() refer to the quiet
    // routines' totals.
    std::snprintf(label, sizeof label, "checksum %016" PRIx64, qabench::Totals().hash);

    qabench::InstallHost(set.proc(), HostMode::kQuiet);
    for (auto _ : state) {
        set.RenderAll(renderer);
        // Makes the compiler treat memory as observed, so it cannot drop the renderers' stores as
        // unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.size()));
    state.SetLabel(label);
}

std::vector<std::string> Repeated(const std::vector<std::string>& values, int times) {
    std::vector<std::string> repeated;
    for (int i = 0; i < times; ++i) repeated.insert(repeated.end(), values.begin(), values.end());
    return repeated;
}

// A note of `length` bytes with a 255 pair every 50 bytes.
std::string Note(int length) {
    // The 255 falls on indexes 49, 99, 149 and so on. Note(129) therefore ends in a letter, while
    // Note(200), Note(300) and Note(500) end in the 255 itself.
    std::string note;
    for (int i = 0; i < length; ++i)
        note += i % 50 == 49 ? '\xFF' : static_cast<char>('a' + i % 26);
    return note;
}

void BM_RenderShortText(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderText,
                 Repeated({"Smith", "Jones, Mary", "12 High Street", "Springfield", ""}, 16), {});
}
BENCHMARK(BM_RenderShortText);

void BM_RenderLongText(benchmark::State& state) {
    // Two rounds take 2 * (300 + 129 + 500) = 1858 bytes, which fits the 2048-byte window. A third
    // would make 2787, and the timing would then include refills from the file.
    RenderValues(state, &qafilter::RenderText, Repeated({Note(300), Note(129), Note(500)}, 2), {});
}
BENCHMARK(BM_RenderLongText);

void BM_RenderWholeText(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderText, Repeated({Note(200), Note(40)}, 6),
                 {.kind = qafilter::KindWholeText});
}
BENCHMARK(BM_RenderWholeText);

// Shared by the number and money benchmarks: a negative value, fractions of one to four digits, a
// whole number and an empty value.
const std::vector<std::string> kNumbers = {"1234567.5", "-42.125", "0.5", "98765", "12.3456", ""};

void BM_RenderNumber(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderNumber, Repeated(kNumbers, 16),
                 {.kind = qafilter::KindNumber, .decimals = static_cast<uint8_t>(state.range(0))});
}
BENCHMARK(BM_RenderNumber)->Arg(2)->Arg(qafilter::kFreeDecimals);

void BM_RenderMoney(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderMoney, Repeated(kNumbers, 16),
                 {.kind = qafilter::KindMoney});
}
BENCHMARK(BM_RenderMoney);

// The argument selects the date format. The values mix separators and unpadded parts, and include
// a month 13 and an empty value.
void BM_RenderDate(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderDate,
                 Repeated({"1998/02/05", "2003-11-30", "1898/1/5", "1998/13/05", ""}, 16),
                 {.kind = qafilter::KindDate, .dateFormat = static_cast<uint8_t>(state.range(0))});
}
BENCHMARK(BM_RenderDate)->Arg(1)->Arg(3)->Arg(9)->Arg(11);

// The argument selects the time format; the values cover midnight, noon, an hour of 24 and an
// empty value.
void BM_RenderTime(benchmark::State& state) {
    RenderValues(state, &qafilter::RenderTime,
                 Repeated({"00:00", "09:15", "12:00", "13:05", "24:00", ""}, 16),
                 {.kind = qafilter::KindTime, .timeFormat = static_cast<uint8_t>(state.range(0))});
}
BENCHMARK(BM_RenderTime)->Arg(0)->Arg(1)->Arg(3);

}  // namespace
