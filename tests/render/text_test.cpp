// Text values: the raw copy, pieces of 128 bytes, 255 pairs as blanks, empty and overlong values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/input_buffer.h"
#include "render/render.h"
#include "test_document.h"
#include "value_fixture.h"

namespace {

using qafilter::KindSpare;
using qafilter::KindText;
using qafilter::KindWholeText;
using qafilter::ReadRawValue;
using qafilter::RenderText;
using qatest::FileEnd;
using qatest::Letters;
using qatest::TextLine;
using qatest::ValueFixture;
using qatest::ValueLine;

// Holds just the first byte of a pair; the text joined after it supplies the second, so kPair +
// "Xab" shows as two blanks and "ab". Kept apart because a hex escape would swallow hex digits
// written right behind it.
const std::string kPair = "\xFF";

// `text` with a 255 at the byte numbered `position` from 1.
std::string WithPairAt(std::string text, size_t position) {
    // Overwrites a letter instead of inserting, so the length and the places of the other letters
    // stay as they were.
    text[position - 1] = '\xFF';
    return text;
}

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

std::string First(const std::string& text) { return TextLine("EmitText", text, 0); }
// The log of a split text: the first piece goes through EmitText, later ones through EmitTextMore,
// and the last number is 1 until the final piece. 129 letters give a piece of 128 with 1, then "y"
// with 0.
std::string Pieces(const std::vector<std::string>& texts) {
    std::string log;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) log += " ";
        const int more = i + 1 < texts.size() ? 1 : 0;
        log += TextLine(i == 0 ? "EmitText" : "EmitTextMore", texts[i], more);
    }
    return log;
}

// The length is set apart from the stored bytes, so a row can ask for fewer bytes than are stored
// or for more than the file holds.
struct RawCase {
    const char* name;
    std::string stored;
    int16_t length;  // the field's length
    FileEnd end;
    std::string copied;
};

TEST(ReadRawValue, CopiesTheStoredBytesUnchangedUpToTheBuffer) {
    const std::string ninetyNine = Letters(99);
    const std::vector<RawCase> cases = {
        {"plain", "1998/02/05", 10, FileEnd::AfterTrailer, "1998/02/05"},
        {"255 and NUL are bytes like others", "a\xFF" + std::string(1, '\0') + "b", 4,
         FileEnd::AfterTrailer, "a\xFF" + std::string(1, '\0') + "b"},
        {"only the field's length is taken", "12345", 3, FileEnd::AfterTrailer, "123"},
        {"past the end of the file come 255s", "ab", 4, FileEnd::AfterValue, "ab\xFF\xFF"},
        {"cut at 99 bytes", Letters(150), 150, FileEnd::AfterTrailer, ninetyNine},
        {"longest length", Letters(150), 32767, FileEnd::AfterTrailer, ninetyNine},
        {"empty", "abc", 0, FileEnd::AfterTrailer, ""},
        {"negative length is empty", "abc", -5, FileEnd::AfterTrailer, ""},
    };
    for (const RawCase& row : cases) {
        SCOPED_TRACE(row.name);
        ValueFixture value(row.stored, row.end);
        value.field().length = row.length;
        value.Render([](Proc*) -> int16_t { return 0; });  // only positions the input
        const uint32_t before = qafilter::Tell(value.proc()->input);
        // With the buffer full of '#', the closing NUL found below must have been written by
        // ReadRawValue.
        std::memset(value.proc()->rawValue, '#', sizeof value.proc()->rawValue);

        const int16_t taken = ReadRawValue(value.proc()->rawValue, value.proc());

        EXPECT_EQ(taken, static_cast<int16_t>(row.copied.size()));
        // One byte more than the copied text is compared, which takes in the terminator; a longest
        // copy of 99 bytes has it at index 99. Building the string with a size keeps a NUL inside
        // the value from ending the comparison early.
        EXPECT_EQ(std::string(value.proc()->rawValue, row.copied.size() + 1),
                  row.copied + std::string(1, '\0'));
        // The position moves on past the end of the file as well: "ab" read with length 4 advances
        // it by 4. A value of 150 bytes advances it by just the 99 kept.
        EXPECT_EQ(qafilter::Tell(value.proc()->input), before + row.copied.size())
            << "reads exactly the bytes it keeps";
        EXPECT_TRUE(value.OtherEntriesIntact());
    }
}

