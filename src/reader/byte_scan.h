// byte_scan.h -- scans over text eight bytes at a time
//
// Converting text to UTF-8, and quoting it for output, look at every byte of
// every value; most bytes are plain ASCII that needs nothing, so both look at
// a word of eight bytes at a time.  A word's byte k is text[k] (little-endian
// loads); on other machines the scans go one byte at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qareader {

namespace scan_detail {

constexpr bool kWordScans = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t Load(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// `byte` in each of the eight bytes of a word.
constexpr uint64_t Repeated(char byte) { return kOnes * static_cast<unsigned char>(byte); }

// Marks (high bit set) every byte of `word` that equals the byte repeated in
// `repeated`, and possibly bytes above a marked one, never below: so the
// lowest mark is exact.
inline uint64_t MarkByte(uint64_t word, uint64_t repeated) {
    uint64_t x = word ^ repeated;
    return (x - kOnes) & ~x & kHighBits;
}

// Marks every byte below 0x20, with the same rule.
inline uint64_t MarkControl(uint64_t word) { return (word - kOnes * 0x20) & ~word & kHighBits; }

// The `count` bytes at `text` (1 to 8) as a word, the bytes above `count` 0;
// reads nothing outside them.  Under four bytes, the first, middle and last
// byte cover them all; from four on, two overlapping halves.
inline uint64_t LoadUpTo8(const char* text, size_t count) {
    if (count == 8) return Load(text);
    if (count >= 4) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, text, sizeof low);
        std::memcpy(&high, text + count - 4, sizeof high);
        return low | uint64_t{high} << (8 * (count - 4));
    }
    const uint64_t first = static_cast<unsigned char>(text[0]);
    const uint64_t middle = static_cast<unsigned char>(text[count / 2]);
    const uint64_t last = static_cast<unsigned char>(text[count - 1]);
    return first | middle << (8 * (count / 2)) | last << (8 * (count - 1));
}

// The position in the text of the lowest byte marked in `found`, the marks
// of the word at `at`, or `length`: the zero bytes that fill out a short last
// word lie at or past it.
inline size_t FirstMarked(size_t at, uint64_t found, size_t length) {
    const size_t position = at + static_cast<size_t>(std::countr_zero(found)) / 8;
    return position < length ? position : length;
}

// The bytes at text + at on: up to eight of them as a word.
inline uint64_t WordAt(const char* text, size_t at, size_t length) {
    return LoadUpTo8(text + at, length - at < 8 ? length - at : 8);
}

}  // namespace scan_detail

// How many of the `count` bytes (1 to 8) in `word` come before the first one
// of 0x80 or above: `count` when all are below.
inline size_t PlainPrefix(uint64_t word, size_t count) {
    const uint64_t high = word & scan_detail::kHighBits;
    if (high == 0) return count;
    const auto plain = static_cast<size_t>(std::countr_zero(high)) / 8;
    return plain < count ? plain : count;
}

// The position of the first byte that is one of the four, or `length`.
inline size_t FindAnyOf(const char* text, size_t length, char a, char b, char c, char d) {
    if constexpr (!scan_detail::kWordScans) {
        for (size_t at = 0; at < length; ++at) {
            const char x = text[at];
            if (x == a || x == b || x == c || x == d) return at;
        }
        return length;
    }
    using scan_detail::MarkByte;
    using scan_detail::Repeated;
    const uint64_t ra = Repeated(a), rb = Repeated(b), rc = Repeated(c), rd = Repeated(d);
    for (size_t at = 0; at < length; at += 8) {
        const uint64_t word = scan_detail::WordAt(text, at, length);
        const uint64_t found =
            MarkByte(word, ra) | MarkByte(word, rb) | MarkByte(word, rc) | MarkByte(word, rd);
        if (found != 0) return scan_detail::FirstMarked(at, found, length);
    }
    return length;
}

// The position of the first byte that JSON must escape (a quote, a
// backslash or a control character below 0x20), or `length`.
inline size_t FindJsonEscape(const char* text, size_t length) {
    if constexpr (!scan_detail::kWordScans) {
        for (size_t at = 0; at < length; ++at) {
            const auto x = static_cast<unsigned char>(text[at]);
            if (x < 0x20 || x == '"' || x == '\\') return at;
        }
        return length;
    }
    using scan_detail::MarkByte;
    using scan_detail::Repeated;
    for (size_t at = 0; at < length; at += 8) {
        const uint64_t word = scan_detail::WordAt(text, at, length);
        const uint64_t found = scan_detail::MarkControl(word) | MarkByte(word, Repeated('"')) |
                               MarkByte(word, Repeated('\\'));
        if (found != 0) return scan_detail::FirstMarked(at, found, length);
    }
    return length;
}

}  // namespace qareader
