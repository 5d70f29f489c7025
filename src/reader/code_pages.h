// code_pages.h -- text between a database's code page and UTF-8, both ways
//
// The DOS code pages CP437 and CP850 are built in as 256-entry tables, so
// that builds without iconv (Windows, WebAssembly) read and write them; any
// other name goes through iconv where the build has it.  Names are matched
// without regard to ASCII case; the built-in pages also answer to their usual
// aliases ("IBM437", "437", "CSPC8CODEPAGE437"; "IBM850", "850",
// "CSPC850MULTILINGUAL").
//
// A Decoder or Encoder belongs to one database or one writer: it keeps an
// iconv handle of its own and is used from one thread at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "reader/byte_buffer.h"
#include "reader/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define QAREADER_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QAREADER_ALWAYS_INLINE inline
#endif

namespace qareader {

// A built-in single-byte code page: the character (a Unicode code point) of
// each byte value.
struct BuiltInCodePage {
    const char* name;            // "CP437"
    const char32_t* characters;  // 256 entries
};

inline constexpr int kBuiltInCodePageCount = 2;
// The built-in pages, in a fixed order.
const BuiltInCodePage* BuiltInCodePages();
// The built-in page that `name` names, or null.
const BuiltInCodePage* FindBuiltInCodePage(std::string_view name);

// True when this build converts other code pages through iconv.
bool HaveIconv();

// The database's bytes to UTF-8.  For a single-byte code page every byte goes
// through a 256-entry table (built once, from the built-in page or from
// iconv); other code pages go through iconv text by text.  A byte that does
// not convert becomes U+FFFD and is counted; nothing is dropped silently.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Prepares conversion from `name`.  Returns false with a reason
    // ("unknown code page \"X\"") for a name that is neither built in nor
    // known to iconv.  Throws std::bad_alloc.
    bool Open(std::string_view name, std::string* error);

    // Appends the UTF-8 form of `length` bytes to `out`.  Throws std::bad_alloc.
    // Inline, since it runs for every value: a code page that keeps ASCII as
    // it is takes most text a word at a time in one pass.
    QAREADER_ALWAYS_INLINE void Append(const char* bytes, size_t length, ByteBuffer& out) {
        if (length == 0) return;
        if (words_) {
            AppendMostlyPlain<false>(bytes, length, out);
        } else {
            AppendOther(bytes, length, out);
        }
    }
    // As Append, with a NUL after the text; returns the length of its UTF-8
    // form.  Throws std::bad_alloc.
    QAREADER_ALWAYS_INLINE size_t AppendText(const char* bytes, size_t length, ByteBuffer& out) {
        if (words_ && length > 0) return AppendMostlyPlain<true>(bytes, length, out);
        const size_t before = out.size();
        Append(bytes, length, out);
        const size_t converted = out.size() - before;
        out.Append('\0');
        return converted;
    }

