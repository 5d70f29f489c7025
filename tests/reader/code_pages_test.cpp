// code_pages_test.cpp -- the built-in DOS code pages, names, and conversion both ways
#include "reader/code_pages.h"

#include <gtest/gtest.h>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define READER_TEST_ICONV 1
#endif

#include <random>
#include <string>
#include <vector>

namespace {

using qareader::ByteBuffer;
using qareader::Decoder;
using qareader::Encoder;

// The decoder keeps its count of replaced characters from call to call, so a test that checks the
// count sees the sum of all its texts.
std::string Decoded(Decoder& decoder, const std::string& bytes) {
    ByteBuffer out;
    decoder.Append(bytes.data(), bytes.size(), out);
    return out.size() == 0 ? std::string() : std::string(out.data(), out.size());
}

#ifdef READER_TEST_ICONV
// The character iconv gives for one byte of `code_page`, or 0xFFFFFFFF.
char32_t IconvCharacter(const char* code_page, int byte) {
    // Naming the byte order fixes how the four bytes are put together below and keeps a byte order
    // mark out of the output.
    iconv_t converter = iconv_open("UTF-32LE", code_page);
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0xFFFFFFFF;  // NOLINT
    char in_byte = static_cast<char>(byte);
    char* in = &in_byte;
    size_t in_left = 1;
    // There is room for two characters, so a byte that gives more than one is noticed by the
    // length check instead of failing for lack of space.
    unsigned char out[8];
    char* write = reinterpret_cast<char*>(out);
    size_t out_left = sizeof out;
    const size_t result = iconv(converter, &in, &in_left, &write, &out_left);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || sizeof out - out_left != 4) return 0xFFFFFFFF;
    // The top byte is widened to char32_t before the shift, since as an int it could run into the
    // sign bit.
    return out[0] | out[1] << 8 | out[2] << 16 | char32_t{out[3]} << 24;
}

TEST(CodePages, BuiltInTablesAreIconvs) {
    for (int page = 0; page < qareader::kBuiltInCodePageCount; ++page) {
        const qareader::BuiltInCodePage& built_in = qareader::BuiltInCodePages()[page];
        for (int byte = 0; byte < 256; ++byte) {
            // A conversion that fails gives 0xFFFFFFFF, which is no character, so it shows up as a
            // mismatch.
            EXPECT_EQ(built_in.characters[byte], IconvCharacter(built_in.name, byte))
                << built_in.name << " byte " << byte;
        }
    }
}
#endif

TEST(CodePages, NamesAndAliasesInAnyCase) {
    const struct {
        const char* name;
        const char* page;  // null: not built in
    } rows[] = {
        {"CP437", "CP437"},
        {"cp437", "CP437"},
        {"IBM437", "CP437"},
        {"437", "CP437"},
        {"CsPc8CodePage437", "CP437"},
        {"CP850", "CP850"},
        {"ibm850", "CP850"},
        {"850", "CP850"},
        {"CSPC850MULTILINGUAL", "CP850"},
        {"CP4370", nullptr},
        {"", nullptr},
        {"UTF-8", nullptr},
    };
    // "CP4370" makes sure that a name is compared whole and not just by its beginning.
    for (const auto& row : rows) {
        const qareader::BuiltInCodePage* page = qareader::FindBuiltInCodePage(row.name);
        if (row.page == nullptr) {
            EXPECT_EQ(page, nullptr) << row.name;
        } else {
            // Stops the test before a null page is read in the next line.
            ASSERT_NE(page, nullptr) << row.name;
            EXPECT_STREQ(page->name, row.page) << row.name;
        }
    }
}

TEST(CodePages, DecodesBuiltInPagesWithoutReplacing) {
    Decoder cp437;
    std::string error;
    ASSERT_TRUE(cp437.Open("ibm437", &error));
    EXPECT_TRUE(cp437.single_byte());
    // Plain words, runs longer than eight bytes, and bytes above 0x7F between.
    EXPECT_EQ(Decoded(cp437, "Jos\202 N\243\244ez, M\201nchen \236 12345678"),
              "José Núñez, München ₧ 12345678");
    Decoder cp850;
    ASSERT_TRUE(cp850.Open("CP850", &error));
    EXPECT_EQ(Decoded(cp850, "\x9B\x9D\xD5"), "øØı");
    EXPECT_EQ(cp437.replaced() + cp850.replaced(), 0u);
    EXPECT_EQ(cp850.name(), "CP850");
}

