// Text values: the raw copy, pieces of 128 bytes, 255 pairs as blanks, empty and overlong values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/input_buffer.h"
#include "render/render.h"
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

const std::string kPair = "\xFF";

// `text` with a 255 at the byte numbered `position` from 1.
std::string WithPairAt(std::string text, size_t position) {
    text[position - 1] = '\xFF';
    return text;
}

std::string Blanks(int count) { return std::string(static_cast<size_t>(count), ' '); }

std::string First(const std::string& text) { return TextLine("EmitText", text, 0); }
std::string Pieces(const std::vector<std::string>& texts) {
    std::string log;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) log += " ";
        const int more = i + 1 < texts.size() ? 1 : 0;
        log += TextLine(i == 0 ? "EmitText" : "EmitTextMore", texts[i], more);
    }
    return log;
}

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
        std::memset(value.proc()->rawValue, '#', sizeof value.proc()->rawValue);

        const int16_t taken = ReadRawValue(value.proc()->rawValue, value.proc());

        EXPECT_EQ(taken, static_cast<int16_t>(row.copied.size()));
        EXPECT_EQ(std::string(value.proc()->rawValue, row.copied.size() + 1),
                  row.copied + std::string(1, '\0'));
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
    value.field().length = 9;
    EXPECT_EQ(value.Render(RenderText), First("abcd      "));
}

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
