// memory_host_file.h -- a HostFile over bytes in memory that counts its calls
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qafilter.h"

namespace qatest {

class MemoryHostFile {
public:
    explicit MemoryHostFile(std::vector<uint8_t> bytes = {});

    HostFile* file() { return &host_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void set_bytes(std::vector<uint8_t> bytes) { bytes_ = std::move(bytes); }
    uint32_t position() const { return position_; }

    // Calls made by the filter, and a log of them ("read 2048", "seek 0 100", "tell").
    int reads = 0;
    int seeks = 0;
    int tells = 0;
    uint64_t bytes_read = 0;  // bytes handed to the filter
    bool keep_log = false;
    std::vector<std::string> log;
    void ResetCounts();

    // Failures on demand: the read with this number (counted from 1) and every
    // later one fail; every seek or tell fails while the flag is set.
    int fail_reads_from = 0;
    bool fail_seeks = false;
    bool fail_tells = false;

private:
    static int32_t QAFILTER_CALL Read(HostFile* file, void* buffer, uint32_t size,
                                      uint32_t* countOut);
    static int32_t QAFILTER_CALL Seek(HostFile* file, uint32_t origin, uint32_t offset);
    static int32_t QAFILTER_CALL Tell(HostFile* file, uint32_t* positionOut);
    static MemoryHostFile* Self(HostFile* file);

    HostFile host_{};
    std::vector<uint8_t> bytes_;
    uint32_t position_ = 0;
};

}  // namespace qatest