// Written apart from the decoder so that the two can check each other. It handles characters up to
// 0xFFFF, which covers CP437: U+00E9 becomes C3 A9 and U+20A7 becomes E2 82 A7.
std::string Utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Text is converted a word at a time: at every length up to a few words, with
// bytes above 0x7F at every position (the last partial word included), it
// must give what the table gives one byte at a time.
TEST(CodePages, WordsGiveWhatSingleBytesGive) {
    Decoder cp437;
    std::string error;
    ASSERT_TRUE(cp437.Open("CP437", &error));
    const char32_t* characters = qareader::FindBuiltInCodePage("CP437")->characters;
    // 27 bytes are three words of eight and a rest of three, and length 0 covers the empty text.
    for (size_t length = 0; length <= 27; ++length) {
        // The last step, at == length, changes nothing and so tests plain text of that length.
        for (size_t at = 0; at <= length; ++at) {
            for (char high : {'\x80', '\xE9', '\xFF'}) {
                std::string text(length, 'q');
                if (at < length) text[at] = high;
                // Two more high bytes side by side fall within one word or across two: with at = 4
                // they are bytes 7 and 8.
                if (at + 3 < length) text[at + 3] = '\x9C';
                if (at + 4 < length) text[at + 4] = '\x9C';
                std::string expected;
                for (char byte : text)
                    expected += Utf8(characters[static_cast<unsigned char>(byte)]);
                EXPECT_EQ(Decoded(cp437, text), expected) << "length " << length << " at " << at;
            }
        }
    }
    EXPECT_EQ(cp437.replaced(), 0u);
}

