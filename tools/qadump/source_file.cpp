// source_file.cpp -- HostRead, HostSeek and HostTell over a real file
#include "source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messages.h"

namespace qadump {

namespace {

// Gives a reader that works through HostFile callbacks the contents of a regular file. Open checks
// the file and allocates the chunk, so it must succeed before the first Read. Seek only moves
// position_; Read copies from the chunk and has FillChunk load another when the position lies
// outside it. Progress, when wanted, is added to a shared counter as the file is read.
constexpr size_t kChunkSize = size_t{256} * 1024;
constexpr uint64_t kLargestReadable = uint64_t{1} << 32;  // offsets are 32-bit

SourceFile* Self(HostFile* file) { return static_cast<SourceFile*>(file->hostData); }

}  // namespace

SourceFile::SourceFile() {
    // The callbacks find their object through this pointer, so it must stay at the same address
    // while host_ is in use.
    host_.hostData = this;
    host_.read = &SourceFile::Read;
    host_.seek = &SourceFile::Seek;
    host_.tell = &SourceFile::Tell;
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) close(fd_);
}

bool SourceFile::Open(const std::string& path, std::string* error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd_, &status) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = ErrnoText(EISDIR);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    size_ = static_cast<uint64_t>(status.st_size);
    if (size_ == 0) {
        *error = "empty file";
        return false;
    }
    if (size_ >= kLargestReadable) {
        *error = "file is 4 GiB or larger; the format's offsets are 32-bit, so it cannot be read";
        return false;
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    chunk_.reset(new char[kChunkSize]);
    return true;
}

bool SourceFile::FillChunk(uint64_t position) {
    // The chunk is marked empty before the read, so a failed read leaves no old bytes that could
    // pass for those at the new position.
    chunk_start_ = position;
    chunk_length_ = 0;
    ssize_t got;
    do {
        got = pread(fd_, chunk_.get(), kChunkSize, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (read_error_ == 0) read_error_ = errno;
        return false;
    }
    chunk_length_ = static_cast<size_t>(got);
    return true;
}

int32_t SourceFile::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* count_out) {
    SourceFile* self = Self(file);
    *count_out = 0;
    char* out = static_cast<char*>(buffer);
    uint32_t copied = 0;
    // A request may span chunks: 10 bytes at 262140, with the chunk from 0 loaded, take 4 bytes,
    // refill at 262144 and take 6. The end of the file gives a short count and still returns 0.
    while (copied < size) {
        uint64_t chunk_end = self->chunk_start_ + self->chunk_length_;
        if (self->position_ < self->chunk_start_ || self->position_ >= chunk_end) {
            if (!self->FillChunk(self->position_)) return -1;
            if (self->chunk_length_ == 0) break;  // the end of the file
            chunk_end = self->chunk_start_ + self->chunk_length_;
        }
        size_t available = static_cast<size_t>(chunk_end - self->position_);
        size_t take = std::min<size_t>(size - copied, available);
        std::memcpy(out + copied, self->chunk_.get() + (self->position_ - self->chunk_start_),
                    take);
        self->position_ += take;
        copied += static_cast<uint32_t>(take);
    }
    *count_out = copied;
    // reached_ is the furthest position counted, so bytes read again after a seek back are not
    // added twice: from 1000, a read that ends at 600 adds nothing and one that ends at 1500 adds
    // 500.
    if (self->progress_ != nullptr && self->position_ > self->reached_) {
        uint64_t reached = std::min(self->position_, self->size_);
        if (reached > self->reached_) {
            self->progress_->fetch_add(reached - self->reached_, std::memory_order_relaxed);
            self->reached_ = reached;
        }
    }
    return 0;
}

int32_t SourceFile::Seek(HostFile* file, uint32_t origin, uint32_t offset) {
    SourceFile* self = Self(file);
    int64_t base = 0;
    // 0xFFFFFFF0 means 16 bytes back in a relative seek, but in an absolute one it stays unsigned,
    // so that offsets beyond 2 GiB can be reached.
    int64_t distance = static_cast<int32_t>(offset);  // relative seeks may go back
    if (origin == 0) {
        distance = offset;
    } else if (origin == 1) {
        base = static_cast<int64_t>(self->position_);
    } else if (origin == 2) {
        base = static_cast<int64_t>(self->size_);
    } else {
        return -1;
    }
    int64_t target = base + distance;
    if (target < 0) return -1;
    // A position past the end is accepted; the next Read then returns no bytes.
    self->position_ = static_cast<uint64_t>(target);
    return 0;
}

int32_t SourceFile::Tell(HostFile* file, uint32_t* position_out) {
    SourceFile* self = Self(file);
    if (self->position_ > UINT32_MAX) return -1;
    *position_out = static_cast<uint32_t>(self->position_);
    return 0;
}

// Adds the part that was never read, so the shared total comes out at the full size; a second call
// adds nothing.
void SourceFile::FinishProgress() {
    if (progress_ != nullptr && reached_ < size_) {
        progress_->fetch_add(size_ - reached_, std::memory_order_relaxed);
        reached_ = size_;
    }
}

}  // namespace qadump