    // Every byte converts on its own (the text can be converted piece by piece).
    bool single_byte() const { return single_byte_; }
    // Bytes below 0x80 are themselves (a NUL too), and texts go a word at a
    // time: ConvertNoting may be used.
    bool converts_words() const { return words_; }

#if defined(__SSE2__)
    static constexpr bool kHaveVectors = true;
#else
    static constexpr bool kHaveVectors = false;
#endif
    // A byte of 0x80 or above that ConvertNoting met: its offset and how much
    // longer the text has grown up to and with it.
    struct Growth {
        uint32_t at;
        uint32_t grown;
    };
    // Converts `length` bytes (under 2^31) in one pass, as Append does, to
    // `write` (room for 4 bytes a byte and 16), and notes each byte of 0x80 or
    // above in `growths` (room for `length`), in order.  Only when
    // converts_words().  Returns the end of what it wrote; *growth_count
    // is the count noted.  `kVectors` false takes the words alone, as a
    // machine without the vectors does (for the tests).
    template <bool kVectors = kHaveVectors>
    QAREADER_ALWAYS_INLINE char* ConvertNoting(const char* bytes, size_t length, char* write,
                                               Growth* growths, size_t* growth_count) {
        uint64_t replaced = 0;
        size_t noted = 0;
        uint32_t grown = 0;
        const auto note = [&](size_t at) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            grown += utf8_length_[byte] - 1u;
            growths[noted++] = Growth{static_cast<uint32_t>(at), grown};
            return byte;
        };
        size_t at = 0;
#if defined(__SSE2__)
        if constexpr (kVectors) {
            // Sixteen bytes at a time where the machine has the vectors, with no
            // branch on what a chunk holds: such bytes are scattered through
            // names and notes, so a branch on them is one the processor cannot
            // predict.  Each chunk is stored as it is, then each of its first
            // two bytes of 0x80 or above gets its table entry with the rest of
            // the chunk stored again after it; a chunk with fewer takes the same
            // steps on the byte after it, which write only past the chunk's end,
            // where the next chunk's store goes.  A third such byte is rare.
            // The rest is read again past the chunk, so this runs while more
            // than two chunks are left.
            while (length - at > 32) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(write), chunk);
                auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
                const auto step = [&] {
                    const auto first = static_cast<size_t>(std::countr_zero(high | 0x10000u));
                    const size_t found = high != 0 ? 1 : 0;
                    const size_t place = at + first;
                    const size_t byte = static_cast<unsigned char>(bytes[place]);
                    const size_t more = (utf8_length_[byte] - size_t{1}) & (0 - found);
                    std::memcpy(write + first, utf8_[byte], kEntrySize);
                    const __m128i rest =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + place + 1));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(write + first + 1 + more), rest);
                    grown += static_cast<uint32_t>(more);
                    growths[noted] = Growth{static_cast<uint32_t>(place), grown};
                    noted += found;
                    write += more;  // the chunk's bytes after it move on
                    high &= high - 1u;
                };
                step();
                step();
                // step() clears the lowest bit of `high`.
                while (high != 0) step();  // NOLINT(bugprone-infinite-loop)
                at += 16;
                write += 16;
            }
            // What was replaced, counted from the notes where there can be any.
            if (any_unconvertible_) {
                for (size_t i = 0; i < noted; ++i)
                    replaced += unconvertible_[static_cast<unsigned char>(bytes[growths[i].at])];
            }
            while (length - at >= 16) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(write), chunk);
                const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
                if (high == 0) {
                    at += 16;
                    write += 16;
                    continue;
                }
                const auto plain = static_cast<size_t>(std::countr_zero(high));
                at += plain;
                write = Convert(note(at), write + plain, replaced);
                ++at;
            }
        }
#endif
        write = ConvertWords(bytes, length, at, write, replaced, note);
        replaced_ += replaced;
        *growth_count = noted;
        return write;
    }
    // Bytes replaced by U+FFFD so far.
    uint64_t replaced() const { return replaced_; }
    void set_replaced(uint64_t count) { replaced_ = count; }
    // The name as Open received it.
    const std::string& name() const { return name_; }

