// output_stream.cpp -- buffered output to a file descriptor
#include "output_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qadump {

namespace {
// Gathers a writer's bytes and sends them to the descriptor when room runs out or on Flush; the
// destructor writes nothing, so a writer must end with Flush.
constexpr size_t kBufferSize = size_t{64} * 1024;
}

OutputStream::OutputStream(int fd)
    : fd_(fd), buffer_(new char[kBufferSize]), capacity_(kBufferSize) {}

// WriteOut leaves the buffer empty, so growing copies nothing. A request for 200000 bytes doubles
// 65536 twice, to 262144.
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
    size_t done = 0;
    while (error_ == 0 && done < size_) {
        ssize_t wrote = write(fd_, buffer_.get() + done, size_ - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<size_t>(wrote);
        }
    }
    size_ = 0;  // after a failure the bytes are dropped
}

bool OutputStream::Flush() {
    WriteOut();
    return error_ == 0;
}

}  // namespace qadump
