// byte_scan_test.cpp -- the writers' scans over text many bytes at a time (src/writers/byte_scan.h)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "byte_scan.h"

namespace {

// Texts of every length up to a few words and chunks, with the byte of
// interest at every position: the word- and chunk-at-a-time paths (short
// texts, last partial words, the last chunk overlapping the one before) must
// give what a look at one byte at a time gives.
std::vector<std::string> TextsWithByteAt(char filler, char byte) {
    std::vector<std::string> texts;
    for (size_t length = 0; length <= 50; ++length) {
        texts.emplace_back(length, filler);
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, filler);
            text[at] = byte;
            if (at + 3 < length) text[at + 3] = byte;  // a second one after it
            texts.push_back(text);
        }
    }
    return texts;
}

std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        shown += hex;
    }
    return shown;
}

TEST(ByteScan, FindsTheFirstSoughtByteAtEveryPositionAndLength) {
    const char sought[] = {'"', '\r', '\n', ','};
    const qawriter::FourBytes csv_bytes('"', '\r', '\n', ',');
    const qawriter::FourBytes tsv_bytes('\\', '\t', '\n', '\r');
    for (char filler : {'a', '\xE9', ' '}) {
        for (char byte :
             {'"', '\r', '\n', ',', '\\', '\t', '\0', '\x1F', '\x7F', '\x80', '\xFF', '#'}) {
            for (const std::string& text : TextsWithByteAt(filler, byte)) {
                size_t csv = text.size();
                size_t tsv = text.size();
                size_t json = text.size();
                for (size_t at = text.size(); at-- > 0;) {
                    const char c = text[at];
                    if (c == sought[0] || c == sought[1] || c == sought[2] || c == sought[3]) {
                        csv = at;
                    }
                    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') tsv = at;
                    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') json = at;
                }
                SCOPED_TRACE("text \"" + Shown(text) + "\"");
                EXPECT_EQ(qawriter::FindAnyOf(text.data(), text.size(), '"', '\r', '\n', ','), csv);
                EXPECT_EQ(qawriter::FindAnyOf(text.data(), text.size(), tsv_bytes), tsv);
                EXPECT_EQ(qawriter::FindJsonEscape(text.data(), text.size()), json);
                // The copying scans give the same position with the text before it copied.
                std::string copied(text.size() + 8, '#');
                EXPECT_EQ(
                    qawriter::CopyUntilAnyOf(text.data(), text.size(), copied.data(), csv_bytes),
                    csv);
                EXPECT_EQ(copied.substr(0, csv), text.substr(0, csv));
                copied.assign(text.size() + 8, '#');
                EXPECT_EQ(qawriter::CopyUntilJsonEscape(text.data(), text.size(), copied.data()),
                          json);
                EXPECT_EQ(copied.substr(0, json), text.substr(0, json));
            }
        }
    }
    // A sought NUL: the zero bytes that fill out a short last word or chunk
    // lie past the text's end and are never found.
    for (size_t length = 0; length <= 17; ++length) {
        const std::string text(length, 'a');
        EXPECT_EQ(qawriter::FindAnyOf(text.data(), length, '\0', 'x', 'y', 'z'), length);
    }
}

}  // namespace
