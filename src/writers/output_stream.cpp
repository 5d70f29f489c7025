// output_stream.cpp -- buffered output to a sink
#include "output_stream.h"

namespace qawriter {

namespace {
constexpr size_t kBufferSize = size_t{64} * 1024;
}

OutputStream::OutputStream(Sink sink)
    : sink_(sink), buffer_(new char[kBufferSize]), capacity_(kBufferSize) {}

void OutputStream::MakeRoom(size_t count) {
    WriteOut();
    if (capacity_ < count) {
        size_t wanted = capacity_;
        while (wanted < count) wanted *= 2;
        buffer_.reset(new char[wanted]);
        capacity_ = wanted;
    }
}

void OutputStream::WriteOut() {
    if (error_ == 0 && size_ > 0) error_ = sink_.write(sink_.context, buffer_.get(), size_);
    size_ = 0;  // after a failure the bytes are dropped
}

bool OutputStream::Flush() {
    WriteOut();
    return error_ == 0;
}

}  // namespace qawriter
