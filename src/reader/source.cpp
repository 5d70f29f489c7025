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

// A source read in chunks: Fetch fills the chunk from a position on.
class ChunkedSource : public Source {
protected:
    explicit ChunkedSource(size_t chunk_size)
        : chunk_(new char[chunk_size]), capacity_(chunk_size) {}

    // Reads up to `size` bytes at `position` into `buffer`, storing the count;
    // false after recording a failure.
    virtual bool Fetch(uint64_t position, char* buffer, size_t size, size_t* count) = 0;

private:
    bool ReadAt(uint64_t position, char* buffer, size_t size, size_t* count) override {
        size_t copied = 0;
        while (copied < size) {
            const uint64_t at = position + copied;
            if (at < chunk_start_ || at >= chunk_start_ + chunk_length_) {
                chunk_start_ = at;
                chunk_length_ = 0;
                if (!Fetch(at, chunk_.get(), capacity_, &chunk_length_)) {
                    *count = 0;
                    return false;
                }
                if (chunk_length_ == 0) break;  // the end of the file
            }
            const auto available = static_cast<size_t>(chunk_start_ + chunk_length_ - at);
            const size_t take = std::min(size - copied, available);
            std::memcpy(buffer + copied, chunk_.get() + (at - chunk_start_), take);
            copied += take;
        }
        *count = copied;
        return true;
    }

    std::unique_ptr<char[]> chunk_;
    size_t capacity_;
    uint64_t chunk_start_ = 0;
    size_t chunk_length_ = 0;
};

class PathSource final : public ChunkedSource {
public:
    PathSource() : ChunkedSource(kFileChunkSize) {}
    ~PathSource() override {
        if (fd_ >= 0) close(fd_);
    }

    // Opens `path`; false with `opening` filled when it cannot be read.
    bool OpenFile(const char* path, SourceOpening* opening) {
        fd_ = open(path, O_RDONLY | O_CLOEXEC);
        struct stat status;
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

private:
    bool Fetch(uint64_t position, char* buffer, size_t size, size_t* count) override {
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

int32_t QAFILTER_CALL Source::HostRead(HostFile* file, void* buffer, uint32_t size,
                                       uint32_t* count_out) {
    auto* self = static_cast<Source*>(file->hostData);
    size_t count = 0;
    const bool ok = self->ReadAt(self->position_, static_cast<char*>(buffer), size, &count);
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
