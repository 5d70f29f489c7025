// source.cpp -- HostRead, HostSeek and HostTell over a file, memory or the caller's routines
#include "reader/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace qareader {

namespace {

constexpr uint64_t kLargestReadable = uint64_t{1} << 32;  // offsets are 32-bit
constexpr size_t kFileChunkSize = size_t{256} * 1024;
constexpr size_t kIoChunkSize = size_t{64} * 1024;

constexpr char kTooLarge[] =
    "file is 4 GiB or larger; the format's offsets are 32-bit, so it cannot be read";

// Fills `opening` for a failure and returns false.
bool Refuse(SourceOpening* opening, int status, std::string message, int system_error = 0) {
    opening->status = status;
    opening->system_error = system_error;
    opening->message = std::move(message);
    return false;
}

// Refuses an empty file and one of 4 GiB or more.
bool CheckSize(uint64_t size, SourceOpening* opening) {
    if (size == 0) return Refuse(opening, QAREADER_ERROR_EMPTY, "empty file");
    if (size >= kLargestReadable) return Refuse(opening, QAREADER_ERROR_TOO_LARGE, kTooLarge);
    return true;
}

// A source read in chunks: Fetch fills a chunk from a position on.  A few
// chunks are kept, and a new place takes the one used least recently, so that
// reads going back and forth between a few places of the file (the field
// descriptors of a record of more than 200 fields, which the filter looks up
// for every record, and the record's values) fetch each place once.  A chunk
// fetched after a jump is small; reading straight on from one fetches it
// again whole.
class ChunkedSource : public Source {
protected:
    explicit ChunkedSource(size_t chunk_size) : chunk_size_(chunk_size) {}

    // Reads up to `size` bytes at `position` into `buffer`, storing the count;
    // false after recording a failure.
    virtual bool Fetch(uint64_t position, char* buffer, size_t size, size_t* count) = 0;

private:
    static constexpr size_t kChunks = 4;
    static constexpr size_t kJumpSize = size_t{64} * 1024;

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
        uint64_t start = 0;
        size_t length = 0;  // bytes held; 0 for none
        uint64_t used = 0;  // when it last served a read; 0 for never
    };

    bool ReadAt(uint64_t position, char* buffer, size_t size, size_t* count) override {
        size_t copied = 0;
        while (copied < size) {
            const uint64_t at = position + copied;
            bool failed = false;
            const Chunk* chunk = ChunkAt(at, &failed);
            if (failed) {
                *count = 0;
                return false;
            }
            if (chunk == nullptr) break;  // the end of the file
            const auto available = static_cast<size_t>(chunk->start + chunk->length - at);
            const size_t take = std::min(size - copied, available);
            std::memcpy(buffer + copied, chunk->bytes.get() + (at - chunk->start), take);
            copied += take;
        }
        *count = copied;
        return true;
    }

    // The chunk that holds `at`, fetched when none does; null at the end of
    // the file, and after a failed fetch with `*failed` set.
    const Chunk* ChunkAt(uint64_t at, bool* failed) {
        Chunk* straight_on = nullptr;
        Chunk* oldest = &chunks_[0];
        for (Chunk& chunk : chunks_) {
            if (chunk.length > 0 && at >= chunk.start && at - chunk.start < chunk.length) {
                chunk.used = ++clock_;
                return &chunk;
            }
            if (chunk.length > 0 && at == chunk.start + chunk.length) straight_on = &chunk;
            if (chunk.used < oldest->used) oldest = &chunk;
        }
        Chunk& chunk = straight_on != nullptr ? *straight_on : *oldest;
        const size_t size = straight_on != nullptr ? chunk_size_ : std::min(chunk_size_, kJumpSize);
        if (chunk.capacity < size) {
            chunk.bytes.reset(new char[size]);
            chunk.capacity = size;
        }
        chunk.start = at;
        chunk.length = 0;
        chunk.used = ++clock_;
        if (!Fetch(at, chunk.bytes.get(), size, &chunk.length)) {
            chunk.length = 0;
            *failed = true;
            return nullptr;
        }
        return chunk.length == 0 ? nullptr : &chunk;
    }

