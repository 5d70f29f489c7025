// field_names.cpp -- the field-name section: names from either layout, one description per field
//
// Older layout, name block (minor type 2; a further one must have major 8 or more):
//   offset size meaning
//   6      2    usedLength: the scan limit, compared with the bytes scanned from offset 8
//   8 on        the name stream, scanned byte by byte (header bytes 8 to 10 included)
// One name entry in the stream, in field order, unnamed fields left out;
// any bytes may lie between entries:
//   0      3    marker 1, 0, 250
//   3      1    n, the name's length
//   4      6    (passed over)
//   10     n    the name
//
// Newer layout, name block (minor type 25):
//   offset size meaning
//   11     1    (not read)
//   12+2k  2    entry k, k = 0 to fieldCount: payload offset (from block offset 11)
//               where name k begins; entry k + 1 is where it ends
//   11+entry k  the characters of name k, without a NUL
#include "database/field_names.h"

#include <cstdint>

#include "core/output_routines.h"
#include "database/block_chain.h"
#include "database/field_descriptors.h"
#include "database/name_walk.h"
#include "input/input_buffer.h"

namespace qafilter {

namespace {

constexpr uint32_t kDeclaredSectionKind = 2;

constexpr uint32_t kFieldInfoSize = sizeof(FieldInfoRecord);
constexpr uint32_t kFieldInfoTag = 15;
constexpr int kNameCapacity = sizeof(FieldInfoRecord::name) - 1;  // and the NUL

constexpr uint32_t kOlderLimitOffset = 6;  // the stream follows at offset 8
constexpr uint16_t kMarkerFirst = 1;
constexpr uint16_t kMarkerSecond = 0;
constexpr uint16_t kMarkerThird = 250;
constexpr uint32_t kEntryGap = 6;               // bytes between the length and the name
constexpr int kEntryCountAfterMarker = 7;       // the length byte and the gap
constexpr uint16_t kFurtherNamesMajor = 0x800;  // blockType & 0xFF00 at least this
// A search that starts again at most this far behind what the searches have
// read reads those bytes once more itself; further behind, the searches
// follow the name walk (name_walk.h), which costs memory.
constexpr uint32_t kRereadAllowance = 32;
// Not a byte: the search has read none yet.
constexpr uint16_t kNoByteYet = 0x100;

constexpr uint32_t kNewerTableOffset = 12;
constexpr uint32_t kNewerPayloadOffset = 11;
constexpr int kOffsetsHeld = 50;

// The field's entry, with its group of descriptors loaded first when another
// group is in the table.  The input position is kept.
const FieldEntry& EntryOfField(Proc* proc, int field) {
    if (field < proc->fieldBase || field - proc->fieldBase >= kFieldTableSize) {
        const uint32_t position = Tell(proc->input);
        LoadFieldGroup(proc, GroupBase(field));
        Seek(proc->input, position, kSeekFromStart);
    }
    return proc->fieldTable[field - proc->fieldBase];
}

void StartFieldInfo(FieldInfoRecord* info) {
    *info = FieldInfoRecord{};
    info->size = kFieldInfoSize;
}

// The values that vary per field; nonTextSeen, once set, stays for the rest of the pass.
void FillPerFieldValues(FieldInfoRecord* info, const FieldEntry& entry) {
    info->tag = kFieldInfoTag;
    info->style = entry.style;
    if (entry.kind == KindText) {
        info->valueClass = QAFILTER_FIELD_TEXT;
    } else {
        info->nonTextSeen = QAFILTER_FIELD_NON_TEXT_SEEN;
        info->valueClass = QAFILTER_FIELD_OTHER;
    }
}

// Reads `length` name bytes (none when not above 0) and keeps the first 39
// with a NUL after them.
void ReadName(InputBuffer* input, int length, FieldInfoRecord* info) {
    int kept = 0;
    for (int i = 0; i < length; ++i) {
        const uint16_t byte = ReadByte(input);
        if (kept < kNameCapacity) info->name[kept++] = static_cast<char>(byte);
    }
    info->name[kept] = '\0';
}

// The older layout's scan through the name stream.  `count` is the number of
// bytes read from the current block's stream (signed 16 bits, like `limit`).
struct NameScan {
    Proc* proc;
    int16_t count;
    int16_t limit;
    // What an earlier search for a byte 1 found: no byte 1 in the file from
    // clearFrom up to clearTo, where a byte 1 lies (or, with clearToEnd, up to
    // the end of the file).  A continuation starts its stream again inside
    // bytes already searched; without this, a file of many name blocks and no
    // marker would have each block search the rest of the file again.
    bool clearKnown;
    bool clearToEnd;
    uint32_t clearFrom;
    uint32_t clearTo;
    // Where the stream of the block in use starts, and the furthest any
    // search has read.
    uint32_t streamStart;
    uint32_t searchedTo;
    // The walk, once a search starts far behind searchedTo; refused, it is not
    // asked for again.  walkAsked: the search in this block has asked it.
    NameWalk walk;
    bool walkRefused;
    bool walkAsked;
};

void StartNameBlock(NameScan* scan) {
    Proc* proc = scan->proc;
    Seek(proc->input, proc->namesPos + kOlderLimitOffset, kSeekFromStart);
    scan->limit = static_cast<int16_t>(ReadWord16(proc));
    scan->count = 0;
    scan->streamStart = Tell(proc->input);
    scan->walkAsked = false;
    NameWalk* walk = &scan->walk;
    if (walk->active) {
        if (scan->streamStart > walk->position) {
            RestartNameWalk(walk, scan->streamStart);
        } else {
            ForgetNameWalkBefore(walk, scan->streamStart);
        }
    } else if (!scan->walkRefused && scan->searchedTo > kRereadAllowance &&
               scan->streamStart < scan->searchedTo - kRereadAllowance) {
        scan->walkRefused = !StartNameWalk(walk, scan->streamStart);
        if (walk->active && scan->clearKnown && !scan->clearToEnd) {
            NoteNoOneBefore(walk, scan->clearFrom, scan->clearTo);
        }
    }
}

uint16_t ScanByte(NameScan* scan) {
    scan->count = static_cast<int16_t>(scan->count + 1);
    return ReadByte(scan->proc->input);
}

// Moves the scan to the block after the name block in use when that block
// holds further names (minor type 2, major 8 or more); the search has read up
// to `reached`.  The first header read is the name block's own, which sets
// nextBlockPos past it.
bool ContinueInNextNameBlock(NameScan* scan, uint32_t reached) {
    Proc* proc = scan->proc;
    if (reached > scan->searchedTo) scan->searchedTo = reached;
    proc->nextBlockPos = proc->namesPos;
    ReadBlockHeader(proc);
    ReadBlockHeader(proc);
    if (MinorType(proc) != kMinorOlderNames || (proc->blockType & 0xFF00) < kFurtherNamesMajor) {
        return false;
    }
    proc->namesPos = proc->blockPos;
    StartNameBlock(scan);
    return true;
}

// Reads on from `byte`, the byte just read, to the next byte 1 and returns it,
// or kEndOfFile when the file ends first; every byte read counts, as if read
// one by one, also where an earlier search lets the scan seek over them.
uint16_t ScanToMarkerStart(NameScan* scan, uint16_t byte) {
    if (byte == kMarkerFirst || byte == kEndOfFile) return byte;
    InputBuffer* input = scan->proc->input;
    const uint32_t start = Tell(input);
    if (scan->clearKnown && start >= scan->clearFrom &&
        (scan->clearToEnd || start <= scan->clearTo)) {
        if (scan->clearToEnd) return kEndOfFile;
        scan->count =
            static_cast<int16_t>(scan->count + static_cast<int32_t>(scan->clearTo - start));
        Seek(input, scan->clearTo, kSeekFromStart);
        return ScanByte(scan);
    }
    while (byte != kMarkerFirst) {
        if (byte == kEndOfFile) {
            scan->clearKnown = true;
            scan->clearToEnd = true;
            scan->clearFrom = start;
            return byte;
        }
        byte = ScanByte(scan);
    }
    scan->clearKnown = true;
    scan->clearToEnd = false;
    scan->clearFrom = start;
    scan->clearTo = Tell(input) - 1;
    return byte;
}

// What following the walk came to.
enum class Followed { kOwnWay, kMarker, kNamesEnd, kNextBlock };

// Puts the input back at `position`, where the walk may have moved it.
void ReturnTo(InputBuffer* input, uint32_t position) {
    if (Tell(input) != position) Seek(input, position, kSeekFromStart);
}

// The search stands on a search byte at the input's position.  Where the walk
// reads that byte alike, the search takes its next event from the walk: a
// marker (the input then stands at its end, or at the stream of the next name
// block when the count passed the limit there), or the attempt that passes
// the limit, after which it goes on in the next name block with `*byte` the
// attempt's last byte.  kOwnWay: the input stands where it stood, and the
// search reads on itself.
Followed FollowWalk(NameScan* scan, uint16_t* byte) {
    InputBuffer* input = scan->proc->input;
    NameWalk* walk = &scan->walk;
    const uint32_t from = Tell(input);
    const bool first = !scan->walkAsked;
    if ((first && from + 1 < walk->base) || !WalkSearchesAt(walk, input, from)) {
        scan->walkRefused = !walk->active;
        ReturnTo(input, from);
        return Followed::kOwnWay;
    }
    const WalkEvent event = NextWalkEvent(walk, input, from, scan->streamStart, scan->limit, first);
    scan->walkAsked = true;
    scan->walkRefused = !walk->active;
    // The count grows by the bytes the search would have read one by one.
    const auto count =
        static_cast<int16_t>(scan->count + static_cast<int32_t>(event.position - from));
    switch (event.kind) {
        case WalkEvent::kGivenUp: ReturnTo(input, from); return Followed::kOwnWay;
        case WalkEvent::kFileEnd: return Followed::kNamesEnd;
        case WalkEvent::kMarker:
            scan->count = count;
            if (count > scan->limit) {
                return ContinueInNextNameBlock(scan, event.position) ? Followed::kMarker
                                                                     : Followed::kNamesEnd;
            }
            ReturnTo(input, event.position);
            return Followed::kMarker;
        case WalkEvent::kLimit: break;
    }
    scan->count = count;
    if (!ContinueInNextNameBlock(scan, event.position)) return Followed::kNamesEnd;
    *byte = event.oneCarried ? kMarkerFirst : kNoByteYet;
    return Followed::kNextBlock;
}

// Reads up to and including the next marker 1, 0, 250.  Returns false when
// the names have run out: no further name block, or the end of the file.
// Every step reads at least one byte or follows the walk forward, a
// continuation moves to a block further on, and the end of the file stops
// the search, so the search ends.
bool FindNameMarker(NameScan* scan) {
    uint16_t byte = kNoByteYet;  // the byte just read, which may begin an attempt
    for (;;) {
        if (byte != kMarkerFirst && scan->walk.active) {
            switch (FollowWalk(scan, &byte)) {
                case Followed::kMarker: return true;
                case Followed::kNamesEnd: return false;
                case Followed::kNextBlock: continue;
                case Followed::kOwnWay: break;
            }
            // One byte, to meet the walk on the next where this one begins no attempt.
            byte = ScanByte(scan);
            if (byte == kEndOfFile) return false;
            if (byte != kMarkerFirst) {
                byte = kNoByteYet;
                continue;
            }
        } else {
            if (byte == kNoByteYet) byte = ScanByte(scan);
            byte = ScanToMarkerStart(scan, byte);
            if (byte == kEndOfFile) return false;
        }
        bool found = false;
        const uint16_t second = ScanByte(scan);
        if (second == kEndOfFile) return false;
        if (second == kMarkerSecond) {
            const uint16_t third = ScanByte(scan);
            if (third == kEndOfFile) return false;
            if (third == kMarkerThird) {
                found = true;
            } else {
                byte = third;
            }
        } else {
            byte = second;
        }
        // A marker found while the count passes the limit stays found: its
        // name is then read from the next block's stream.
        if (scan->count > scan->limit && !ContinueInNextNameBlock(scan, Tell(scan->proc->input))) {
            return false;
        }
        if (found) return true;
    }
}

void ReadOlderName(NameScan* scan, FieldInfoRecord* info) {
    InputBuffer* input = scan->proc->input;
    const auto length = static_cast<int16_t>(ReadByte(input));  // end of file: -1
    Seek(input, Tell(input) + kEntryGap, kSeekFromStart);
    ReadName(input, length, info);
    const int passed = length > 0 ? length : 0;
    scan->count = static_cast<int16_t>(scan->count + kEntryCountAfterMarker + passed);
}

// Reads the held offsets from table entry `first` on: 50, or only
// fieldCount + 1 when that is fewer.
void LoadNameOffsets(Proc* proc, int first, uint16_t (&offsets)[kOffsetsHeld]) {
    Seek(proc->input, proc->namesPos + kNewerTableOffset + 2 * static_cast<uint32_t>(first),
         kSeekFromStart);
    const int wanted = proc->fieldCount + 1 < kOffsetsHeld ? proc->fieldCount + 1 : kOffsetsHeld;
    for (int k = 0; k < wanted; ++k) offsets[k] = ReadWord16(proc);
}

}  // namespace

void DescribeFieldsOlder(Proc* proc) {
    FieldInfoRecord info;
    StartFieldInfo(&info);
    NameScan scan{};
    scan.proc = proc;
    StartNameBlock(&scan);
    BeginFieldList(proc);

    int described = 0;
    for (int i = 0; i < proc->fieldCount; ++i) {
        const FieldEntry& entry = EntryOfField(proc, i);
        FillPerFieldValues(&info, entry);
        if (entry.unnamed == 1) {
            info.name[0] = '\0';
        } else {
            if (!FindNameMarker(&scan)) break;
            ReadOlderName(&scan, &info);
        }
        EmitFieldInfo(proc, &info);
        ++described;
    }
    if (scan.walk.active) EndNameWalk(&scan.walk);
    if (described < proc->fieldCount) proc->fieldCount = static_cast<int16_t>(described);
    EndFieldList(proc);
}

void DescribeFieldsNewer(Proc* proc) {
    FieldInfoRecord info;
    StartFieldInfo(&info);
    Seek(proc->input, proc->namesPos + kNewerTableOffset, kSeekFromStart);
    BeginFieldList(proc);

    uint16_t offsets[kOffsetsHeld] = {};
    int group = 0;  // table entry held in offsets[0]
    LoadNameOffsets(proc, group, offsets);
    for (int i = 0; i < proc->fieldCount; ++i) {
        FillPerFieldValues(&info, EntryOfField(proc, i));
        const auto start = static_cast<int16_t>(offsets[i - group]);
        // The end of a group's last name is the first entry of the next group.
        if ((i + 1) % kOffsetsHeld == 0) {
            group += kOffsetsHeld;
            LoadNameOffsets(proc, group, offsets);
        }
        const uint16_t end = offsets[i + 1 - group];
        const auto length = static_cast<int16_t>(end - static_cast<uint16_t>(start));
        Seek(proc->input, proc->namesPos + kNewerPayloadOffset + static_cast<uint32_t>(start),
             kSeekFromStart);
        ReadName(proc->input, length < kNameCapacity ? length : kNameCapacity, &info);
        EmitFieldInfo(proc, &info);
    }
    EndFieldList(proc);
}

int16_t DescribeSection(Proc* proc, InputBuffer* stream) {
    proc->input = stream;
    DeclareSection(proc, kDeclaredSectionKind);
    const uint32_t position = Tell(stream);
    if (proc->newLayout == 0) {
        DescribeFieldsOlder(proc);
    } else {
        DescribeFieldsNewer(proc);
    }
    EntryOfField(proc, 0);  // leaves the first group in the table
    Seek(stream, position, kSeekFromStart);
    return 0;
}

}  // namespace qafilter
