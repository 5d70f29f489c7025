// input_buffer.h -- a 2048-byte window over the host's file, read one byte at a time
//
// The window holds the file bytes from `bufferPos` on; `left` counts the bytes
// not yet taken.  A take decrements `left` and refills the window when it would
// go below 0.  At the end of the file `left` stays below 0 and goes one further
// down with each take (never past its most negative value), so that Tell counts
// the takes past the end.  Invariant: bufferPos + filled - left is the offset of
// the next byte to take; while left > 0, cursor addresses that byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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
    // 1 once the host read 0 bytes at bufferPos: takes past the end then ask
    // the host nothing more until the next Seek.  A failed read leaves it 0,
    // so the next take tries the host again.
    uint8_t atEnd;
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

// The window's count and cursor copied into locals for a run of takes.  A
// caller that writes what it takes through char pointers would otherwise make
// the compiler load and store both around every byte, since such a write may
// change the window.  Takes through a WindowTakes are exactly ReadByte's and
// SkipByte's: the same bytes, the same refills and host calls.  The window is
// written back by EndTakes, which must come before any other use of the stream.
struct WindowTakes {
    InputBuffer* stream;
    int left;  // the window's left, which a take lowers only while above 0
    const uint8_t* cursor;
};

inline WindowTakes BeginTakes(InputBuffer* stream) {
    return WindowTakes{stream, stream->left, stream->cursor};
}

inline void EndTakes(const WindowTakes& takes) {
    takes.stream->left = static_cast<int16_t>(takes.left);
    takes.stream->cursor = takes.cursor;
}

// The window used up: the stream takes over for the refill, then the copies
// are taken again.
inline uint16_t RefillTakes(WindowTakes& takes) {
    EndTakes(takes);
    const uint16_t byte = Refill(takes.stream);
    takes.left = takes.stream->left;
    takes.cursor = takes.stream->cursor;
    return byte;
}

// True when the window is used up and the host has read 0 bytes at its end:
// every take until the next seek then yields kEndOfFile and asks the host
// nothing, so a run of them needs no refill.
inline bool AtEndOfFile(const WindowTakes& takes) {
    return takes.left <= 0 && takes.stream->atEnd != 0;
}

// Takes `count` bytes at the end of the file (AtEndOfFile), as `count` Takes
// would: `left` goes down by one each, never below its lowest value.
inline void TakePastEnd(WindowTakes& takes, int count) {
    constexpr int kLowest = -32768;
    takes.left = takes.left - kLowest > count ? takes.left - count : kLowest;
}

// As ReadByte.
inline uint16_t Take(WindowTakes& takes) {
    if (takes.left > 0) {
        --takes.left;
        return *takes.cursor++;
    }
    return RefillTakes(takes);
}

// As SkipByte.
inline void Skip(WindowTakes& takes) {
    if (takes.left > 0) {
        --takes.left;
        ++takes.cursor;
        return;
    }
    RefillTakes(takes);
}

// Copies the eight bytes at `from` to `to` and returns them as a word, the
// first byte the lowest.
inline uint64_t CopyWord(char* to, const uint8_t* from) {
    uint64_t word = 0;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    return word;
}

// Copies `from[0, count)` to `to` up to its first byte `stop` and returns the
// count copied.  Eight bytes are tested at a time: a byte equal to `stop` is
// a zero byte of word ^ pattern, found by the borrow test (whose lowest hit is
// exact).  `from` may be read for `readable` bytes and `to` written for
// `writable` (both at least `count`): a run shorter than eight is then still
// tested as one word when both reach eight.  Bytes of `to` past the returned
// count may be written too.
inline int CopyUntil(char* to, const uint8_t* from, int count, int readable, int writable,
                     uint8_t stop) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101U;
        constexpr uint64_t kHighs = 0x8080808080808080U;
        const uint64_t pattern = kOnes * stop;
        // The hits of the word at `at`, which is copied whole.
        const auto copyWord = [&](int at) -> uint64_t {
            const uint64_t x = CopyWord(to + at, from + at) ^ pattern;
            return (x - kOnes) & ~x & kHighs;
        };
        const auto firstHit = [](uint64_t hits) { return std::countr_zero(hits) / 8; };
        if (count >= 8) {
            int at = 0;
            for (; at + 8 <= count; at += 8) {
                const uint64_t hits = copyWord(at);
                if (hits != 0) return at + firstHit(hits);
            }
            if (at == count) return count;
            // The last bytes as one word ending at `count`; the bytes it shares
            // with the words before hold no `stop`.
            const uint64_t hits = copyWord(count - 8);
            return hits == 0 ? count : count - 8 + firstHit(hits);
        }
        if (readable >= 8 && writable >= 8) {
            // A hit marked at `count` ends the run there.
            const uint64_t hits = copyWord(0) | uint64_t{0x80} << (8 * count);
            return firstHit(hits);
        }
    }
    int at = 0;
    for (; at < count && from[at] != stop; ++at) to[at] = static_cast<char>(from[at]);
    return at;
}