struct TextCase {
    const char* name;
    uint16_t kind;
    std::string stored;
    std::string log;
};

// KindText goes out in pieces of 128 bytes, and a length that is a multiple of 128 gets no empty
// piece at the end: 256 letters make two pieces, 260 make 128, 128 and 4. The other two kinds are
// sent by a single EmitValue.
TEST(RenderText, SendsTextInPiecesAndOtherKindsWhole) {
    const std::string l200 = Letters(200);
    const std::string l260 = Letters(260);
    const std::vector<TextCase> cases = {
        {"short text", KindText, "Hello", First("Hello")},
        {"spare field", KindSpare, "Hello", ValueLine("Hello")},
        {"whole text is never split", KindWholeText, l200, ValueLine(l200)},
        {"exactly one piece", KindText, Letters(128), First(Letters(128))},
        {"one byte over", KindText, Letters(129), Pieces({Letters(128), "y"})},
        {"two full pieces", KindText, Letters(256),
         Pieces({Letters(128), Letters(256).substr(128)})},
        {"three pieces", KindText, l260,
         Pieces({l260.substr(0, 128), l260.substr(128, 128), l260.substr(256)})},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.name);
        ValueFixture value(row.stored);
        value.field().kind = row.kind;
        EXPECT_EQ(value.Render(RenderText), row.log);
        EXPECT_EQ(value.proc()->textPending, 0u);
    }
}

// A pair that starts on a piece's last byte is finished in that piece, which then has 129
// characters, and the next piece is one byte shorter. With 129 bytes and a pair at 128, nothing is
// left for the second piece, but the first has already announced it, so it is sent empty. In 255
// bytes of 255, the second piece has 127 bytes: 63 pairs and one more that takes its second byte
// from behind the value, hence 128 blanks.
TEST(RenderText, ShowsEachPairAsTwoBlanks) {
    const std::string l138 = WithPairAt(Letters(138), 128);
    const std::string l200 = WithPairAt(Letters(200), 150);
    const std::string l300 = WithPairAt(Letters(300), 256);
    const std::vector<TextCase> cases = {
        {"inside the value", KindText, "ab" + kPair + "Xcd", First("ab  cd")},
        {"last byte of the value", KindText, "abcd" + kPair, First("abcd  ")},
        {"in a whole value", KindWholeText, kPair + "Xab", ValueLine("  ab")},
        {"two pairs in a row", KindSpare, kPair + "X" + kPair + "Y", ValueLine("    ")},
        {"last byte of the first piece takes the next piece's first byte", KindText, l138,
         Pieces({l138.substr(0, 127) + "  ", l138.substr(129)})},
        {"pair leaves nothing for the last piece", KindText, WithPairAt(Letters(129), 128),
         Pieces({Letters(127) + "  ", ""})},
        {"in the second piece", KindText, l200,
         Pieces({l200.substr(0, 128), l200.substr(128, 21) + "  " + l200.substr(151)})},
        {"last byte of the second piece", KindText, l300,
         Pieces({l300.substr(0, 128), l300.substr(128, 127) + "  ", l300.substr(257)})},
        {"pairs only, the last reaching past the value", KindText, std::string(255, '\xFF'),
         Pieces({Blanks(128), Blanks(128)})},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(row.name);
        ValueFixture value(row.stored);
        value.field().kind = row.kind;
        EXPECT_EQ(value.Render(RenderText), row.log);
    }
}

// Unlike numbers and times, an empty text is sent as "" and not as null, and negative lengths down
// to the smallest count as zero.
TEST(RenderText, EmptyValueIsSentAsAnEmptyText) {
    const std::vector<TextCase> cases = {
        {"text", KindText, "", First("")},
        {"spare", KindSpare, "", ValueLine("")},
        {"whole text", KindWholeText, "", ValueLine("")},
    };
    for (const TextCase& row : cases) {
        for (int16_t length : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
            SCOPED_TRACE(std::string(row.name) + " of length " + std::to_string(length));
            ValueFixture value("abc");
            value.field().kind = row.kind;
            value.field().length = length;
            EXPECT_EQ(value.Render(RenderText), row.log);
        }
    }
}