TEST(CodePages, IconvPagesReplaceAndCountWhatDoesNotConvert) {
    if (!qareader::HaveIconv()) GTEST_SKIP() << "a build without iconv";
    Decoder ascii;
    std::string error;
    ASSERT_TRUE(ascii.Open("ASCII", &error)) << error;
    EXPECT_TRUE(ascii.single_byte());
    EXPECT_EQ(Decoded(ascii, "a\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
    // EF BF BD is U+FFFD, the replacement character. The count goes up by one for each byte that
    // ASCII lacks.
    EXPECT_EQ(ascii.replaced(), 2u);

    // A code page of several bytes a character goes through iconv text by text.
    Decoder japanese;
    ASSERT_TRUE(japanese.Open("SHIFT_JIS", &error)) << error;
    EXPECT_FALSE(japanese.single_byte());
    // The first two characters take two bytes each. The final \201 begins a pair that never comes,
    // and must be replaced rather than dropped.
    EXPECT_EQ(Decoded(japanese, "\223\372\226\173a\201"), "日本a\xEF\xBF\xBD");
    EXPECT_EQ(japanese.replaced(), 1u);

    Decoder unknown;
    EXPECT_FALSE(unknown.Open("NO-SUCH-CODE-PAGE", &error));
    EXPECT_EQ(error, "unknown code page \"NO-SUCH-CODE-PAGE\"");
}

TEST(CodePages, WithoutIconvOnlyTheBuiltInPagesAreKnown) {
    if (qareader::HaveIconv()) GTEST_SKIP() << "a build with iconv";
    Decoder decoder;
    std::string error;
    EXPECT_TRUE(decoder.Open("ibm850", &error));
    EXPECT_FALSE(decoder.Open("ISO-8859-1", &error));
    // Without iconv the message has an addition in brackets, which is why the encoding test below
    // compares only its beginning.
    EXPECT_EQ(error, "unknown code page \"ISO-8859-1\" (this build knows only CP437 and CP850)");
    Encoder encoder;
    EXPECT_FALSE(encoder.Open("ISO-8859-1", &error));
}

TEST(CodePages, EncodesEveryCharacterOfTheBuiltInPagesBack) {
    for (const char* name : {"CP437", "CP850"}) {
        Decoder decoder;
        Encoder encoder;
        std::string error;
        ASSERT_TRUE(decoder.Open(name, &error));
        ASSERT_TRUE(encoder.Open(name, &error));
        // Going there and back gives the same byte only if no two bytes of a page share a
        // character. Byte 0 is not part of the check.
        for (int byte = 1; byte < 256; ++byte) {
            const std::string stored(1, static_cast<char>(byte));
            std::string encoded;
            ASSERT_TRUE(encoder.Encode(Decoded(decoder, stored), &encoded, &error)) << error;
            EXPECT_EQ(encoded, stored) << name << " byte " << byte;
        }
    }
}

TEST(CodePages, EncodingFailsAtTheFirstFault) {
    // In "a\xE9z" the byte 233 would open a character of three bytes, but a plain letter follows.
    // In the row with \xC0 the malformed byte is reported although the euro sign, which CP437
    // lacks, stands before it. Messages repeat the code page name as it was given, lower case
    // included.
    const struct {
        const char* code_page;
        const char* text;
        const char* encoded;  // null: fails with `error`
        const char* error;
    } rows[] = {
        {"CP437", "Peña ₧", "Pe\244a \236", ""},
        {"cp437", "Ørsted", nullptr, "\"Ø\" has no form in code page cp437"},
        {"CP850", "Ørsted", "\x9Drsted", ""},
        {"CP437", "a\xE9z", nullptr, "byte 233 does not begin a UTF-8 character"},
        {"CP437", "€ and \xC0", nullptr, "byte 192 does not begin a UTF-8 character"},
        {"ISO-8859-1", "Ørsted", "\xD8rsted", ""},
        {"ISO-8859-1", "plain", "plain", ""},
        {"ISO-8859-1", "a €", nullptr, "\"€\" has no form in code page ISO-8859-1"},
    };
    for (const auto& row : rows) {
        // Without iconv, the rows for pages that are not built in could not even be opened, so
        // they are passed over.
        if (!qareader::HaveIconv() && qareader::FindBuiltInCodePage(row.code_page) == nullptr) {
            continue;
        }
        SCOPED_TRACE(std::string(row.code_page) + ": " + row.text);
        Encoder encoder;
        std::string error;
        ASSERT_TRUE(encoder.Open(row.code_page, &error)) << error;
        std::string encoded;
        const bool ok = encoder.Encode(row.text, &encoded, &error);
        if (row.encoded != nullptr) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(encoded, row.encoded);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, row.error);
        }
    }
    Encoder unknown;
    std::string error;
    EXPECT_FALSE(unknown.Open("NO-SUCH-PAGE", &error));
    // Only the beginning is compared, so the check holds with and without iconv.
    EXPECT_EQ(error.rfind("unknown code page \"NO-SUCH-PAGE\"", 0), 0u) << error;
}

// A record's texts are converted in one pass that notes where each byte of
// 0x80 or above made them grow (the reader finds each value's text by those
// notes).  Both of its roads, the sixteen-byte chunks where the build has
// them and the words alone, must give what the table gives a byte at a time:
// every byte value of every code page at every place in a text, and long
// texts with such bytes at every offset within a chunk, alone, in pairs and
// in runs (a chunk holding three or more takes a road of its own).
class ConvertNoting : public testing::TestWithParam<const char*> {};

struct Noted {
    std::string text;
    std::vector<Decoder::Growth> growths;
    uint64_t replaced = 0;
};

template <bool kVectors>
Noted ConvertedNoting(Decoder& decoder, const std::string& bytes) {
    // Exactly the room the call asks for, on the heap, so that a write or a
    // read past it is the sanitizers' to find.
    std::vector<char> in(bytes.begin(), bytes.end());
    std::vector<char> out(bytes.size() * 4 + 16);
    std::vector<Decoder::Growth> growths(bytes.size());
    size_t count = 0;
    const uint64_t before = decoder.replaced();
    char* end =
        decoder.ConvertNoting<kVectors>(in.data(), in.size(), out.data(), growths.data(), &count);
    growths.resize(count);
    return Noted{std::string(out.data(), end), std::move(growths), decoder.replaced() - before};
}

