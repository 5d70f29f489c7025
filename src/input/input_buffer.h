// input_buffer.h -- a 2048-byte window over the host's file, read one byte at a time
//
// The window holds the file bytes from `bufferPos` on; `left` counts the bytes
// not yet taken.  A take decrements `left` and refills the window when it would
// go below 0.  At the end of the file `left` stays below 0 and goes one further
// down with each take (never past its most negative value), so that Tell counts
// the takes past the end.  Invariant: bufferPos + filled - left is the offset of
// the next byte to take; while left > 0, cursor addresses that byte.
#pragma once

#include <cstdint>

#include "platform/global_memory.h"
#include "qafilter.h"

struct InputBuffer {
    int16_t left;
    uint32_t filled;
    uint32_t bufferPos;
    uint8_t bytes[2048];
    const uint8_t* cursor;
    HostFile* file;
    qafilter::platform::MemoryHandle bufferHandle;
};

namespace qafilter {

inline constexpr uint32_t kWindowSize = 2048;
inline constexpr uint16_t kEndOfFile = 0xFFFF;

inline constexpr uint16_t kSeekFromStart = 0;
inline constexpr uint16_t kSeekFromCurrent = 1;
inline constexpr uint16_t kSeekFromEnd = 2;

// Creates the window over `hostFile`; null when the platform gives no memory.
// The first take refills from offset 0.
InputBuffer* CreateInputBuffer(HostFile* hostFile);

// Frees the window and hands back the file it was created over.
HostFile* DestroyInputBuffer(InputBuffer* stream);

// Takes the next byte when the window is used up: 0 to 255, or kEndOfFile.
uint16_t Refill(InputBuffer* stream);

// The next byte, 0 to 255, or kEndOfFile at the end of the file or after a
// failed read.
inline uint16_t ReadByte(InputBuffer* stream) {
    if (stream->left > 0) {
        --stream->left;
        return *stream->cursor++;
    }
    return Refill(stream);
}

// Passes over the next byte.
inline void SkipByte(InputBuffer* stream) {
    if (stream->left > 0) {
        --stream->left;
        ++stream->cursor;
        return;
    }
    Refill(stream);
}

// The file offset of the next byte to take.
uint32_t Tell(const InputBuffer* stream);

// Moves the next take to `offset` (from the start, the current position or the
// end).  A target inside the window costs no host call.  Returns 0, or -1 when
// the host's seek or tell failed.
int16_t Seek(InputBuffer* stream, uint32_t offset, uint16_t origin);

}  // namespace qafilter
