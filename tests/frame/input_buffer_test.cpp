// The input window: reads, seeks inside and outside it, refills, failures and the end of the file.
#include <gtest/gtest.h>

#include <numeric>

#include "input/input_buffer.h"
#include "memory_host_file.h"
#include "qafilter.h"

namespace {

using qafilter::kEndOfFile;
using qafilter::ReadByte;
using qafilter::Seek;
using qafilter::SkipByte;
using qafilter::Tell;

// Byte i depends on i alone: Counting(9)[8] is 8 * 7 + 3 = 59, as it is in a longer file, so a
// test builds just enough bytes to name the one it expects. Since 7 is odd, no value repeats
// within 256 bytes.
std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// The stream reads through the host file, so the file is built first, in the initialiser list, and
// goes last: the destructor body ends the stream before the member is destroyed.
struct Window {
    qatest::MemoryHostFile file;
    InputBuffer* stream;
    explicit Window(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        stream = qafilter::CreateInputBuffer(file.file());
    }
    ~Window() { qafilter::DestroyInputBuffer(stream); }
};

TEST(InputBuffer, ThreeByteFileThenEndOfFileForever) {
    Window w({10, 20, 30});
    EXPECT_EQ(ReadByte(w.stream), 10);
    EXPECT_EQ(ReadByte(w.stream), 20);
    EXPECT_EQ(ReadByte(w.stream), 30);
    EXPECT_EQ(Tell(w.stream), 3u);
    for (uint32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(ReadByte(w.stream), kEndOfFile);
        EXPECT_EQ(Tell(w.stream), 3 + k);
    }
}

TEST(InputBuffer, RefillAsksTellThenReads) {
    Window w(Counting(5000));
    w.file.keep_log = true;
    EXPECT_EQ(ReadByte(w.stream), Counting(1)[0]);
    EXPECT_EQ(w.file.log, (std::vector<std::string>{"tell", "read 2048"}));
    w.file.ResetCounts();
    // The first take used one byte; these 2047 use up the window of 2048, so the take after them
    // has to refill.
    for (int i = 1; i < 2048; ++i) ReadByte(w.stream);
    EXPECT_EQ(w.file.reads, 0) << "the rest of the window costs no host call";
    EXPECT_EQ(ReadByte(w.stream), Counting(2049)[2048]);
    EXPECT_EQ(w.file.reads, 1);
    EXPECT_EQ(w.file.seeks, 0) << "the host file already stands at the new window";
}

TEST(InputBuffer, RefillSeeksWhenTheHostMovedOrCannotTell) {
    Window w(Counting(100));
    ReadByte(w.stream);
    Seek(w.stream, 200, 0);  // drops the window
    Seek(w.stream, 10, 0);
    // With no window and no answer from tell, the buffer cannot know where the host stands, so it
    // must seek to 10 before it reads. The log gives the origin before the offset.
    w.file.fail_tells = true;
    w.file.keep_log = true;
    EXPECT_EQ(ReadByte(w.stream), Counting(100)[10]);
    EXPECT_EQ(w.file.log, (std::vector<std::string>{"tell", "seek 0 10", "read 2048"}));
}

TEST(InputBuffer, SeekInsideTheWindowCostsNoHostCall) {
    Window w(Counting(3000));
    for (int i = 0; i < 100; ++i) ReadByte(w.stream);
    w.file.ResetCounts();
    EXPECT_EQ(Seek(w.stream, 5, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), Counting(6)[5]);
    EXPECT_EQ(Seek(w.stream, 2047, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), Counting(2048)[2047]);
    EXPECT_EQ(w.file.reads + w.file.seeks + w.file.tells, 0);
}

TEST(InputBuffer, SeekJustPastTheWindowDropsItAndSeeksTheHost) {
    Window w(Counting(3000));
    ReadByte(w.stream);
    w.file.ResetCounts();
    w.file.keep_log = true;
    // The window holds offsets 0 to 2047, so 2048 is the first outside it; the host seek comes at
    // once, not with the next take.
    EXPECT_EQ(Seek(w.stream, 2048, 0), 0);
    EXPECT_EQ(w.file.log, (std::vector<std::string>{"seek 0 2048"}));
    EXPECT_EQ(ReadByte(w.stream), Counting(2049)[2048]);
    EXPECT_EQ(Tell(w.stream), 2049u);
}

TEST(InputBuffer, SeekFromTheCurrentPositionAndFromTheEnd) {
    Window w(Counting(100));
    ReadByte(w.stream);
    ReadByte(w.stream);
    EXPECT_EQ(Seek(w.stream, 6, 1), 0);
    EXPECT_EQ(Tell(w.stream), 8u);
    EXPECT_EQ(ReadByte(w.stream), Counting(9)[8]);
    // The offset is unsigned, so -4 travels as 4294967292 and has to wrap round to four bytes
    // before the end: 100 - 4 = 96.
    EXPECT_EQ(Seek(w.stream, static_cast<uint32_t>(-4), 2), 0);
    EXPECT_EQ(Tell(w.stream), 96u);
    EXPECT_EQ(ReadByte(w.stream), Counting(100)[96]);
}

TEST(InputBuffer, FailedSeeksReportMinusOne) {
    Window w(Counting(100));
    w.file.fail_seeks = true;
    EXPECT_EQ(Seek(w.stream, 10, 2), -1);
    EXPECT_EQ(Seek(w.stream, 5000, 0), -1);
    EXPECT_EQ(Tell(w.stream), 5000u) << "the window moves to the target all the same";
    w.file.fail_seeks = false;
    EXPECT_EQ(Seek(w.stream, 7, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), Counting(8)[7]);
}

TEST(InputBuffer, FailedReadIsTheEndOfTheFile) {
    Window w(Counting(100));
    w.file.fail_reads_from = 1;
    // A failed read does not move the position: the retry below expects byte 0, which is 3, not
    // byte 1, which is 10.
    EXPECT_EQ(ReadByte(w.stream), kEndOfFile);
    w.file.fail_reads_from = 0;
    EXPECT_EQ(ReadByte(w.stream), Counting(1)[0]) << "the next take tries again";
}

TEST(InputBuffer, TakesPastTheEndAskTheHostOnceUntilTheNextSeek) {
    Window w(Counting(3));
    for (int i = 0; i < 3; ++i) ReadByte(w.stream);
    w.file.ResetCounts();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ReadByte(w.stream), kEndOfFile);
    SkipByte(w.stream);
    EXPECT_EQ(w.file.reads, 1) << "a damaged file must not make every take a host call";
    EXPECT_EQ(Tell(w.stream), 3u + 1001u);
    EXPECT_EQ(Seek(w.stream, 3, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), kEndOfFile);
    EXPECT_EQ(w.file.reads, 2) << "a seek asks the host again";
    w.file.set_bytes(Counting(5));  // the file grew
    // Without this seek the buffer would go on answering end of file by itself and miss the new
    // bytes.
    EXPECT_EQ(Seek(w.stream, 3, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), Counting(5)[3]);
}

