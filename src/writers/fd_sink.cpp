// fd_sink.cpp -- a stream's bytes written to a file descriptor
#include <unistd.h>

#include <cerrno>

#include "writer_object.h"

namespace qawriter {

namespace {

int WriteToDescriptor(void* context, const void* data, size_t size) {
    const auto* writer = static_cast<const qawriter_writer*>(context);
    const int fd = writer->fd;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // A write to a pipe may wait long for its reader: the stop routine is
        // asked before each one, also after a signal cut one short (EINTR, or
        // fewer bytes written), with errno EINTR to answer at once.
        errno = EINTR;
        if (writer->Stopped()) return EINTR;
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

Sink DescriptorSink(const qawriter_writer* writer) {
    return Sink{const_cast<qawriter_writer*>(writer), &WriteToDescriptor};
}

}  // namespace qawriter