private:
    static constexpr size_t kEntrySize = 4;  // the size of one table entry

    void UseTable(const char32_t* characters);
    void AppendOther(const char* bytes, size_t length, ByteBuffer& out);
    void AppendThroughIconv(const char* bytes, size_t length, ByteBuffer& out);

    // Writes the table entry of `byte` whole at `write` and returns the end of
    // its UTF-8 form.
    char* Convert(unsigned char byte, char* write, uint64_t& replaced) const {
        std::memcpy(write, utf8_[byte], kEntrySize);
        replaced += unconvertible_[byte];
        return write + utf8_length_[byte];
    }

    // The text from `at` on, a word at a time: a word is written as it is and
    // kept up to its first byte of 0x80 or above, which goes through the table
    // as `take` (given its offset) returns it.  Returns the end of what it wrote.
    template <typename Take>
    QAREADER_ALWAYS_INLINE char* ConvertWords(const char* bytes, size_t length, size_t at,
                                              char* write, uint64_t& replaced, Take take) const {
        while (length - at >= 8) {
            const uint64_t word = scan_detail::Load(bytes + at);
            std::memcpy(write, &word, sizeof word);
            const uint64_t high = word & scan_detail::kHighBits;
            if (high == 0) {
                at += 8;
                write += 8;
                continue;
            }
            const auto plain = static_cast<size_t>(std::countr_zero(high)) / 8;
            at += plain;
            write = Convert(take(at), write + plain, replaced);
            ++at;
        }
        while (at < length) {
            const size_t count = length - at;  // 1 to 7
            // The last bytes: the word that ends with them, shifted down, when
            // the text is long enough to hold one.
            const uint64_t word = length >= 8
                                      ? scan_detail::Load(bytes + length - 8) >> (8 * (8 - count))
                                      : scan_detail::LoadUpTo8(bytes + at, count);
            std::memcpy(write, &word, sizeof word);
            const size_t plain = PlainPrefix(word, count);
            at += plain;
            write += plain;
            if (at < length) {
                write = Convert(take(at), write, replaced);
                ++at;
            }
        }
        return write;
    }

    // The text a word at a time: a word is written as it is and kept up to its
    // first byte of 0x80 or above, which goes through the table; each step
    // takes a byte or more.  A word and a table entry are written whole, so
    // the room reserved is 4 bytes a byte and a word (which leaves room for
    // the NUL after the text, when `kNul`).  Returns the length written.
    template <bool kNul>
    QAREADER_ALWAYS_INLINE size_t AppendMostlyPlain(const char* bytes, size_t length,
                                                    ByteBuffer& out) {
        char* const start = out.Reserve(length * kEntrySize + 8);
        uint64_t replaced = 0;
        char* const write =
            ConvertWords(bytes, length, 0, start, replaced,
                         [bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); });
        replaced_ += replaced;
        const auto written = static_cast<size_t>(write - start);
        if constexpr (kNul) {
            *write = '\0';
            out.Commit(written + 1);
        } else {
            out.Commit(written);
        }
        return written;
    }

    std::string name_;
    void* iconv_ = nullptr;  // an iconv_t, for a code page that is not single-byte
    bool single_byte_ = false;
    bool ascii_unchanged_ = false;  // bytes below 0x80 are themselves in UTF-8
    bool words_ = false;            // ascii_unchanged_, on a machine that scans words
    // Each byte's UTF-8 form, padded to 4 bytes so that it is copied whole; a
    // byte that does not convert holds U+FFFD and is marked in unconvertible_.
    uint8_t utf8_length_[256] = {};
    char utf8_[256][4] = {};
    uint8_t unconvertible_[256] = {};
    bool any_unconvertible_ = false;  // some byte is marked in unconvertible_
    uint64_t replaced_ = 0;
};

// UTF-8 to the database's code page, for writing databases.
class Encoder {
public:
    Encoder() = default;
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Why the last Encode failed.
    enum class Fault { kNone, kNotUtf8, kNoForm };

    // Prepares conversion to `name`; false with a reason as Decoder::Open.
    bool Open(std::string_view name, std::string* error);

    // Replaces `out` with `text` in the code page.  Fails with `error` naming
    // the first byte that does not begin a UTF-8 character ("byte 233 does
    // not begin a UTF-8 character") or the first character that has no form
    // in the code page ("\"Ø\" has no form in code page CP437"), leaving
    // `out` unspecified.  Throws std::bad_alloc.
    bool Encode(std::string_view text, std::string* out, std::string* error);
    // Of the last Encode: kNone after a success.
    Fault fault() const { return fault_; }

    // The name as Open received it.
    const std::string& name() const { return name_; }

private:
    bool EncodeThroughIconv(std::string_view text, std::string* out, std::string* error);

    std::string name_;
    const BuiltInCodePage* page_ = nullptr;
    void* iconv_ = nullptr;  // an iconv_t, for a code page that is not built in
    // The built-in page's characters above U+007F with their bytes, sorted by
    // character, for a binary search.
    struct Reverse {
        char32_t character;
        uint8_t byte;
    };
    Reverse reverse_[256] = {};
    int reverse_count_ = 0;
    bool ascii_unchanged_ = false;  // the code page keeps ASCII as it is
    Fault fault_ = Fault::kNone;
};

}  // namespace qareader
