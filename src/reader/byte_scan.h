// byte_scan.h -- words of eight bytes, for converting text to UTF-8
//
// Converting text looks at every byte of every value; most bytes are plain
// ASCII that needs nothing, so the conversion looks at a word of eight bytes
// at a time.  A word's byte k is text[k] (little-endian loads); on other
// machines it goes one byte at a time.  (The writers keep their own scans for
// quoting and escaping: a library of their own, over the public headers.)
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

}  // namespace scan_detail

// How many of the `count` bytes (1 to 8) in `word` come before the first one
// of 0x80 or above: `count` when all are below.
inline size_t PlainPrefix(uint64_t word, size_t count) {
    const uint64_t high = word & scan_detail::kHighBits;
    if (high == 0) return count;
    const auto plain = static_cast<size_t>(std::countr_zero(high)) / 8;
    return plain < count ? plain : count;
}

}  // namespace qareader