// Takes the bytes the window holds, up to `room` of them, into `destination`,
// and stops before a byte `stop`, which stays untaken.  Returns the count
// taken, 0 when the window is used up: the next Take then refills.  The run
// lies wholly in the window, so no take in it can refill, and its bytes are
// copied a word at a time; `destination` may be written for `writable` bytes
// (at least `room`).
inline int TakeRunUntil(WindowTakes& takes, char* destination, int room, int writable,
                        uint8_t stop) {
    const int run = takes.left < room ? takes.left : room;
    if (run <= 0) return 0;
    const int taken = CopyUntil(destination, takes.cursor, run, takes.left, writable, stop);
    takes.cursor += taken;
    takes.left -= taken;
    return taken;
}

// Copies `count` bytes from `from` to `to`, eight at a time.  `from` may be
// read for `readable` bytes and `to` written for `writable` (both at least
// `count`): fewer than eight are then still copied as one word when both
// reach eight.  A fixed-size word copy costs no set-up, where a copy of any
// length would.
inline void CopyBytes(char* to, const uint8_t* from, int count, int readable, int writable) {
    if (count >= 8) {
        int at = 0;
        for (; at + 8 <= count; at += 8) CopyWord(to + at, from + at);
        // The last bytes as one word ending at `count`.
        if (at < count) CopyWord(to + count - 8, from + count - 8);
        return;
    }
    if (readable >= 8 && writable >= 8) {
        CopyWord(to, from);
        return;
    }
    for (int at = 0; at < count; ++at) to[at] = static_cast<char>(from[at]);
}

// Takes `count` bytes into `destination`, as `count` ReadByte calls would;
// a take past the end of the file stores 255.  `destination` may be written
// for `writable` bytes (at least `count`).
inline void TakeBytes(InputBuffer* stream, char* destination, int count, int writable) {
    // All of them in the window: no refill to test for, so they are copied as
    // one block.
    if (stream->left >= count) {
        const uint8_t* const from = stream->cursor;
        if (count > 0) CopyBytes(destination, from, count, stream->left, writable);
        stream->cursor = from + count;
        stream->left = static_cast<int16_t>(stream->left - count);
        return;
    }
    WindowTakes takes = BeginTakes(stream);
    char* to = destination;
    char* const end = destination + count;
    while (to < end) {
        const int room = static_cast<int>(end - to);
        const uint8_t* from = takes.cursor;
        const uint8_t* const runEnd = from + (takes.left < room ? takes.left : room);
        if (from >= runEnd) {
            // The window is used up.
            *to++ = static_cast<char>(static_cast<uint8_t>(RefillTakes(takes)));
            continue;
        }
        while (from < runEnd) *to++ = static_cast<char>(*from++);
        takes.left -= static_cast<int>(from - takes.cursor);
        takes.cursor = from;
    }
    EndTakes(takes);
}

// Two takes, the first the low byte, kept to 16 bits: as ReadWord16.
inline uint16_t TakeWord16(WindowTakes& takes) {
    if (takes.left >= 2) {  // both bytes in the window: no refill to test for
        const auto word = static_cast<uint16_t>(takes.cursor[0] | takes.cursor[1] << 8);
        takes.cursor += 2;
        takes.left -= 2;
        return word;
    }
    const uint32_t low = Take(takes);
    const uint32_t high = Take(takes);
    return static_cast<uint16_t>(low + 256 * high);
}

// The file offset of the next byte to take.
uint32_t Tell(const InputBuffer* stream);

// Moves the next take to `offset` (from the start, the current position or the
// end).  A target inside the window costs no host call.  Returns 0, or -1 when
// the host's seek or tell failed.
int16_t Seek(InputBuffer* stream, uint32_t offset, uint16_t origin);

// Seek(stream, offset, kSeekFromStart), with a target inside the window
// settled here, without a call: the record reader seeks once per value, and
// nearly always into the window.
inline int16_t SeekFromStart(InputBuffer* stream, uint32_t offset) {
    const uint32_t intoWindow = offset - stream->bufferPos;
    if (offset >= stream->bufferPos && intoWindow < stream->filled) {
        stream->left = static_cast<int16_t>(stream->filled - intoWindow);
        stream->cursor = stream->bytes + intoWindow;
        return 0;
    }
    return Seek(stream, offset, kSeekFromStart);
}

}  // namespace qafilter
