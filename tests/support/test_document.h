// test_document.h -- one bound document over a memory file, driven through the entry points
#pragma once

#include <cstdint>
#include <vector>

#include "memory_host_file.h"
#include "qafilter.h"
#include "recording_host.h"

namespace qatest {

// Ties a memory file, a recording host, a document record and a stream together for one test,
// which calls Open before Section and Read.
class TestDocument {
public:
    explicit TestDocument(std::vector<uint8_t> bytes);
    ~TestDocument();
    // A copy would free the same record a second time.
    TestDocument(const TestDocument&) = delete;
    TestDocument& operator=(const TestDocument&) = delete;

    int16_t Open();
    int16_t Section() { return FylStreamSection(stream, proc); }
    int16_t Read() { return FylStreamRead(stream, proc); }
    int32_t ReadRecordAt(uint32_t position) { return FylStreamReadRecord(stream, position, proc); }

    // Members outlive the destructor's body, so the file still exists while the stream is unbound.
    MemoryHostFile file;
    RecordingHost host;
    Proc* proc = nullptr;
    InputBuffer* stream = nullptr;
    uint8_t file_info[64] = {};
};

}  // namespace qatest