// The same a byte at a time, each byte converted alone.
Noted ConvertedByteByByte(Decoder& decoder, const std::string& bytes) {
    Noted noted;
    uint32_t grown = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        const uint64_t before = decoder.replaced();
        const std::string one = Decoded(decoder, bytes.substr(at, 1));
        noted.replaced += decoder.replaced() - before;
        noted.text += one;
        if (static_cast<unsigned char>(bytes[at]) >= 0x80) {
            grown += static_cast<uint32_t>(one.size() - 1);
            noted.growths.push_back(Decoder::Growth{static_cast<uint32_t>(at), grown});
        }
    }
    return noted;
}

void ExpectBothRoadsGive(Decoder& decoder, const std::string& bytes, const std::string& what) {
    const Noted expected = ConvertedByteByByte(decoder, bytes);
    const Noted roads[] = {ConvertedNoting<false>(decoder, bytes),
                           ConvertedNoting<Decoder::kHaveVectors>(decoder, bytes)};
    for (const Noted& got : roads) {
        ASSERT_EQ(got.text, expected.text) << what;
        ASSERT_EQ(got.replaced, expected.replaced) << what;
        ASSERT_EQ(got.growths.size(), expected.growths.size()) << what;
        for (size_t i = 0; i < got.growths.size(); ++i) {
            ASSERT_EQ(got.growths[i].at, expected.growths[i].at) << what << " note " << i;
            ASSERT_EQ(got.growths[i].grown, expected.growths[i].grown) << what << " note " << i;
        }
    }
}

TEST_P(ConvertNoting, EveryByteAtEveryPlace) {
    Decoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.Open(GetParam(), &error)) << error;
    ASSERT_TRUE(decoder.converts_words());
    // 70 bytes: three chunks and a part, so that every place of the first
    // chunks is in the chunked road and the last ones in the words'.
    for (int byte = 0; byte < 256; ++byte) {
        for (size_t at = 0; at < 70; ++at) {
            std::string text(70, 'a');
            text[at] = static_cast<char>(byte);
            ExpectBothRoadsGive(decoder, text,
                                "byte " + std::to_string(byte) + " at " + std::to_string(at));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(ConvertNoting, LongTextsWithHighBytesAtEveryOffset) {
    Decoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.Open(GetParam(), &error)) << error;
    std::mt19937 random(7);
    const auto high_byte = [&] { return static_cast<char>(0x80 + random() % 128); };
    // Pairs and runs of such bytes starting at every offset modulo 32, with
    // plain bytes (NULs among them, as between a record's texts) around.
    for (size_t offset = 0; offset < 32; ++offset) {
        for (size_t run = 1; run <= 18; ++run) {
            std::string text(offset + run + 40, 'x');
            text[offset / 2] = '\0';
            for (size_t i = 0; i < run; ++i) text[offset + i] = high_byte();
            ExpectBothRoadsGive(decoder, text,
                                "offset " + std::to_string(offset) + " run " + std::to_string(run));
            if (HasFatalFailure()) return;
        }
    }
    // Random texts of every length to a few hundred bytes, from no such byte
    // to all of them such bytes.
    for (int density = 0; density <= 16; ++density) {
        for (size_t length = 0; length < 300; length += 1 + random() % 7) {
            std::string text(length, ' ');
            for (char& c : text) {
                c = static_cast<int>(random() % 16) < density ? high_byte()
                                                              : static_cast<char>(random() % 128);
            }
            ExpectBothRoadsGive(
                decoder, text,
                "density " + std::to_string(density) + " length " + std::to_string(length));
            if (HasFatalFailure()) return;
        }
    }
}

std::vector<const char*> WordCodePages() {
    std::vector<const char*> pages;
    pages.reserve(qareader::kBuiltInCodePageCount + 6);
    for (int page = 0; page < qareader::kBuiltInCodePageCount; ++page)
        pages.push_back(qareader::BuiltInCodePages()[page].name);
    // Through iconv: pages whose characters need three bytes, and pages with
    // bytes that convert to nothing (replaced and counted).
    if (qareader::HaveIconv()) {
        for (const char* name : {"CP1252", "ISO-8859-1", "CP852", "CP866", "KOI8-R", "CP874"})
            pages.push_back(name);
    }
    return pages;
}

INSTANTIATE_TEST_SUITE_P(CodePages, ConvertNoting, testing::ValuesIn(WordCodePages()),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
