// byte_scan.h -- scans over text eight bytes at a time
//
// Converting and quoting look at every byte of every value; most bytes are
// plain ASCII that needs nothing, so both first find how far that run goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qadump {

namespace scan_detail {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t Load(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Non-zero when some byte of `word` equals `byte`.
inline uint64_t HasByte(uint64_t word, char byte) {
    uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
    return (x - kOnes) & ~x & kHighBits;
}

}  // namespace scan_detail

// The length of the leading run of bytes below 0x80.
inline size_t AsciiRun(const char* text, size_t length) {
    size_t at = 0;
    while (at + 8 <= length && (scan_detail::Load(text + at) & scan_detail::kHighBits) == 0) {
        at += 8;
    }
    while (at < length && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// The position of the first byte that is one of the four, or `length`.
inline size_t FindAnyOf(const char* text, size_t length, char a, char b, char c, char d) {
    size_t at = 0;
    while (at + 8 <= length) {
        uint64_t word = scan_detail::Load(text + at);
        if ((scan_detail::HasByte(word, a) | scan_detail::HasByte(word, b) |
             scan_detail::HasByte(word, c) | scan_detail::HasByte(word, d)) != 0) {
            break;
        }
        at += 8;
    }
    for (; at < length; ++at) {
        char x = text[at];
        if (x == a || x == b || x == c || x == d) return at;
    }
    return length;
}

// The position of the first byte that JSON must escape (a quote, a
// backslash or a control character below 0x20), or `length`.
inline size_t FindJsonEscape(const char* text, size_t length) {
    size_t at = 0;
    while (at + 8 <= length) {
        uint64_t word = scan_detail::Load(text + at);
        uint64_t control = (word - scan_detail::kOnes * 0x20) & ~word & scan_detail::kHighBits;
        if ((control | scan_detail::HasByte(word, '"') | scan_detail::HasByte(word, '\\')) != 0) {
            break;
        }
        at += 8;
    }
    for (; at < length; ++at) {
        unsigned char x = static_cast<unsigned char>(text[at]);
        if (x < 0x20 || x == '"' || x == '\\') return at;
    }
    return length;
}

}  // namespace qadump