TEST(RenderText, ValuePastTheEndOfTheFileBecomesBlanks) {
    ValueFixture value("abcd", FileEnd::AfterValue);
    value.field().kind = KindText;
    // Five bytes lie past the end and read as 255. They make two pairs and a third that reaches
    // one byte beyond the length, so six blanks follow "abcd".
    value.field().length = 9;
    EXPECT_EQ(value.Render(RenderText), First("abcd      "));
}

// RenderText as a loop of single takes: the pieces, each 255 and the byte
// after it as two blanks, the piece cut before a pair that would not fit.
std::string ByteAtATimeText(InputBuffer* input, uint16_t kind, int16_t length) {
    // Fills `piece` until it has `share` characters, at most 251, and returns its size. The result
    // is share + 1 when a pair begins on the last byte of the share.
    const auto fill = [input](int share, std::string& piece) {
        const int limit = share < 0 ? 0 : share < 251 ? share : 251;
        piece.clear();
        while (static_cast<int>(piece.size()) < limit) {
            const auto byte = static_cast<uint8_t>(qafilter::ReadByte(input));
            if (byte != 255) {
                piece += static_cast<char>(byte);
                continue;
            }
            // At 250 characters a pair no longer fits. Its 255 has been taken by then and the byte
            // after it has not, which decides where the input is left.
            if (piece.size() + 2 > 251) break;
            qafilter::SkipByte(input);
            piece += "  ";
        }
        return static_cast<int>(piece.size());
    };
    std::string piece;
    if (kind != KindText) {
        fill(length, piece);
        return ValueLine(piece);
    }
    // A length of exactly 128 is a single piece. For 260 the first share is 128 and 132 bytes
    // remain.
    bool pending = length > 128;
    int remaining = pending ? length - 128 : 0;
    int share = pending ? 128 : length;
    std::string log;
    for (const char* routine = "EmitText";; routine = "EmitTextMore") {
        // The fill has to run before `remaining` is looked at. A piece one over its share has
        // borrowed a byte from the next one; when none remain, the extra byte lies behind the
        // value and is not counted.
        if (fill(share, piece) > share && remaining > 0) --remaining;
        if (!log.empty()) log += " ";
        log += TextLine(routine, piece, pending ? 1 : 0);
        if (!pending) return log;
        share = remaining > 128 ? 128 : remaining;
        remaining -= share;
        // Settled before the next fill, so a piece can be announced and then turn out empty
        // because a pair used up its one byte. A last share of exactly 128 leaves nothing
        // remaining and ends the text.
        pending = share == 128 && remaining > 0;
    }
}