    size_t chunk_size_;
    Chunk chunks_[kChunks];
    uint64_t clock_ = 0;
};

class PathSource final : public ChunkedSource {
public:
    PathSource() : ChunkedSource(kFileChunkSize) {}
    ~PathSource() override {
        if (fd_ >= 0) close(fd_);
    }

    // Opens `path`; false with `opening` filled when it cannot be read.
    bool OpenFile(const char* path, SourceOpening* opening) {
        // Without a writer, a FIFO's open would wait for one: it is refused
        // below as any file that is not regular.  Reads of a regular file
        // never block, whatever the flag says.
        fd_ = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat& status = opened_;
        if (fd_ < 0 || fstat(fd_, &status) != 0) {
            const int error_number = errno;
            return Refuse(opening, QAREADER_ERROR_IO, ErrnoText(error_number), error_number);
        }
        if (S_ISDIR(status.st_mode)) {
            return Refuse(opening, QAREADER_ERROR_IO, ErrnoText(EISDIR), EISDIR);
        }
        if (!S_ISREG(status.st_mode)) {
            return Refuse(opening, QAREADER_ERROR_IO, "not a regular file");
        }
        size_ = static_cast<uint64_t>(status.st_size);
        if (!CheckSize(size_, opening)) return false;
#if defined(POSIX_FADV_SEQUENTIAL)
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        return true;
    }

    void CheckUnchanged() override {
        struct stat now;
        if (fstat(fd_, &now) != 0) return;
        if (static_cast<uint64_t>(now.st_size) != size_) {
            RecordChange(Change::kSizeChanged, static_cast<uint64_t>(now.st_size));
        } else if (now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
                   now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec) {
            RecordChange(Change::kWritten);
        }
    }

private:
    bool Fetch(uint64_t position, char* buffer, size_t size, size_t* count) override {
        // What lies beyond the size at open is not read: a file that grows
        // is read as it was (and found changed at the end).
        *count = 0;
        if (position >= size_) return true;
        size = static_cast<size_t>(std::min<uint64_t>(size, size_ - position));
        ssize_t got;
        do {
            got = pread(fd_, buffer, size, static_cast<off_t>(position));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error_number = errno;
            RecordFailure(error_number, ErrnoText(error_number));
            return false;
        }
        *count = static_cast<size_t>(got);
        return true;
    }

    int fd_ = -1;
    struct stat opened_ {};
};

class MemorySource final : public Source {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const char*>(data)) {
        size_ = size;
    }

private:
    bool ReadAt(uint64_t position, char* buffer, size_t size, size_t* count) override {
        *count = 0;
        if (position >= size_) return true;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, size_ - position));
        std::memcpy(buffer, data_ + position, take);
        *count = take;
        return true;
    }

    const char* data_;
};

class IoSource final : public ChunkedSource {
public:
    explicit IoSource(const qareader_io& io) : ChunkedSource(kIoChunkSize), io_(io) {
        size_ = io.size_bytes;
    }

private:
    bool Fetch(uint64_t position, char* buffer, size_t size, size_t* count) override {
        *count = 0;
        if (position >= size_) return true;
        size = static_cast<size_t>(std::min<uint64_t>(size, size_ - position));
        if (position != io_position_) {
            const int result = io_.seek(io_.context, position);
            if (result != 0) {
                io_position_ = UINT64_MAX;  // unknown: seek again next time
                RecordFailure(0, "the seek routine returned " + std::to_string(result));
                return false;
            }
            io_position_ = position;
        }
        // Until the chunk is full or the caller's file ends.
        while (*count < size) {
            size_t got = 0;
            const int result = io_.read(io_.context, buffer + *count, size - *count, &got);
            if (result != 0) {
                io_position_ = UINT64_MAX;
                RecordFailure(0, "the read routine returned " + std::to_string(result));
                return false;
            }
            if (got == 0) break;
            got = std::min(got, size - *count);
            *count += got;
            io_position_ += got;
        }
        return true;
    }

