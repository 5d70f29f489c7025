// name_walk.h -- the older layout's name stream read once, for searches that start again inside it
#pragma once

#include <cstdint>

#include "input/input_buffer.h"
#include "platform/global_memory.h"

namespace qafilter {

// A search for a name marker reads the stream the same way from wherever it
// stands on a byte it takes as a possible marker start: every byte 1 begins
// an attempt at 1, 0, 250, and a marker found is followed by its name.  Two
// searches that meet on such a byte go on alike and differ only in where
// their counts pass their limits.  The walk is one such search read ahead
// once, which never passes a limit; it keeps, per stream position, whether it
// takes the byte there as a possible marker start and whether an attempt
// ends there, the positions where markers end, and, per position modulo
// 65536 (what a 16-bit count compares), the first attempt end from its base
// on.  A search that meets it then finds its next marker, or the attempt
// after which its count passes its limit, without reading the bytes again.
// Everything the walk keeps is allocated through the platform; a walk whose
// memory was refused is given up, and the searches read the stream themselves.
struct NameWalk {
    bool active;
    uint32_t position;  // the next byte the walk reads
    uint8_t step;       // how it reads that byte (name_walk.cpp)
    uint32_t keepFrom;  // what lies before it is not asked for again
    // No byte 1 lies from clearFrom up to clearTo, where a 1 lies (clearTo 0:
    // nothing known); the walk passes over such bytes without reading them.
    uint32_t clearFrom;
    uint32_t clearTo;

    // Two words per 64 positions from `origin` on: attempt ends, search bytes.
    uint32_t origin;
    uint32_t wordPairs;
    uint64_t* bits;
    platform::MemoryHandle bitsHandle;

    // The positions where markers end, in order; those before `markerFirst`
    // are no longer asked for.
    uint32_t* markers;
    uint32_t markerFirst;
    uint32_t markerCount;
    uint32_t markerRoom;
    platform::MemoryHandle markersHandle;

    // Per residue, the first attempt end at or after `base`, in a minimum tree.
    uint32_t base;
    uint32_t* tree;
    platform::MemoryHandle treeHandle;
};

// What comes next for a search that stands on a search byte the walk shares.
struct WalkEvent {
    enum Kind : uint8_t {
        kMarker,   // a marker ends at `position`
        kLimit,    // an attempt ends at `position`, past the search's limit
        kFileEnd,  // the stream ends before either
        kGivenUp,  // the walk's memory was refused: the search reads on itself
    } kind;
    uint32_t position;
    bool oneCarried;  // kLimit: the attempt's last byte is 1, which begins the next
};

// Starts a walk at `start`, a search byte.  False (and the walk inactive)
// when the platform gives no memory.
bool StartNameWalk(NameWalk* walk, uint32_t start);

// Starts the walk again at `start`, beyond everything it has read.
void RestartNameWalk(NameWalk* walk, uint32_t start);

// Frees what the walk holds; it is inactive after.
void EndNameWalk(NameWalk* walk);

// Nothing before `position` will be asked for again.
void ForgetNameWalkBefore(NameWalk* walk, uint32_t position);

// No byte 1 lies from `from` up to `to`, where a byte 1 lies.
void NoteNoOneBefore(NameWalk* walk, uint32_t from, uint32_t to);

// Whether the walk takes the byte at `position` as a search byte, reading on
// to it where needed (the input is left anywhere).  False also where the walk
// ended before `position`, or was given up.
bool WalkSearchesAt(NameWalk* walk, InputBuffer* input, uint32_t position);

// The next event of a search that stands on the search byte at `from`, which
// the walk shares, in a name block whose stream starts at `streamStart` under
// `limit`: the first marker after `from`, or the first attempt after which
// the count (stream bytes read, 16 bits) is above `limit`, whichever comes
// first.  `first` marks the first question of a search in its block: its
// `from` must then be at least the walk's base less one, and becomes the
// base; later questions of that search (after a name it found) keep it.
// Reads on as needed; the input is left anywhere.
WalkEvent NextWalkEvent(NameWalk* walk, InputBuffer* input, uint32_t from, uint32_t streamStart,
                        int16_t limit, bool first);

}  // namespace qafilter
