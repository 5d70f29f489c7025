// input_buffer.cpp -- refills, seeks and tells of the input window
#include "input/input_buffer.h"

#include <limits>

#include "input/host_file.h"

namespace qafilter {

// Keeps a window of file bytes over the host's file. Takes that exhaust it come to Refill, which
// moves the window on and reads again, while Seek either moves the cursor inside it or empties it
// so that the next take refills.
InputBuffer* CreateInputBuffer(HostFile* hostFile) {
    platform::Allocation allocation = platform::AllocateZeroed(sizeof(InputBuffer));
    if (allocation.address == nullptr) return nullptr;
    auto* stream = static_cast<InputBuffer*>(allocation.address);
    stream->bufferHandle = allocation.handle;
    stream->bufferPos = 0;
    stream->filled = 0;
    stream->left = 0;
    stream->cursor = stream->bytes;
    stream->file = hostFile;
    return stream;
}

HostFile* DestroyInputBuffer(InputBuffer* stream) {
    HostFile* file = stream->file;
    platform::Release(stream->bufferHandle);
    return file;
}

uint16_t Refill(InputBuffer* stream) {
    // The take that found the window used up still counts, down to the
    // lowest value `left` can hold: it must never wrap to a positive count.
    if (stream->left > std::numeric_limits<int16_t>::min()) --stream->left;
    if (stream->atEnd) return kEndOfFile;

    // After a seek or a failed read `filled` is 0, so the same offset is read.
    stream->bufferPos += stream->filled;
    uint32_t hostPosition = 0;
    // The host may have moved its file position since the last read.
    if (HostTell(stream->file, &hostPosition) != 0 || hostPosition != stream->bufferPos) {
        HostSeek(stream->file, kSeekFromStart, stream->bufferPos);
    }
    uint32_t count = 0;
    const bool failed = HostRead(stream->file, stream->bytes, kWindowSize, &count) != 0;
    if (failed || count > kWindowSize) count = 0;
    stream->atEnd = !failed && count == 0;
    stream->filled = count;
    if (count == 0) return kEndOfFile;

    stream->cursor = stream->bytes + 1;
    stream->left = static_cast<int16_t>(count - 1);
    return stream->bytes[0];
}

uint32_t Tell(const InputBuffer* stream) {
    // In a 10-byte file, the first take past the end leaves bufferPos 10, filled 0 and left -1,
    // giving 11.
    return stream->bufferPos + stream->filled - static_cast<uint32_t>(int32_t{stream->left});
}

int16_t Seek(InputBuffer* stream, uint32_t offset, uint16_t origin) {
    if (origin == kSeekFromCurrent) {
        // Unsigned wrap allows moving back: an offset of 0xFFFFFFFF means one byte back.
        offset += Tell(stream);
    } else if (origin == kSeekFromEnd) {
        if (HostSeek(stream->file, kSeekFromEnd, offset) != 0) return -1;
        if (HostTell(stream->file, &offset) != 0) return -1;
    }

    uint32_t intoWindow = offset - stream->bufferPos;
    // The first test is needed because `intoWindow` wraps for targets before the window.
    if (offset >= stream->bufferPos && intoWindow < stream->filled) {
        stream->left = static_cast<int16_t>(stream->filled - intoWindow);
        stream->cursor = stream->bytes + intoWindow;
        return 0;
    }

    stream->filled = 0;
    stream->left = 0;
    stream->atEnd = 0;
    int32_t failed = HostSeek(stream->file, kSeekFromStart, offset);
    // Set even when the host's seek failed: Refill compares positions and seeks again.
    stream->bufferPos = offset;
    return failed != 0 ? -1 : 0;
}

}  // namespace qafilter