    qareader_io io_;
    uint64_t io_position_ = 0;
};

}  // namespace

std::string ErrnoText(int error_number) {
    std::string text = std::strerror(error_number);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

Source::Source() {
    host_.hostData = this;
    host_.read = &Source::HostRead;
    host_.seek = &Source::HostSeek;
    host_.tell = &Source::HostTell;
}

void Source::ClearReadError() {
    read_failed_ = false;
    read_errno_ = 0;
    read_error_.clear();
}

void Source::RecordFailure(int error_number, const std::string& text) {
    if (read_failed_) return;
    read_failed_ = true;
    read_errno_ = error_number;
    try {
        read_error_ = text;
    } catch (...) {  // the failure stays recorded without its text
    }
}

void Source::RecordChange(Change change, uint64_t at) {
    change_pending_ = true;
    if (change_ != Change::kNone) return;
    change_ = change;
    change_at_ = at;
}

std::string Source::ChangeText() const {
    switch (change_) {
        case Change::kNone: break;
        case Change::kEndedEarly:
            return "reading found its end at byte " + std::to_string(change_at_) + " of the " +
                   std::to_string(size_) + " it had when opened";
        case Change::kSizeChanged:
            return "it had " + std::to_string(size_) + " bytes when opened and " +
                   std::to_string(change_at_) + " when reading ended";
        case Change::kWritten: return "it was written to after it was opened";
    }
    return std::string();
}

bool Source::TakeChange() {
    const bool pending = change_pending_;
    change_pending_ = false;
    return pending;
}

int32_t QAFILTER_CALL Source::HostRead(HostFile* file, void* buffer, uint32_t size,
                                       uint32_t* count_out) {
    auto* self = static_cast<Source*>(file->hostData);
    size_t count = 0;
    const bool ok = self->ReadAt(self->position_, static_cast<char*>(buffer), size, &count);
    // Fewer bytes than asked for before the size the file had at open: it
    // ended early, cut or changed since.
    if (ok && count < size && self->position_ + count < self->size_) {
        self->RecordChange(Change::kEndedEarly, self->position_ + count);
    }
    *count_out = static_cast<uint32_t>(count);
    self->position_ += count;
    return ok ? 0 : -1;
}

int32_t QAFILTER_CALL Source::HostSeek(HostFile* file, uint32_t origin, uint32_t offset) {
    auto* self = static_cast<Source*>(file->hostData);
    int64_t base = 0;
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
    const int64_t target = base + distance;
    if (target < 0) return -1;
    self->position_ = static_cast<uint64_t>(target);
    return 0;
}

int32_t QAFILTER_CALL Source::HostTell(HostFile* file, uint32_t* position_out) {
    auto* self = static_cast<Source*>(file->hostData);
    if (self->position_ > UINT32_MAX) return -1;
    *position_out = static_cast<uint32_t>(self->position_);
    return 0;
}

std::unique_ptr<Source> OpenPathSource(const char* path, SourceOpening* opening) {
    auto source = std::make_unique<PathSource>();
    if (!source->OpenFile(path, opening)) return nullptr;
    return source;
}

std::unique_ptr<Source> OpenMemorySource(const void* data, size_t size, SourceOpening* opening) {
    if (!CheckSize(size, opening)) return nullptr;
    if (data == nullptr) {
        Refuse(opening, QAREADER_ERROR_ARGUMENT, "no data");
        return nullptr;
    }
    return std::make_unique<MemorySource>(data, size);
}

std::unique_ptr<Source> OpenIoSource(const qareader_io& io, SourceOpening* opening) {
    if (io.read == nullptr || io.seek == nullptr) {
        Refuse(opening, QAREADER_ERROR_ARGUMENT, "the io routines are missing");
        return nullptr;
    }
    if (!CheckSize(io.size_bytes, opening)) return nullptr;
    return std::make_unique<IoSource>(io);
}

}  // namespace qareader