TEST(InputBuffer, ExactWindowFileAsksOnceMoreAtItsEnd) {
    Window w(Counting(2048));
    // A full read does not show that the file ends there, so one more host read is needed to learn
    // it.
    for (int i = 0; i < 2048; ++i) ReadByte(w.stream);
    w.file.ResetCounts();
    EXPECT_EQ(ReadByte(w.stream), kEndOfFile);
    EXPECT_EQ(w.file.reads, 1);
}

TEST(InputBuffer, SkipByteMovesLikeReadByte) {
    Window w(Counting(10));
    SkipByte(w.stream);
    SkipByte(w.stream);
    EXPECT_EQ(ReadByte(w.stream), Counting(3)[2]);
    // Two skips, one read and nine skips make 12, two past the ten bytes, so skips count past the
    // end as well.
    for (int i = 0; i < 9; ++i) SkipByte(w.stream);
    EXPECT_EQ(Tell(w.stream), 12u);
}

TEST(InputBuffer, TakesFarPastTheEndNeverReuseTheOldWindow) {
    Window w(Counting(10));
    for (int i = 0; i < 10; ++i) ReadByte(w.stream);
    // 70000 takes are more than a 16-bit count can hold; a count that wrapped could bring the
    // position back among the ten bytes read earlier.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(ReadByte(w.stream), kEndOfFile) << i;
    uint32_t told = Tell(w.stream);
    EXPECT_EQ(ReadByte(w.stream), kEndOfFile);
    EXPECT_EQ(Tell(w.stream), told) << "the count past the end stops at its limit";
    EXPECT_EQ(Seek(w.stream, 3, 0), 0);
    EXPECT_EQ(ReadByte(w.stream), Counting(4)[3]);
}

