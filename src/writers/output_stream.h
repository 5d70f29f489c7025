// output_stream.h -- buffered output to a sink
//
// Writers format straight into the buffer (Reserve, then Commit); it goes to
// the sink in large writes.  The first failed write is kept and every later
// byte is dropped, so a writer checks once, at the end.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qawriter {

// Where a stream's bytes go: `write` takes all of them and returns 0, or an
// errno value.
struct Sink {
    void* context = nullptr;
    int (*write)(void* context, const void* data, size_t size) = nullptr;
};

class OutputStream {
public:
    explicit OutputStream(Sink sink);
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
    int error() const { return error_; }  // the errno of the first failed write

private:
    void MakeRoom(size_t count);
    void WriteOut();

    Sink sink_;
    std::unique_ptr<char[]> buffer_;
    size_t size_ = 0;
    size_t capacity_;
    int error_ = 0;
};

}  // namespace qawriter