// Values that run past the end of the file (where the input stops asking the
// host and every take yields 255) give the pieces, the final position and the
// host calls of single takes: from inside the file, at its end, beyond it, and
// with every read failing (which asks the host at every take).
TEST(RenderText, PastTheEndOfTheFileTakesAsSingleTakesWould) {
    std::string stored = Letters(700);
    // Pairs start inside a piece, around the 128 mark and, at 698, on the last two bytes of the
    // file.
    for (size_t at : {size_t{5}, size_t{127}, size_t{600}, size_t{698}}) stored[at] = '\xFF';
    std::vector<uint8_t> bytes(3000 + stored.size(), '.');
    std::memcpy(bytes.data() + 3000, stored.data(), stored.size());
    const auto size = static_cast<uint32_t>(bytes.size());
    struct Start {
        const char* name;
        uint32_t offset;
    };
    const Start starts[] = {{"300 before the end", size - 300}, {"129 before", size - 129},
                            {"one before", size - 1},           {"at the end", size},
                            {"beyond the end", size + 5},       {"a window before", size - 2100}};
    // The lengths lie around the 128-byte piece, the 251-character buffer and the end of the
    // second piece, with the longest possible length last.
    const int16_t lengths[] = {1, 2, 127, 128, 129, 130, 250, 251, 252, 253, 256, 257, 1000, 32767};
    for (int failing = 0; failing < 2; ++failing) {
        for (const Start& start : starts) {
            for (uint16_t kind : {KindText, KindSpare, KindWholeText}) {
                for (int16_t length : lengths) {
                    SCOPED_TRACE(std::string(start.name) + ", kind " + std::to_string(kind) +
                                 ", length " + std::to_string(length) +
                                 (failing != 0 ? ", reads failing" : ""));
                    // Each way of reading gets its own document with the same bytes, so their
                    // positions and call counts cannot mix.
                    qatest::TestDocument fast(bytes);
                    qatest::TestDocument single(bytes);
                    std::string logs[2];
                    for (qatest::TestDocument* document : {&fast, &single}) {
                        Proc* proc = document->proc;
                        proc->input = document->stream;
                        proc->fieldBase = 0;
                        proc->fieldIndex = 0;
                        proc->fieldTable[0] = qafilter::FieldEntry{};
                        proc->fieldTable[0].kind = kind;
                        proc->fieldTable[0].length = length;
                        if (failing != 0) document->file.fail_reads_from = 2;
                        qafilter::Seek(document->stream, start.offset, qafilter::kSeekFromStart);
                        // Clears the calls made by binding and seeking, so the comparison covers
                        // the two values alone.
                        document->file.ResetCounts();
                        // Twice without a seek: the second value starts where
                        // the first left the input, far past the end.
                        for (int value = 0; value < 2; ++value) {
                            if (document == &fast) {
                                RenderText(proc);
                            } else {
                                // The loop version sends nothing itself; its line is put in the
                                // host's log so that both logs are joined in the same way.
                                document->host.log.push_back(
                                    ByteAtATimeText(document->stream, kind, length));
                            }
                        }
                        logs[document == &fast ? 0 : 1] = document->host.Joined(" ");
                    }
                    // Leaves the test at the first differing text, since the positions and counts
                    // would tell little after that.
                    ASSERT_EQ(logs[0], logs[1]);
                    EXPECT_EQ(qafilter::Tell(fast.stream), qafilter::Tell(single.stream));
                    EXPECT_EQ(fast.file.reads, single.file.reads);
                    EXPECT_EQ(fast.file.seeks, single.file.seeks);
                    EXPECT_EQ(fast.file.tells, single.file.tells);
                }
            }
        }
    }
}

// A pair is shown whole or dropped. Starting at byte 250 it fills characters 250 and 251; starting
// at 251 it would need 252, so the text ends after 250 letters. Pairs alone stop at 125, which is
// 250 blanks.
TEST(RenderText, WholeValueIsCutAtTheTextBufferWithoutSplittingAPair) {
    struct CutCase {
        const char* name;
        std::string stored;
        std::string shown;
    };
    const std::vector<CutCase> cases = {
        {"plain", Letters(300), Letters(251)},
        {"pair on the last character", WithPairAt(Letters(300), 251), Letters(250)},
        {"pair filling the buffer", WithPairAt(Letters(300), 250), Letters(249) + "  "},
        {"pairs only", std::string(600, '\xFF'), Blanks(250)},
    };
    for (const CutCase& row : cases) {
        for (uint16_t kind : {KindSpare, KindWholeText}) {
            SCOPED_TRACE(std::string(row.name) + ", kind " + std::to_string(kind));
            ValueFixture value(row.stored);
            value.field().kind = kind;
            std::memset(value.proc()->rawValue, '#', sizeof value.proc()->rawValue);
            EXPECT_EQ(value.Render(RenderText), ValueLine(row.shown));
            EXPECT_EQ(value.proc()->rawValue[0], '#') << "outText kept within its buffer";
        }
    }
}

// Indexes 199 and 400 lie just before the group and 200 past its base. The fixture's own entry
// still has length 10, so a renderer that fell back on it would show the date's text.
TEST(Renderers, FieldOutsideTheCurrentGroupIsAnEmptyValue) {
    for (int16_t index : {int16_t{qatest::kFieldBase - 1}, int16_t{qatest::kFieldBase + 200}}) {
        SCOPED_TRACE(index);
        ValueFixture value("1998/02/05");
        value.proc()->fieldIndex = index;
        EXPECT_EQ(value.Render(RenderText), ValueLine(""));
        EXPECT_EQ(value.Render(qafilter::RenderDate), "EmitValue(null)");
        EXPECT_TRUE(value.OtherEntriesIntact());
    }
}

}  // namespace