TEST(InputBuffer, StreamTellAndSeekReturnToTheSameByte) {
    qatest::MemoryHostFile file(Counting(5000));
    Proc* proc = FylAllocProc();
    InputBuffer* stream = nullptr;
    FylLocalUp(file.file(), &stream, proc);
    // 3000 bytes lead into the second window, so the seek to 10 further down leaves it, and the
    // saved position has to be found again through the host.
    for (int i = 0; i < 3000; ++i) ReadByte(stream);
    EXPECT_EQ(FylStreamTell(stream, proc), 0);
    // Taken after the position was saved, so this is byte 3000, value 11; byte 10 would be 73.
    uint16_t expected = ReadByte(stream);
    Seek(stream, 10, 0);
    ReadByte(stream);
    EXPECT_EQ(FylStreamSeek(stream, proc), 0);
    EXPECT_EQ(ReadByte(stream), expected);
    file.fail_seeks = true;
    // Even a failed seek moves the position and drops the window, so the way back to 3000 needs
    // the host too and fails.
    Seek(stream, 10, 0);
    EXPECT_EQ(FylStreamSeek(stream, proc), -1);
    HostFile* unbound = nullptr;
    FylLocalDown(stream, &unbound);
    FylFreeProc(proc);
}

// The word-at-a-time copies copy what a byte loop would, and CopyUntil stops
// where a byte loop stops, whatever the run's length, the room around it and
// the stop's place in or across its words; the bytes tried include 254 and 0,
// which the word test could take for a hit.
TEST(InputBuffer, WordCopiesMatchAByteLoop) {
    const uint8_t alphabet[] = {255, 254, 0, 1, 127, 128, 'a'};
    uint32_t seed = 12345;
    for (int trial = 0; trial < 20000; ++trial) {
        // 41 and 2 share no factor, so every length from 0 to 40 comes up both with and without
        // slack.
        const int count = trial % 41;
        // Room for a word past the run, which short runs then use.
        const bool slack = trial % 2 == 1;
        const size_t size = static_cast<size_t>(count) + (slack ? 8 : 0);
        std::vector<uint8_t> from(size + 1);
        for (auto& byte : from) {
            seed = seed * 1103515245U + 12345U;
            // Mostly plain bytes, so that many runs hold no stop at all.
            byte = (seed >> 16) % 4 == 0 ? alphabet[(seed >> 8) % 7] : 'x';
        }
        int expected = 0;
        while (expected < count && from[static_cast<size_t>(expected)] != 255) ++expected;
        // The extra byte is a guard at index size. Bytes between the copied run and the guard are
        // not compared, since whole-word stores may write past the stop as long as they stay
        // within the room.
        std::vector<char> to(size + 1, '#');
        const int copied = qafilter::CopyUntil(to.data(), from.data(), count,
                                               static_cast<int>(size), static_cast<int>(size), 255);
        ASSERT_EQ(copied, expected) << "trial " << trial;
        for (int i = 0; i < copied; ++i) ASSERT_EQ(static_cast<uint8_t>(to[i]), from[i]);
        ASSERT_EQ(to[size], '#') << "nothing written past the room given";

        std::vector<char> copy(size + 1, '#');
        qafilter::CopyBytes(copy.data(), from.data(), count, static_cast<int>(size),
                            static_cast<int>(size));
        for (int i = 0; i < count; ++i) ASSERT_EQ(static_cast<uint8_t>(copy[i]), from[i]);
        ASSERT_EQ(copy[size], '#');
    }
}

}  // namespace
