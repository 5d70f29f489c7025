// byte_scan.h -- scans over text many bytes at a time, for quoting and escaping
//
// The CSV, TSV and JSON writers look at every byte of every value for the few
// they must quote or escape; most bytes need nothing, so the scans look at a
// chunk of sixteen bytes at a time where the machine has the vectors, else at
// a word of eight bytes.  A word's byte k is text[k] (little-endian loads); on
// other machines the scans go one byte at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qawriter {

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

// The `count` last bytes (1 to 7) of a text of `length` bytes, `at` =
// length - count, as a word with the bytes above `count` 0: from the word
// that ends the text when it holds one, which costs one load.
inline uint64_t LastWord(const char* text, size_t at, size_t length) {
    const size_t count = length - at;
    if (length >= 8) return Load(text + length - 8) >> (8 * (8 - count));
    return LoadUpTo8(text + at, count);
}

// Scans `text` a word at a time for the first byte that `marks` marks,
// writing each word to `out` first when `kCopy` (the text's bytes before the
// position returned are then in `out`).  `rough` marks a superset of those
// bytes, cheaper: a word it marks is looked at with `marks`.  Returns the
// position, or `length`.
template <bool kCopy, typename Rough, typename Marks>
inline size_t Scan(const char* text, size_t length, char* out, Rough rough, Marks marks) {
    size_t at = 0;
    for (; length - at >= 8; at += 8) {
        const uint64_t word = Load(text + at);
        if constexpr (kCopy) std::memcpy(out + at, &word, sizeof word);
        if (rough(word) == 0) continue;
        const uint64_t found = marks(word);
        if (found != 0) return at + static_cast<size_t>(std::countr_zero(found)) / 8;
    }
    if (at == length) return length;
    const uint64_t word = LastWord(text, at, length);
    if constexpr (kCopy) std::memcpy(out + at, &word, sizeof word);
    const uint64_t found = marks(word);
    return found != 0 ? FirstMarked(at, found, length) : length;
}

#if defined(__SSE2__)
// As Scan, sixteen bytes at a time: `marks` gives a bit for each byte of a
// chunk it marks.  A text of sixteen bytes or more ends with the chunk that
// ends it (overlapping the one before); a shorter one is loaded as two words,
// which read nothing outside it, and its marks are cut at its end.
template <bool kCopy, typename Marks>
inline size_t ScanChunks(const char* text, size_t length, char* out, Marks marks) {
    if (length < 16) {
        if (length == 0) return 0;
        const uint64_t low = LoadUpTo8(text, length < 8 ? length : 8);
        const uint64_t high = length > 8 ? Load(text + length - 8) >> (8 * (16 - length)) : 0;
        if constexpr (kCopy) {
            std::memcpy(out, &low, sizeof low);  // words whole: `length` + 8 bytes of room
            if (length > 8) std::memcpy(out + 8, &high, sizeof high);
        }
        const __m128i chunk =
            _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        const unsigned found = marks(chunk) & ((1u << length) - 1u);
        return found != 0 ? static_cast<size_t>(std::countr_zero(found)) : length;
    }
    size_t at = 0;
    for (; length - at >= 16; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), chunk);
        const unsigned found = marks(chunk);
        if (found != 0) return at + static_cast<size_t>(std::countr_zero(found));
    }
    if (at == length) return length;
    const size_t last = length - 16;
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + last));
    if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + last), chunk);
    const unsigned found = marks(chunk) >> (at - last);  // from `at` on
    return found != 0 ? at + static_cast<size_t>(std::countr_zero(found)) : length;
}

inline unsigned MarkedBytes(__m128i marked) {
    return static_cast<unsigned>(_mm_movemask_epi8(marked));
}
#endif

