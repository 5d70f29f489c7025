// memory_host_file.cpp -- reads, seeks and tells over a byte vector
#include "memory_host_file.h"

#include <algorithm>
#include <cstring>

namespace qatest {

// The host callbacks get back to this object through hostData, so it must stay at its address
// while host_ is in use.
MemoryHostFile::MemoryHostFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    host_.hostData = this;
    host_.read = &MemoryHostFile::Read;
    host_.seek = &MemoryHostFile::Seek;
    host_.tell = &MemoryHostFile::Tell;
}

// Leaves the position and the failure settings alone. As fail_reads_from is compared with `reads`,
// its count starts anew here.
void MemoryHostFile::ResetCounts() {
    reads = seeks = tells = 0;
    bytes_read = 0;
    log.clear();
}

MemoryHostFile* MemoryHostFile::Self(HostFile* file) {
    return static_cast<MemoryHostFile*>(file->hostData);
}

int32_t MemoryHostFile::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* countOut) {
    MemoryHostFile* self = Self(file);
    ++self->reads;
    if (self->keep_log) self->log.push_back("read " + std::to_string(size));
    // The read is counted before the test, so a setting of 2 lets one read succeed and fails those
    // after it; 0 turns failing off.
    if (self->fail_reads_from > 0 && self->reads >= self->fail_reads_from) {
        *countOut = 0;
        return 1;
    }
    // A seek may have put the position past the end, where the subtraction would wrap. With 10
    // bytes and position 8, a read of 5 gets 2 and still returns 0.
    uint32_t available = self->position_ < self->bytes_.size()
                             ? static_cast<uint32_t>(self->bytes_.size() - self->position_)
                             : 0;
    uint32_t count = std::min(size, available);
    if (count > 0) std::memcpy(buffer, self->bytes_.data() + self->position_, count);
    self->position_ += count;
    self->bytes_read += count;
    *countOut = count;
    return 0;
}

int32_t MemoryHostFile::Seek(HostFile* file, uint32_t origin, uint32_t offset) {
    MemoryHostFile* self = Self(file);
    ++self->seeks;
    if (self->keep_log) {
        self->log.push_back("seek " + std::to_string(origin) + " " + std::to_string(offset));
    }
    if (self->fail_seeks) return 1;
    if (origin == 0) {
        self->position_ = offset;
    } else if (origin == 2) {
        // The unsigned sum wraps, so an offset of -2 passed as uint32_t gives 8 in a file of 10
        // bytes.
        self->position_ = static_cast<uint32_t>(self->bytes_.size()) + offset;
    } else {
        self->position_ += offset;
    }
    return 0;
}

int32_t MemoryHostFile::Tell(HostFile* file, uint32_t* positionOut) {
    MemoryHostFile* self = Self(file);
    ++self->tells;
    if (self->keep_log) self->log.push_back("tell");
    // Unlike a failed read, this leaves the caller's output untouched.
    if (self->fail_tells) return 1;
    *positionOut = self->position_;
    return 0;
}

}  // namespace qatest
