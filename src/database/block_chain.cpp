// block_chain.cpp -- reading block headers: the chain every database structure is found by
//
// Block header, 11 bytes, offsets from the header's first byte (little-endian):
//   offset size field
//   0      1    majorType    high byte of blockType
//   1      3    (not read)   passed over by the seek to offset 4
//   4      2    blockLength  signed: distance to the next header; 0 or negative ends the chain
//   6      2    usedLength   unsigned: bytes in use from offset 0; blockEnd = blockPos + usedLength
//   8      1    byte 8       blockByte8
//   9      1    byte 9       blockByte9
//   10     1    minorType    low byte of blockType
// The first header lies at kChainStart (3584); each next one lies blockLength
// bytes after the current one, so every step of a walk moves forward.
#include "database/block_chain.h"

#include "input/input_buffer.h"

namespace qafilter {

namespace {

// Two reads, low byte first, kept to 16 bits.  An end-of-file read (0xFFFF)
// in the high byte makes the value 0xFFxx.
uint16_t ReadLittleEndian16(InputBuffer* input) {
    uint32_t low = ReadByte(input);
    uint32_t high = ReadByte(input);
    return static_cast<uint16_t>(low + 256 * high);
}

}  // namespace

// The takes go through local copies of the window (the header is read once
// per record); the seeks and takes, and so the host calls, are those of
// Seek and ReadByte.
uint16_t ReadBlockHeader(Proc* proc) {
    InputBuffer* input = proc->input;
    const uint32_t header = proc->nextBlockPos;

    SeekFromStart(input, header + kMajorTypeOffset);
    WindowTakes takes = BeginTakes(input);
    const uint32_t major = Take(takes);
    EndTakes(takes);
    proc->blockType = static_cast<uint16_t>(major << 8);
    proc->blockPos = header;

    SeekFromStart(input, header + kBlockLengthOffset);
    takes = BeginTakes(input);
    const auto blockLength = static_cast<int16_t>(TakeWord16(takes));
    if (blockLength <= 0) {
        EndTakes(takes);
        return kChainEnded;
    }

    // A chain that would run past the largest offset the host can address has
    // ended: offsets are 32 bits, and a wrapped offset would lead the walk back.
    const uint32_t next = header + static_cast<uint32_t>(blockLength);
    if (next < header) {
        EndTakes(takes);
        return kChainEnded;
    }
    proc->nextBlockPos = next;

    const uint16_t usedLength = TakeWord16(takes);
    proc->blockEnd = header + usedLength;
    proc->blockByte8 = static_cast<uint8_t>(Take(takes));
    proc->blockByte9 = static_cast<uint8_t>(Take(takes));
    const uint16_t minor = Take(takes);
    EndTakes(takes);

    proc->blockType = static_cast<uint16_t>(proc->blockType | (minor & 0xFF));
    return minor == kEndOfFile ? kChainEnded : kChainRead;
}

uint16_t ReadWord16(Proc* proc) { return ReadLittleEndian16(proc->input); }

}  // namespace qafilter