template <bool kCopy>
inline size_t ScanJsonEscape(const char* text, size_t length, char* out) {
    if constexpr (!kWordScans) {
        for (size_t at = 0; at < length; ++at) {
            const auto x = static_cast<unsigned char>(text[at]);
            if (x < 0x20 || x == '"' || x == '\\') return at;
            if constexpr (kCopy) out[at] = text[at];
        }
        return length;
    }
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i above_control = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    return ScanChunks<kCopy>(text, length, out, [&](__m128i chunk) {
        // Below a space: no bit above the lowest five.
        const __m128i control = _mm_cmpeq_epi8(_mm_and_si128(chunk, above_control), zero);
        return MarkedBytes(_mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
    });
#else
    auto marks = [](uint64_t word) {
        return MarkControl(word) | MarkByte(word, Repeated('"')) | MarkByte(word, Repeated('\\'));
    };
    return Scan<kCopy>(text, length, out, marks, marks);
#endif
}

// Four bytes to look for, made ready once for many scans.
class FourBytes {
public:
    FourBytes(char a, char b, char c, char d)
        : a_(Repeated(a)), b_(Repeated(b)), c_(Repeated(c)), d_(Repeated(d)), chars_{a, b, c, d} {
        // Sought bytes below 0x20 (a line end, a tab) are marked at once by
        // the test for control characters, which are rare in text: with at
        // most two others, a word is first tested for those three.
        uint64_t others[4] = {};
        int count = 0;
        for (char sought : chars_) {
            if (static_cast<unsigned char>(sought) >= 0x20) others[count++] = Repeated(sought);
        }
        rough_ = count <= 2;
        first_ = count > 0 ? others[0] : a_;
        second_ = count > 1 ? others[1] : first_;
    }

    // The position of the first of them in `text`, or `length`; when `kCopy`,
    // the text is copied to `out` on the way as Scan does.
    template <bool kCopy>
    size_t Find(const char* text, size_t length, char* out) const {
        if constexpr (!kWordScans) {
            for (size_t at = 0; at < length; ++at) {
                const char x = text[at];
                if (x == chars_[0] || x == chars_[1] || x == chars_[2] || x == chars_[3]) {
                    return at;
                }
                if constexpr (kCopy) out[at] = x;
            }
            return length;
        }
#if defined(__SSE2__)
        const __m128i a = _mm_set1_epi64x(static_cast<long long>(a_));
        const __m128i b = _mm_set1_epi64x(static_cast<long long>(b_));
        const __m128i c = _mm_set1_epi64x(static_cast<long long>(c_));
        const __m128i d = _mm_set1_epi64x(static_cast<long long>(d_));
        return ScanChunks<kCopy>(text, length, out, [&](__m128i chunk) {
            return MarkedBytes(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, a), _mm_cmpeq_epi8(chunk, b)),
                             _mm_or_si128(_mm_cmpeq_epi8(chunk, c), _mm_cmpeq_epi8(chunk, d))));
        });
#else
        auto exact = [this](uint64_t word) {
            return MarkByte(word, a_) | MarkByte(word, b_) | MarkByte(word, c_) |
                   MarkByte(word, d_);
        };
        if (!rough_) return Scan<kCopy>(text, length, out, exact, exact);
        auto rough = [this](uint64_t word) {
            return MarkControl(word) | MarkByte(word, first_) | MarkByte(word, second_);
        };
        return Scan<kCopy>(text, length, out, rough, exact);
#endif
    }

private:
    uint64_t a_, b_, c_, d_;
    // The sought bytes of 0x20 and above, for the rough test of the words
    // (the chunks test all four at once).
    [[maybe_unused]] uint64_t first_ = 0, second_ = 0;
    [[maybe_unused]] bool rough_ = false;
    char chars_[4];
};

}  // namespace scan_detail

using scan_detail::FourBytes;

// The position of the first byte of `sought` in `text`, or `length`.
inline size_t FindAnyOf(const char* text, size_t length, const FourBytes& sought) {
    return sought.Find<false>(text, length, nullptr);
}

inline size_t FindAnyOf(const char* text, size_t length, char a, char b, char c, char d) {
    return FindAnyOf(text, length, FourBytes(a, b, c, d));
}

// As FindAnyOf, copying the text to `out` on the way: the bytes before the
// position returned are in `out`, the bytes after it unspecified.  Words are
// written whole, so `out` needs room for `length` + 8 bytes.
inline size_t CopyUntilAnyOf(const char* text, size_t length, char* out, const FourBytes& sought) {
    return sought.Find<true>(text, length, out);
}

// The position of the first byte that JSON must escape (a quote, a
// backslash or a control character below 0x20), or `length`.
inline size_t FindJsonEscape(const char* text, size_t length) {
    return scan_detail::ScanJsonEscape<false>(text, length, nullptr);
}

// As FindJsonEscape, copying as CopyUntilAnyOf does.
inline size_t CopyUntilJsonEscape(const char* text, size_t length, char* out) {
    return scan_detail::ScanJsonEscape<true>(text, length, out);
}

}  // namespace qawriter
