// source_file.h -- the database file as the filter's HostFile
//
// The filter reads through a 2048-byte window and asks for the position
// before every refill; this file object answers the position from its own
// count and reads the file in larger chunks, so that a whole read costs one
// system call per chunk.  A failed read is reported to the filter as a failure
// (which it treats as the end of the file) and kept for the host to report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qafilter.h"

namespace qadump {

class SourceFile {
public:
    SourceFile();
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Opens `path` for reading; a directory, a file that is not a regular
    // file, an empty file and a file of 4 GiB or more are refused with a
    // reason, since the format's offsets are 32-bit.
    bool Open(const std::string& path, std::string* error);

    HostFile* host_file() { return &host_; }
    uint64_t size() const { return size_; }
    // The errno of the first failed read, or 0.
    int read_error() const { return read_error_; }

    // Bytes newly reached by reading are added to `counter` (for progress).
    void set_progress_counter(std::atomic<uint64_t>* counter) { progress_ = counter; }
    // Adds what reading did not reach to the progress counter.
    void FinishProgress();

private:
    static int32_t QAFILTER_CALL Read(HostFile* file, void* buffer, uint32_t size,
                                      uint32_t* count_out);
    static int32_t QAFILTER_CALL Seek(HostFile* file, uint32_t origin, uint32_t offset);
    static int32_t QAFILTER_CALL Tell(HostFile* file, uint32_t* position_out);
    bool FillChunk(uint64_t position);

    HostFile host_{};
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::unique_ptr<char[]> chunk_;
    uint64_t chunk_start_ = 0;
    size_t chunk_length_ = 0;
    int read_error_ = 0;
    uint64_t reached_ = 0;
    std::atomic<uint64_t>* progress_ = nullptr;
};

}  // namespace qadump
