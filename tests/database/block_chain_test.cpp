// Block headers: the fields of the current block, the end of the chain and 16-bit words.
#include "database/block_chain.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "database_builder.h"
#include "input/input_buffer.h"
#include "test_document.h"

namespace {

using qafilter::kChainEnded;
using qafilter::kChainRead;
using qafilter::kChainStart;
using qafilter::ReadBlockHeader;

// No row can give either marker: the largest blockEnd expected is 3584 + 65535 = 69119, and no
// row's header holds 0x77 at offset 8 or 9. A field still equal to its marker was therefore not
// written.
constexpr uint32_t kUntouched = 0xEEEEEEEE;
constexpr uint8_t kUntouchedByte = 0x77;

// A document whose input stands over `header` placed at the chain's start,
// with the current-block fields set to values no header gives.
struct Chain {
    // Declared before `proc`, because members are initialised in declaration order and `proc` is
    // taken from `doc`. The pointer is only borrowed, so it must not be used once the Chain is
    // gone.
    qatest::TestDocument doc;
    Proc* proc;
    explicit Chain(const std::vector<uint8_t>& header) : doc(FileWith(header)), proc(doc.proc) {
        proc->input = doc.stream;
        proc->nextBlockPos = kChainStart;
        proc->blockEnd = kUntouched;
        proc->blockByte8 = kUntouchedByte;
        proc->blockByte9 = kUntouchedByte;
    }
    // Zeros fill the preamble so that the first header byte lands at kChainStart. The file ends
    // with the last byte of `header`, which lets a short vector stand for a truncated file.
    static std::vector<uint8_t> FileWith(const std::vector<uint8_t>& header) {
        std::vector<uint8_t> bytes(qabuild::kPreambleSize, 0);
        bytes.insert(bytes.end(), header.begin(), header.end());
        return bytes;
    }
};

struct HeaderRow {
    const char* name;
    std::vector<uint8_t> header;  // from offset 3584 to the end of the file
    uint16_t result;
    uint32_t nextBlockPos;
    std::optional<uint32_t> blockEnd;  // unset: not checked
    uint16_t blockType;
    uint8_t byte8;
    uint8_t byte9;
};

// In the first row, length 20 gives 3584 + 20 = 3604, used length 15 gives 3599, and the bytes 3
// and 7 make type 0x0307. A length of 0 or from 0x8000 up ends the chain with only the type's high
// byte stored. Missing bytes read as 255, so a length cut after its byte 20 becomes 0xFF14 and
// falls in that range. When the file ends later in the header, the chain also ends, but
// nextBlockPos has already moved to 3604.
TEST(BlockChain, HeaderMakesItsBlockCurrentOrEndsTheChain) {
    // clang-format off
    const HeaderRow rows[] = {
        {"whole header", {3, 9, 9, 9, 20, 0, 15, 0, 0xA8, 0xA9, 7}, kChainRead, 3604, 3599, 0x0307,
         0xA8, 0xA9},
        {"length 0", {3, 9, 9, 9, 0, 0, 15, 0, 1, 2, 7}, kChainEnded, kChainStart, kUntouched, 0x0300,
         kUntouchedByte, kUntouchedByte},
        {"length 0x8000", {3, 0, 0, 0, 0x00, 0x80, 15, 0, 1, 2, 7}, kChainEnded, kChainStart,
         kUntouched, 0x0300, kUntouchedByte, kUntouchedByte},
        {"length 0xFFFF", {3, 0, 0, 0, 0xFF, 0xFF, 15, 0, 1, 2, 7}, kChainEnded, kChainStart,
         kUntouched, 0x0300, kUntouchedByte, kUntouchedByte},
        {"length 1", {3, 0, 0, 0, 1, 0, 15, 0, 1, 2, 7}, kChainRead, 3585, 3599, 0x0307, 1, 2},
        {"length 32767", {3, 0, 0, 0, 0xFF, 0x7F, 15, 0, 1, 2, 7}, kChainRead, 3584 + 32767, 3599,
         0x0307, 1, 2},
        {"used length unsigned", {3, 0, 0, 0, 20, 0, 0xFF, 0xFF, 1, 2, 7}, kChainRead, 3604,
         3584 + 65535, 0x0307, 1, 2},
        {"file ends after the length", {3, 0, 0, 0, 20, 0}, kChainEnded, 3604, std::nullopt, 0x03FF,
         255, 255},
        {"file ends before the minor type", {3, 0, 0, 0, 20, 0, 15, 0, 1, 2}, kChainEnded, 3604,
         3599, 0x03FF, 1, 2},
        {"file ends before the chain", {}, kChainEnded, kChainStart, kUntouched, 0xFF00,
         kUntouchedByte, kUntouchedByte},
        {"file ends inside the length", {3, 0, 0, 0, 20}, kChainEnded, kChainStart, kUntouched,
         0x0300, kUntouchedByte, kUntouchedByte},
    };
    // clang-format on
    for (const HeaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new document for each row puts the markers back, so one row's results cannot hide a
        // missing write in the next.
        Chain chain(row.header);
        EXPECT_EQ(ReadBlockHeader(chain.proc), row.result);
        EXPECT_EQ(chain.proc->blockPos, kChainStart);
        EXPECT_EQ(chain.proc->nextBlockPos, row.nextBlockPos);
        if (row.blockEnd) {
            EXPECT_EQ(chain.proc->blockEnd, *row.blockEnd);
        }
        EXPECT_EQ(chain.proc->blockType, row.blockType);
        EXPECT_EQ(chain.proc->blockByte8, row.byte8);
        EXPECT_EQ(chain.proc->blockByte9, row.byte9);
    }
}

// The header takes 11 bytes, so the next word must come from 0x5A and 0x5B, low byte first.
TEST(BlockChain, ReadHeaderLeavesTheInputAtThePayload) {
    Chain chain({3, 0, 0, 0, 14, 0, 14, 0, 0, 0, 7, 0x5A, 0x5B, 0x5C});
    ASSERT_EQ(ReadBlockHeader(chain.proc), kChainRead);
    EXPECT_EQ(qafilter::ReadWord16(chain.proc), 0x5B5A);
}

// A rejected length leaves nextBlockPos at the start, so the second call must go back and read the
// same header again, although the first has moved the input.
TEST(BlockChain, EndAtTheLengthIsReportedAgainWithoutAReset) {
    Chain chain({3, 0, 0, 0, 0, 0x80, 15, 0, 1, 2, 7});
    EXPECT_EQ(ReadBlockHeader(chain.proc), kChainEnded);
    EXPECT_EQ(ReadBlockHeader(chain.proc), kChainEnded);
    EXPECT_EQ(chain.proc->blockPos, kChainStart);
}

qabuild::BlockOptions Overlapping() {
    qabuild::BlockOptions options;
    options.block_length = 3;
    // 20 * 256 is 0x1400, stored low byte first: offset 6 holds 0 and offset 7 holds 20, the low
    // length byte of the header that begins at offset 3.
    options.used_length = 20 * 256;
    return options;
}

TEST(BlockChain, WalkFollowsLengthsShorterThanAHeader) {
    qabuild::DatabaseBuilder builder;
    const uint32_t first = builder.AddBlock(2, 5, {1, 2, 3});
    // Block length 3: the next header begins inside this one, at its offset 3,
    // and takes its length (20) from this header's offsets 7 and 8.
    std::vector<uint8_t> payload{0, 0, 9};
    // With the 11-byte header, 23 payload bytes end at offset 34, just where the third header, at
    // 3 + 20 = 23, ends too. Its length bytes are zeros, which stops the walk there.
    payload.resize(23, 0);
    const uint32_t overlapping = builder.AddBlock(4, 6, payload, Overlapping());
    qatest::TestDocument doc(builder.Take());
    Proc* proc = doc.proc;
    proc->input = doc.stream;
    proc->nextBlockPos = kChainStart;

    std::vector<uint32_t> visited;
    while (ReadBlockHeader(proc) == kChainRead) visited.push_back(proc->blockPos);
    // The block at overlapping + 3 exists only through the overlap; the builder never added it as
    // a block.
    EXPECT_EQ(visited, (std::vector<uint32_t>{first, overlapping, overlapping + 3}));
    EXPECT_EQ(proc->nextBlockPos, overlapping + 23);
}

TEST(BlockChain, ReadWord16TakesTheLowByteFirst) {
    Chain chain({0x34, 0x12, 0xFE});
    // No header is read first to position the input, so the test seeks to the bytes itself.
    qafilter::Seek(chain.doc.stream, kChainStart, qafilter::kSeekFromStart);
    EXPECT_EQ(qafilter::ReadWord16(chain.proc), 0x1234);
    EXPECT_EQ(qafilter::ReadWord16(chain.proc), 0xFFFE) << "the high byte met the end of the file";
}

}  // namespace
