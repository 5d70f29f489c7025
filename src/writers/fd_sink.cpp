// fd_sink.cpp -- a stream's bytes written to a file descriptor
#include <unistd.h>

#include <cerrno>

#include "output_stream.h"

namespace qawriter {

namespace {

int WriteToDescriptor(void* context, const void* data, size_t size) {
    const int fd = *static_cast<const int*>(context);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (wrote == 0) return ENOSPC;  // a write that takes nothing would be asked forever
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

}  // namespace

Sink DescriptorSink(const int* fd) { return Sink{const_cast<int*>(fd), &WriteToDescriptor}; }

}  // namespace qawriter
