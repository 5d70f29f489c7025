// database_fuzzer.cpp -- one host session over a database file, through the exported names
#include <cstring>

#include "checking_host.h"
#include "fuzz_targets.h"
#include "qafilter.h"

namespace qafuzz {

namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr std::size_t kFileInfoRoom = 64;

uint32_t Little32(const uint8_t* bytes) {
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

// The host's choices come from the input: its first byte (which the filter
// never reads, the chain starting at 3584) picks the record break to save at,
// its last four bytes the block of the direct read.
int SaveAtRecord(const uint8_t* data, std::size_t size) { return size > 0 ? 1 + data[0] % 8 : 1; }

uint32_t DirectReadPosition(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    uint32_t raw = Little32(data + size - 4);
    return (raw & 0x80000000u) != 0 ? raw : raw % static_cast<uint32_t>(size + 1);
}

// The open fills the first 21 bytes of the host's record and nothing else.
void CheckFileInfo(CheckingHost& host, const uint8_t* info) {
    static const char kName[] = "Q&A Database";
    bool filled = Little32(info) == QAFILTER_FILE_CLASS &&
                  Little32(info + 4) == QAFILTER_FILE_VERSION &&
                  std::memcmp(info + 8, kName, sizeof kName) == 0;
    if (!filled) host.Fail("the file information record was not filled as documented");
    for (std::size_t i = QAFILTER_FILE_INFO_SIZE; i < kFileInfoRoom; ++i) {
        if (info[i] != kUntouched) {
            host.Fail("the open wrote past the 21 bytes of the file information record");
            break;
        }
    }
}

int16_t Read(CheckingHost& host, Proc* proc, InputBuffer* stream) {
    host.Begin(Phase::kRead, proc);
    int16_t result = FylStreamRead(stream, proc);
    host.End();
    if (result != 0) host.Fail("FylStreamRead returned " + std::to_string(result));
    return result;
}

// Stops at a record break, saves the position, reads on to the end, then
// restores the position and reads on again: both reads must send the same.
void SaveReadOnAndRestore(CheckingHost& host, Proc* proc, InputBuffer* stream, int save_at) {
    host.StopAtRecord(save_at);
    Read(host, proc, stream);
    host.StopAtRecord(0);
    if (!host.stopped_at_record() || !host.fault().empty()) return;

    if (FylStreamTell(stream, proc) != 0) host.Fail("FylStreamTell did not return 0");
    uint8_t saved[QAFILTER_SAVE_DATA_SIZE];
    FylGetData(saved, proc);
    // Only these two reads are compared.
    host.TakeTranscript();
    host.Transcribe(true);
    Read(host, proc, stream);
    uint64_t first = host.TakeTranscript();
    bool ended = host.section_ended();

    FylSetData(saved, proc);
    if (FylStreamSeek(stream, proc) != 0) host.Fail("FylStreamSeek failed on a readable file");
    host.RestartRecordSequence();
    Read(host, proc, stream);
    uint64_t second = host.TakeTranscript();
    host.Transcribe(false);
    if (ended && host.fault().empty() && first != second) {
        host.Fail("reading on from a restored position sent other calls than the first time");
    }
}

void Drive(CheckingHost& host, Proc* proc, InputBuffer* stream, const uint8_t* data,
           std::size_t size, const SessionOptions& options) {
    host.Transcribe(false);
    uint8_t info[kFileInfoRoom];
    std::memset(info, kUntouched, sizeof info);
    host.Begin(Phase::kOpen, proc);
    int16_t opened = FylStreamOpen(stream, 0x11111111u, 0x22222222u, info, proc);
    host.End();
    CheckFileInfo(host, info);
    if (opened != 0 && opened != -3) host.Fail("FylStreamOpen returned " + std::to_string(opened));
    if (opened != 0) return;

    host.Begin(Phase::kSection, proc);
    int16_t described = FylStreamSection(stream, proc);
    host.End();
    if (described != 0) host.Fail("FylStreamSection returned " + std::to_string(described));

    if (options.save_and_restore) {
        SaveReadOnAndRestore(host, proc, stream, SaveAtRecord(data, size));
    } else {
        Read(host, proc, stream);
    }
    // A host may ask again at the end of the section; the read must end.
    host.RestartRecordSequence();
    Read(host, proc, stream);

    if (options.direct_read) {
        uint32_t position = DirectReadPosition(data, size);
        host.ExpectRecordAt(position);
        host.Begin(Phase::kReadRecord, proc);
        int32_t answer = FylStreamReadRecord(stream, position, proc);
        host.End();
        if (answer != CheckingHost::kDirectReadAnswer) {
            host.Fail("FylStreamReadRecord did not return the host's answer to its break");
        }
    }
}

}  // namespace

std::string RunDatabaseSession(const uint8_t* data, std::size_t size,
                               const SessionOptions& options) {
    CheckingHost host(data, size);
    InputBuffer* stream = nullptr;
    Proc* proc = host.Bind(&stream);
    if (proc == nullptr) return host.fault();
    Drive(host, proc, stream, data, size, options);
    if (options.counts != nullptr) {
        *options.counts = {host.file_calls(), host.bytes_read(), host.output_calls(),
                           host.items()};
    }

    host.Unbind(proc, stream);
    return host.fault();
}

}  // namespace qafuzz
