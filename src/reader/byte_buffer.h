// byte_buffer.h -- a growable byte buffer that is reused from record to record
//
// Reserve hands out room without zeroing it; the caller writes and then
// commits what it wrote.  clear() keeps the memory, so once the buffer has
// grown to the longest record, gathering a record allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace qareader {

class ByteBuffer {
public:
    size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    void clear() { size_ = 0; }

    // Room for `count` more bytes at the end (count > 0: an empty buffer has
    // no memory).  Throws std::bad_alloc.
    char* Reserve(size_t count) {
        if (capacity_ - size_ < count) Grow(count);
        return data_.get() + size_;
    }
    void Commit(size_t count) { size_ += count; }

    void Append(const char* bytes, size_t count) {
        if (count == 0) return;
        std::memcpy(Reserve(count), bytes, count);
        size_ += count;
    }
    // Appends `count` bytes and a NUL after them, with one test for room.
    void AppendText(const char* bytes, size_t count) {
        char* out = Reserve(count + 1);
        std::memcpy(out, bytes, count);
        out[count] = '\0';
        size_ += count + 1;
    }
    // As AppendText, from bytes that can be read 16 at a time whatever
    // `count` is: a short text is copied as one block of 16 bytes.
    void AppendShortText(const char* bytes, size_t count) {
        constexpr size_t kBlock = 16;
        char* out = Reserve(count < kBlock ? kBlock : count + 1);
        if (count < kBlock) {
            std::memcpy(out, bytes, kBlock);
        } else {
            std::memcpy(out, bytes, count);
        }
        out[count] = '\0';
        size_ += count + 1;
    }
    void Append(char byte) {
        *Reserve(1) = byte;
        ++size_;
    }

private:
    void Grow(size_t count) {
        size_t wanted = capacity_ == 0 ? 4096 : capacity_ * 2;
        while (wanted - size_ < count) wanted *= 2;
        std::unique_ptr<char[]> larger(new char[wanted]);
        if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
        data_ = std::move(larger);
        capacity_ = wanted;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace qareader
