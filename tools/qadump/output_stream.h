// output_stream.h -- buffered output to a file descriptor
//
// Writers format straight into the buffer (Reserve, then Commit); it goes to
// the descriptor in large writes.  The first failed write is kept and every
// later byte is dropped, so a writer checks once, at the end.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qadump {

class OutputStream {
public:
    explicit OutputStream(int fd);
    ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Room for `count` bytes; write them, then Commit the number written.
    char* Reserve(size_t count) {
        if (capacity_ - size_ < count) MakeRoom(count);
        return buffer_.get() + size_;
    }
    void Commit(size_t count) { size_ += count; }

    void Append(std::string_view bytes) {
        if (bytes.empty()) return;
        std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void Put(char c) {
        if (size_ == capacity_) MakeRoom(1);
        buffer_[size_++] = c;
    }

    // Writes what is buffered; false once any write has failed.
    bool Flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // errno of the first failed write

private:
    void MakeRoom(size_t count);
    void WriteOut();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t size_ = 0;
    size_t capacity_;
    int error_ = 0;
};

}  // namespace qadump
