// name_walk.cpp -- the walk through the older layout's name stream and what it keeps
//
// The walk reads as a marker search does (field_names.cpp): a byte 1 begins
// an attempt; its next byte, when not 0, ends it, and when 0 the byte after
// ends it, a marker if 250; the last byte read, if 1, begins the next attempt
// at once, and otherwise the search goes on with the byte after it.  After a
// marker come the name's length n, 6 bytes and n name bytes (none for a
// length read at the end of the file), and the search goes on after them.
#include "database/name_walk.h"

#include <bit>
#include <cstring>

namespace qafilter {

namespace {

constexpr uint16_t kMarkerFirst = 1;
constexpr uint16_t kMarkerSecond = 0;
constexpr uint16_t kMarkerThird = 250;
constexpr uint32_t kEntryGap = 6;

// How the walk reads the byte at its position.
enum Step : uint8_t {
    kSearchByte,  // as a possible marker start
    kSecondByte,  // as the second byte of an attempt
    kThirdByte,   // as the third byte, the second having been 0
    kNameLength,  // as the length of the name after a marker
    kEnded,       // not at all: the end of the file was read
};

constexpr int kEnds = 0;      // the word of a pair that marks attempt ends
constexpr int kSearches = 1;  // and the one that marks search bytes

// A 16-bit count compares positions modulo this.
constexpr uint32_t kResidues = 65536;
constexpr uint32_t kNone = 0xFFFFFFFF;
// The walk is given up before positions where adding 65536 or a name's length
// would wrap.
constexpr uint32_t kLastPosition = 0xFFFF0000;

constexpr uint32_t kFirstWordPairs = 1024;  // 65,536 positions
constexpr uint32_t kFirstMarkerRoom = 64;

uint32_t Lower(uint32_t a, uint32_t b) { return a < b ? a : b; }

template <typename T>
T* Allocate(std::size_t count, platform::MemoryHandle* handle) {
    const platform::Allocation allocation = platform::AllocateZeroed(count * sizeof(T));
    if (allocation.address == nullptr) {
        platform::Release(allocation.handle);
        *handle = nullptr;
        return nullptr;
    }
    *handle = allocation.handle;
    return static_cast<T*>(allocation.address);
}

// Whether the bit of `position` is set; none is outside the room.
bool Has(const NameWalk* walk, uint32_t position, int word) {
    if (position < walk->origin) return false;
    const uint32_t index = (position - walk->origin) >> 6;
    if (index >= walk->wordPairs) return false;
    return ((walk->bits[2 * index + word] >> (position & 63)) & 1) != 0;
}

// Makes room for the bits of `position`, dropping those before what is still
// asked for (the earlier of keepFrom and base); false when no memory is given.
bool MakeRoom(NameWalk* walk, uint32_t position) {
    if (((position - walk->origin) >> 6) < walk->wordPairs) return true;
    const uint32_t drop = Lower(walk->keepFrom, walk->base) & ~uint32_t{63};
    const uint32_t dropped = (drop - walk->origin) >> 6;
    const uint32_t kept = dropped < walk->wordPairs ? walk->wordPairs - dropped : 0;
    const uint32_t needed = ((position - drop) >> 6) + 1;
    if (needed <= walk->wordPairs / 2) {
        if (kept > 0) {
            std::memmove(walk->bits, walk->bits + 2 * std::size_t{dropped},
                         2 * std::size_t{kept} * sizeof(uint64_t));
        }
        std::memset(walk->bits + 2 * std::size_t{kept}, 0,
                    2 * std::size_t{walk->wordPairs - kept} * sizeof(uint64_t));
    } else {
        const uint32_t pairs = 2 * needed > 2 * walk->wordPairs ? 2 * needed : 2 * walk->wordPairs;
        platform::MemoryHandle handle = nullptr;
        auto* bits = Allocate<uint64_t>(2 * std::size_t{pairs}, &handle);
        if (bits == nullptr) return false;
        if (kept > 0) {
            std::memcpy(bits, walk->bits + 2 * std::size_t{dropped},
                        2 * std::size_t{kept} * sizeof(uint64_t));
        }
        platform::Release(walk->bitsHandle);
        walk->bits = bits;
        walk->bitsHandle = handle;
        walk->wordPairs = pairs;
    }
    walk->origin = drop;
    return true;
}

bool Mark(NameWalk* walk, uint32_t position, int word) {
    if (!MakeRoom(walk, position)) return false;
    const uint32_t index = (position - walk->origin) >> 6;
    walk->bits[2 * index + word] |= uint64_t{1} << (position & 63);
    return true;
}

// Marks the positions from `from` up to and including `to` as search bytes.
bool MarkSearchesThrough(NameWalk* walk, uint32_t from, uint32_t to) {
    if (!MakeRoom(walk, to)) return false;
    for (uint64_t at = from; at <= to;) {
        const uint32_t index = (static_cast<uint32_t>(at) - walk->origin) >> 6;
        const uint64_t wordStart = at & ~uint64_t{63};
        uint64_t bits = ~uint64_t{0} << (at & 63);
        if (to - wordStart < 63) bits &= (uint64_t{2} << (to - wordStart)) - 1;
        walk->bits[2 * index + kSearches] |= bits;
        at = wordStart + 64;
    }
    return true;
}

uint32_t Leaf(const NameWalk* walk, uint32_t residue) { return walk->tree[kResidues + residue]; }

void SetLeaf(NameWalk* walk, uint32_t residue, uint32_t value) {
    uint32_t* tree = walk->tree;
    uint32_t node = kResidues + residue;
    tree[node] = value;
    for (node >>= 1; node >= 1; node >>= 1) {
        const uint32_t lowest = Lower(tree[std::size_t{2} * node], tree[std::size_t{2} * node + 1]);
        if (tree[node] == lowest) break;
        tree[node] = lowest;
    }
}

// The lowest leaf of residues [from, to).
uint32_t LowestLeaf(const NameWalk* walk, uint32_t from, uint32_t to) {
    uint32_t lowest = kNone;
    for (from += kResidues, to += kResidues; from < to; from >>= 1, to >>= 1) {
        if ((from & 1) != 0) lowest = Lower(lowest, walk->tree[from++]);
        if ((to & 1) != 0) lowest = Lower(lowest, walk->tree[--to]);
    }
    return lowest;
}

// The first attempt end from the base on whose residue lies in the `length`
// residues from `first` on, wrapping after 65535.
uint32_t FirstEndIn(const NameWalk* walk, uint32_t first, uint32_t length) {
    if (first + length <= kResidues) return LowestLeaf(walk, first, first + length);
    return Lower(LowestLeaf(walk, first, kResidues),
                 LowestLeaf(walk, 0, first + length - kResidues));
}

// The next attempt end after `end` of the same residue that the walk has read.
// Each residue's leaf only moves forward, so these searches together look at
// each position once per residue at most: once per 65536 positions.
uint32_t NextEndOfResidue(const NameWalk* walk, uint32_t end) {
    for (uint64_t at = uint64_t{end} + kResidues; at <= walk->position; at += kResidues) {
        if (Has(walk, static_cast<uint32_t>(at), kEnds)) return static_cast<uint32_t>(at);
    }
    return kNone;
}

// Moves the base to `to`: each residue whose first end lies before it is
// given its next end.  The ends lie within the room, up to the position.
void AdvanceBase(NameWalk* walk, uint32_t to) {
    uint64_t stop = to < uint64_t{walk->position} + 1 ? to : uint64_t{walk->position} + 1;
    const uint64_t roomEnd = uint64_t{walk->origin} + 64 * uint64_t{walk->wordPairs};
    if (stop > roomEnd) stop = roomEnd;
    uint64_t at = walk->base;
    while (at < stop) {
        const uint32_t index = (static_cast<uint32_t>(at) - walk->origin) >> 6;
        const uint64_t wordStart = at & ~uint64_t{63};
        uint64_t ends = walk->bits[2 * index + kEnds] & (~uint64_t{0} << (at & 63));
        if (stop - wordStart < 64) ends &= (uint64_t{1} << (stop - wordStart)) - 1;
        while (ends != 0) {
            const auto end =
                static_cast<uint32_t>(wordStart + static_cast<uint64_t>(std::countr_zero(ends)));
            ends &= ends - 1;
            const uint32_t residue = end & (kResidues - 1);
            if (Leaf(walk, residue) == end) SetLeaf(walk, residue, NextEndOfResidue(walk, end));
        }
        at = wordStart + 64;
    }
    walk->base = to;
}

bool AddMarker(NameWalk* walk, uint32_t end) {
    if (walk->markerCount == walk->markerRoom) {
        while (walk->markerFirst < walk->markerCount &&
               walk->markers[walk->markerFirst] < walk->keepFrom) {
            ++walk->markerFirst;
        }
        const uint32_t live = walk->markerCount - walk->markerFirst;
        if (live <= walk->markerRoom / 2) {
            std::memmove(walk->markers, walk->markers + walk->markerFirst, live * sizeof(uint32_t));
        } else {
            platform::MemoryHandle handle = nullptr;
            auto* markers = Allocate<uint32_t>(2 * std::size_t{walk->markerRoom}, &handle);
            if (markers == nullptr) return false;
            std::memcpy(markers, walk->markers + walk->markerFirst, live * sizeof(uint32_t));
            platform::Release(walk->markersHandle);
            walk->markers = markers;
            walk->markersHandle = handle;
            walk->markerRoom *= 2;
        }
        walk->markerFirst = 0;
        walk->markerCount = live;
    }
    walk->markers[walk->markerCount++] = end;
    return true;
}

// The first marker end after `from`, or kNone.
uint32_t FirstMarkerAfter(const NameWalk* walk, uint32_t from) {
    uint32_t low = walk->markerFirst;
    uint32_t high = walk->markerCount;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (walk->markers[middle] <= from) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < walk->markerCount ? walk->markers[low] : kNone;
}

bool EnterSearch(NameWalk* walk) {
    walk->step = kSearchByte;
    return Mark(walk, walk->position, kSearches);
}

// An attempt ends at the walk's position, the first end of its residue from
// the base on where none was read before.
bool MarkEnd(NameWalk* walk) {
    const uint32_t end = walk->position;
    if (!Mark(walk, end, kEnds)) return false;
    const uint32_t residue = end & (kResidues - 1);
    if (Leaf(walk, residue) == kNone) SetLeaf(walk, residue, end);
    return true;
}

// An attempt without a marker ends; `oneLast`: its last byte was 1.
bool EndAttempt(NameWalk* walk, bool oneLast) {
    if (!MarkEnd(walk)) return false;
    if (!oneLast) return EnterSearch(walk);
    walk->step = kSecondByte;
    return true;
}

bool InWindow(const InputBuffer* input, uint32_t position) {
    return position >= input->bufferPos && position - input->bufferPos < input->filled;
}

// Puts the input at the walk's position.  At the end of the window it is put
// there as a take that used the window up leaves it, so that the next take
// reads on from the host as that take's would, without a seek.
void GoToWalk(const NameWalk* walk, InputBuffer* input) {
    if (Tell(input) == walk->position) return;
    if (input->filled > 0 && walk->position == input->bufferPos + input->filled) {
        input->left = 0;
        input->cursor = input->bytes + input->filled;
        return;
    }
    Seek(input, walk->position, kSeekFromStart);
}

// Reads on: at least one byte, then while the input window holds the next.
bool Extend(NameWalk* walk, InputBuffer* input) {
    GoToWalk(walk, input);
    do {
        if (walk->position >= kLastPosition) return false;
        if (walk->step == kSearchByte && walk->position >= walk->clearFrom &&
            walk->position < walk->clearTo) {
            // Search bytes up to the 1 at clearTo, passed over as a search does.
            if (!MarkSearchesThrough(walk, walk->position, walk->clearTo)) return false;
            walk->position = walk->clearTo;
            if (!InWindow(input, walk->position)) return true;
            Seek(input, walk->position, kSeekFromStart);
        }
        const uint16_t byte = ReadByte(input);
        ++walk->position;
        if (byte == kEndOfFile && walk->step != kNameLength) {
            walk->step = kEnded;
            return true;
        }
        bool kept = true;
        switch (walk->step) {
            case kSearchByte:
                if (byte == kMarkerFirst) {
                    walk->step = kSecondByte;
                } else {
                    kept = Mark(walk, walk->position, kSearches);
                }
                break;
            case kSecondByte:
                if (byte == kMarkerSecond) {
                    walk->step = kThirdByte;
                } else {
                    kept = EndAttempt(walk, byte == kMarkerFirst);
                }
                break;
            case kThirdByte:
                if (byte != kMarkerThird) {
                    kept = EndAttempt(walk, byte == kMarkerFirst);
                } else {
                    kept = MarkEnd(walk) && AddMarker(walk, walk->position);
                    walk->step = kNameLength;
                }
                break;
            default:
                // The gap and the name bytes; a length read at the end of the
                // file counts as no name bytes.
                walk->position += kEntryGap + (byte == kEndOfFile ? 0 : byte);
                kept = EnterSearch(walk);
                // Past the window the walk stops: a seek there would drop the
                // window, which the search may still read.
                if (kept && !InWindow(input, walk->position)) return true;
                Seek(input, walk->position, kSeekFromStart);
                break;
        }
        if (!kept) return false;
    } while (input->left > 0);
    return true;
}

}  // namespace

bool StartNameWalk(NameWalk* walk, uint32_t start) {
    *walk = NameWalk{};
    if (start >= kLastPosition) return false;
    walk->tree = Allocate<uint32_t>(std::size_t{2} * kResidues, &walk->treeHandle);
    walk->bits = Allocate<uint64_t>(2 * std::size_t{kFirstWordPairs}, &walk->bitsHandle);
    walk->markers = Allocate<uint32_t>(kFirstMarkerRoom, &walk->markersHandle);
    walk->active = true;
    if (walk->tree == nullptr || walk->bits == nullptr || walk->markers == nullptr) {
        EndNameWalk(walk);
        return false;
    }
    std::memset(walk->tree, 0xFF, std::size_t{2} * kResidues * sizeof(uint32_t));
    walk->wordPairs = kFirstWordPairs;
    walk->markerRoom = kFirstMarkerRoom;
    walk->origin = start & ~uint32_t{63};
    walk->position = start;
    walk->keepFrom = start;
    walk->base = start;
    return EnterSearch(walk);
}

void RestartNameWalk(NameWalk* walk, uint32_t start) {
    AdvanceBase(walk, start);  // every leaf becomes kNone
    const uint32_t used = ((walk->position - walk->origin) >> 6) + 1;
    std::memset(
        walk->bits, 0,
        2 * std::size_t{used < walk->wordPairs ? used : walk->wordPairs} * sizeof(uint64_t));
    walk->markerFirst = 0;
    walk->markerCount = 0;
    walk->origin = start & ~uint32_t{63};
    walk->position = start;
    walk->keepFrom = start;
    if (start >= kLastPosition || !EnterSearch(walk)) EndNameWalk(walk);
}

void EndNameWalk(NameWalk* walk) {
    platform::Release(walk->treeHandle);
    platform::Release(walk->bitsHandle);
    platform::Release(walk->markersHandle);
    *walk = NameWalk{};
}

void ForgetNameWalkBefore(NameWalk* walk, uint32_t position) {
    if (position > walk->keepFrom) walk->keepFrom = position;
}

void NoteNoOneBefore(NameWalk* walk, uint32_t from, uint32_t to) {
    walk->clearFrom = from;
    walk->clearTo = to;
}

bool WalkSearchesAt(NameWalk* walk, InputBuffer* input, uint32_t position) {
    while (walk->active && position > walk->position && walk->step != kEnded) {
        if (!Extend(walk, input)) EndNameWalk(walk);
    }
    if (!walk->active || position > walk->position || position < walk->origin) return false;
    return Has(walk, position, kSearches);
}

WalkEvent NextWalkEvent(NameWalk* walk, InputBuffer* input, uint32_t from, uint32_t streamStart,
                        int16_t limit, bool first) {
    if (first) AdvanceBase(walk, from + 1);
    // The count after an attempt ending at e is e - streamStart in 16 bits;
    // it is above the limit for the 32767 - limit residues of e that follow
    // streamStart + limit.
    const uint32_t firstResidue =
        (streamStart + static_cast<uint32_t>(int32_t{limit} + 1)) & (kResidues - 1);
    const auto residues = static_cast<uint32_t>(32767 - int32_t{limit});
    for (;;) {
        const uint32_t end = residues == 0 ? kNone : FirstEndIn(walk, firstResidue, residues);
        const uint32_t marker = FirstMarkerAfter(walk, from);
        if (end != kNone && end <= from) break;  // not the search's own: left to it
        if (marker != kNone && marker <= end) return {WalkEvent::kMarker, marker, false};
        if (end != kNone) return {WalkEvent::kLimit, end, !Has(walk, end, kSearches)};
        if (walk->step == kEnded) return {WalkEvent::kFileEnd, 0, false};
        if (!Extend(walk, input)) break;
    }
    EndNameWalk(walk);
    return {WalkEvent::kGivenUp, 0, false};
}

}  // namespace qafilter
