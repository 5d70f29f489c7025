// block_chain.h -- the chain of blocks that a database file is read as
//
// Block header, 11 bytes, offsets from the header's first byte:
//   offset size field
//   0      1    majorType    high byte of the BlockType
//   1      3    (not read)
//   4      2    blockLength  signed: distance to the next header; not above 0 ends the chain
//   6      2    usedLength   unsigned: bytes of the block in use, header included
//   8      1    byte 8       copied to blockByte8
//   9      1    byte 9       copied to blockByte9
//   10     1    minorType    low byte of the BlockType
// The first header lies at kChainStart; the payload begins at offset 11.
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

inline constexpr uint32_t kChainStart = 3584;
inline constexpr uint32_t kBlockHeaderSize = 11;

inline constexpr uint32_t kMajorTypeOffset = 0;
inline constexpr uint32_t kBlockLengthOffset = 4;
inline constexpr uint32_t kUsedLengthOffset = 6;
inline constexpr uint32_t kByte8Offset = 8;
inline constexpr uint32_t kByte9Offset = 9;
inline constexpr uint32_t kMinorTypeOffset = 10;

inline constexpr uint16_t kChainRead = 0;
inline constexpr uint16_t kChainEnded = 2;

// Minor types of the blocks the filter looks for.
inline constexpr uint8_t kMinorRecord = 1;
inline constexpr uint8_t kMinorOlderNames = 2;
inline constexpr uint8_t kMinorDescriptors = 7;
inline constexpr uint8_t kMinorVersion = 8;
inline constexpr uint8_t kMinorNewerNames = 25;
inline constexpr uint16_t kSettingsBlockType = 260;  // major 1, minor 4

inline uint8_t MinorType(const Proc* proc) { return static_cast<uint8_t>(proc->blockType & 0xFF); }
inline uint8_t MajorType(const Proc* proc) { return static_cast<uint8_t>(proc->blockType >> 8); }

// Reads the header at nextBlockPos and makes its block current.  Returns
// kChainRead with the input at the block's offset 11 and nextBlockPos at the
// following header, or kChainEnded at the end of the chain.
uint16_t ReadBlockHeader(Proc* proc);

// Two one-byte reads at the input's position, the first the low byte.  At the
// end of the file the result is whatever the two reads give, kept to 16 bits.
uint16_t ReadWord16(Proc* proc);

}  // namespace qafilter
