// code_pages.cpp -- the built-in DOS code pages, the byte tables, and iconv for other code pages
//
// The two tables below were written out from iconv's CP437 and CP850 (one
// byte at a time, to UTF-32); a test checks that they still agree with iconv
// wherever the build has it.
#include "reader/code_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if QAREADER_HAVE_ICONV
#include <iconv.h>
#endif

#include "reader/byte_scan.h"

namespace qareader {

namespace {

// A single-byte DOS code page: ASCII below 0x80, its own characters above.
struct PageTable {
    char32_t characters[256];
};

constexpr PageTable WithAsciiBelow(const char32_t (&upper)[128]) {
    PageTable table{};
    for (int byte = 0; byte < 128; ++byte) table.characters[byte] = static_cast<char32_t>(byte);
    for (int byte = 0; byte < 128; ++byte) table.characters[128 + byte] = upper[byte];
    return table;
}

// The characters of code page 437, the original IBM PC's, from byte 0x80 on.
constexpr char32_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The characters of code page 850, the DOS Latin-1 page, from byte 0x80 on.
constexpr char32_t kCp850Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr PageTable kCp437 = WithAsciiBelow(kCp437Upper);
constexpr PageTable kCp850 = WithAsciiBelow(kCp850Upper);

constexpr BuiltInCodePage kBuiltIn[kBuiltInCodePageCount] = {
    {"CP437", kCp437.characters},
    {"CP850", kCp850.characters},
};

// Every name a built-in page answers to, and the page's index.
struct Alias {
    const char* name;
    int page;
};
constexpr Alias kAliases[] = {
    {"CP437", 0}, {"IBM437", 0}, {"437", 0}, {"CSPC8CODEPAGE437", 0},    {"CP-437", 0},
    {"CP850", 1}, {"IBM850", 1}, {"850", 1}, {"CSPC850MULTILINGUAL", 1}, {"CP-850", 1},
};

bool SameIgnoringCase(std::string_view a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char x = a[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (x != b[i]) return false;
    }
    return true;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kReplacementLength = 3;
constexpr size_t kLongestTableEntry = 4;  // the size of one table entry

std::string UnknownCodePage(std::string_view name) {
    std::string text = "unknown code page \"" + std::string(name) + "\"";
    if (!HaveIconv()) text += " (this build knows only CP437 and CP850)";
    return text;
}

// The UTF-8 form of `character` into `out` (4 bytes); returns its length, or
// 0 for a value that is not a character.
size_t EncodeUtf8(char32_t character, char* out) {
    const auto c = static_cast<uint32_t>(character);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t SequenceLength(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    if (length == 3 && lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (length == 3 && lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    if (length == 4 && lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (length == 4 && lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return length;
}

// The character of a well-formed sequence of `length` bytes.
char32_t DecodeUtf8(const char* bytes, size_t length) {
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    if (length == 1) return byte(0);
    uint32_t c = byte(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

// Fails with the message for the first byte of `text` that does not begin a
// UTF-8 character; true when there is none.
bool CheckUtf8(std::string_view text, std::string* error) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text.substr(at));
        if (length == 0) {
            *error = "byte " + std::to_string(static_cast<unsigned char>(text[at])) +
                     " does not begin a UTF-8 character";
            return false;
        }
        at += length;
    }
    return true;
}

std::string NoForm(std::string_view rest, const std::string& name) {
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string
    // for an overlapping copy (-Wrestrict) and fails the release build.
    std::string text = "\"";
    text.append(rest.substr(0, SequenceLength(rest)));
    text.append("\" has no form in code page ");
    text.append(name);
    return text;
}

#if QAREADER_HAVE_ICONV
// iconv_open's failure value.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
#endif

}  // namespace

const BuiltInCodePage* BuiltInCodePages() { return kBuiltIn; }

const BuiltInCodePage* FindBuiltInCodePage(std::string_view name) {
    for (const Alias& alias : kAliases) {
        if (SameIgnoringCase(name, alias.name)) return &kBuiltIn[alias.page];
    }
    return nullptr;
}

bool HaveIconv() { return QAREADER_HAVE_ICONV != 0; }

// ---- Decoder ------------------------------------------------------------

Decoder::~Decoder() {
#if QAREADER_HAVE_ICONV
    if (iconv_ != nullptr) iconv_close(static_cast<iconv_t>(iconv_));
#endif
}

void Decoder::UseTable(const char32_t* characters) {
    single_byte_ = true;
    for (int byte = 0; byte < 256; ++byte) {
        const size_t length = EncodeUtf8(characters[byte], utf8_[byte]);
        utf8_length_[byte] = static_cast<uint8_t>(length);
    }
}

bool Decoder::Open(std::string_view name, std::string* error) {
    name_.assign(name);
    if (const BuiltInCodePage* page = FindBuiltInCodePage(name)) {
        UseTable(page->characters);
    } else {
#if QAREADER_HAVE_ICONV
        iconv_t converter = iconv_open("UTF-8", name_.c_str());
        if (converter == kNoIconv) {
            *error = errno == EINVAL ? UnknownCodePage(name) : std::string(std::strerror(errno));
            return false;
        }
        // Ask for every byte value on its own.  A byte that iconv finds
        // incomplete, or one that converts to nothing or to more than a table
        // entry holds, means the code page is not a single-byte one.
        single_byte_ = true;
        for (int byte = 0; byte < 256 && single_byte_; ++byte) {
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            char in_byte = static_cast<char>(byte);
            char* in = &in_byte;
            size_t in_left = 1;
            char out_bytes[16];
            char* out = out_bytes;
            size_t out_left = sizeof out_bytes;
            if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
                if (errno == EILSEQ) continue;  // stays 0: replaced when met
                single_byte_ = false;
                break;
            }
            iconv(converter, nullptr, nullptr, &out, &out_left);
            const auto length = static_cast<size_t>(out - out_bytes);
            if (length == 0 || length > kLongestTableEntry) {
                single_byte_ = false;
                break;
            }
            std::memcpy(utf8_[byte], out_bytes, length);
            utf8_length_[byte] = static_cast<uint8_t>(length);
        }
        if (single_byte_) {
            iconv_close(converter);
        } else {
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            iconv_ = converter;
        }
#else
        *error = UnknownCodePage(name);
        return false;
#endif
    }
    for (int byte = 0; byte < 256; ++byte) {
        if (utf8_length_[byte] != 0) continue;
        std::memcpy(utf8_[byte], kReplacement, kReplacementLength);
        utf8_length_[byte] = kReplacementLength;
        unconvertible_[byte] = 1;
        any_unconvertible_ = true;
    }
    ascii_unchanged_ = single_byte_;
    for (int byte = 0; byte < 0x80 && ascii_unchanged_; ++byte) {
        ascii_unchanged_ = utf8_length_[byte] == 1 && utf8_[byte][0] == static_cast<char>(byte);
    }
    words_ = ascii_unchanged_ && scan_detail::kWordScans;
    return true;
}

// A code page that changes ASCII, or a machine without word scans: a byte at
// a time; a code page of several bytes: through iconv.
void Decoder::AppendOther(const char* bytes, size_t length, ByteBuffer& out) {
    if (!single_byte_) {
        AppendThroughIconv(bytes, length, out);
        return;
    }
    char* const start = out.Reserve(length * kEntrySize);
    char* write = start;
    uint64_t replaced = 0;
    for (size_t at = 0; at < length; ++at) {
        write = Convert(static_cast<unsigned char>(bytes[at]), write, replaced);
    }
    replaced_ += replaced;
    out.Commit(static_cast<size_t>(write - start));
}

void Decoder::AppendThroughIconv(const char* bytes, size_t length, ByteBuffer& out) {
#if QAREADER_HAVE_ICONV
    auto converter = static_cast<iconv_t>(iconv_);
    char* in = const_cast<char*>(bytes);  // iconv does not write through it
    size_t in_left = length;
    while (in_left > 0) {
        const size_t room = in_left * 4 + 16;
        char* start = out.Reserve(room);
        char* write = start;
        size_t out_left = room;
        const size_t result = iconv(converter, &in, &in_left, &write, &out_left);
        const int failure = result == static_cast<size_t>(-1) ? errno : 0;
        out.Commit(static_cast<size_t>(write - start));
        if (failure == EILSEQ || failure == EINVAL) {
            // An invalid or incomplete sequence: replace its first byte, go on.
            out.Append(kReplacement, kReplacementLength);
            ++replaced_;
            ++in;
            --in_left;
        } else if (failure != 0 && failure != E2BIG) {
            replaced_ += in_left;  // iconv gave up: the rest cannot be converted
            for (; in_left > 0; --in_left) out.Append(kReplacement, kReplacementLength);
        }
        // E2BIG: go round again with room for what is left.
    }
    // End in the initial shift state, so that the next text starts afresh.
    char* start = out.Reserve(16);
    char* write = start;
    size_t out_left = 16;
    iconv(converter, nullptr, nullptr, &write, &out_left);
    out.Commit(static_cast<size_t>(write - start));
#else
    (void)bytes;
    (void)length;
    (void)out;
#endif
}

// ---- Encoder ------------------------------------------------------------

Encoder::~Encoder() {
#if QAREADER_HAVE_ICONV
    if (iconv_ != nullptr) iconv_close(static_cast<iconv_t>(iconv_));
#endif
}

bool Encoder::Open(std::string_view name, std::string* error) {
    name_.assign(name);
    page_ = FindBuiltInCodePage(name);
    if (page_ != nullptr) {
        ascii_unchanged_ = true;
        for (int byte = 0; byte < 0x80; ++byte) {
            ascii_unchanged_ = ascii_unchanged_ && page_->characters[byte] == char32_t(byte);
        }
        reverse_count_ = 0;
        for (int byte = 0; byte < 256; ++byte) {
            reverse_[reverse_count_++] = {page_->characters[byte], static_cast<uint8_t>(byte)};
        }
        // Of two bytes with one character, the lower comes first and is written.
        std::sort(reverse_, reverse_ + reverse_count_, [](const Reverse& a, const Reverse& b) {
            return a.character != b.character ? a.character < b.character : a.byte < b.byte;
        });
        return true;
    }
#if QAREADER_HAVE_ICONV
    iconv_t converter = iconv_open(name_.c_str(), "UTF-8");
    if (converter == kNoIconv) {
        *error = errno == EINVAL ? UnknownCodePage(name) : std::string(std::strerror(errno));
        return false;
    }
    iconv_ = converter;
    std::string printable;
    for (char c = 0x20; c <= 0x7E; ++c) printable += c;
    std::string encoded;
    std::string ignored;
    ascii_unchanged_ = EncodeThroughIconv(printable, &encoded, &ignored) && encoded == printable;
    return true;
#else
    *error = UnknownCodePage(name);
    return false;
#endif
}

bool Encoder::Encode(std::string_view text, std::string* out, std::string* error) {
    fault_ = Fault::kNone;
    if (!CheckUtf8(text, error)) {
        fault_ = Fault::kNotUtf8;
        return false;
    }
    if (page_ == nullptr) {
        bool plain = ascii_unchanged_;
        for (size_t i = 0; i < text.size() && plain; ++i)
            plain = text[i] >= 0x20 && text[i] <= 0x7E;
        if (plain) {
            out->assign(text);
            return true;
        }
        return EncodeThroughIconv(text, out, error);
    }
    out->clear();
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text.substr(at));
        const char32_t character = DecodeUtf8(text.data() + at, length);
        if (character < 0x80 && ascii_unchanged_) {
            out->push_back(static_cast<char>(character));
        } else {
            const Reverse* begin = reverse_;
            const Reverse* end = reverse_ + reverse_count_;
            const Reverse* found = std::lower_bound(
                begin, end, character,
                [](const Reverse& entry, char32_t wanted) { return entry.character < wanted; });
            if (found == end || found->character != character) {
                *error = NoForm(text.substr(at), name_);
                fault_ = Fault::kNoForm;
                return false;
            }
            out->push_back(static_cast<char>(found->byte));
        }
        at += length;
    }
    return true;
}

bool Encoder::EncodeThroughIconv(std::string_view text, std::string* out, std::string* error) {
#if QAREADER_HAVE_ICONV
    auto converter = static_cast<iconv_t>(iconv_);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    out->clear();
    char chunk[256];
    char* in = const_cast<char*>(text.data());  // iconv does not write through it
    size_t in_left = text.size();
    // Each call converts input, fills the chunk or fails, so the loop ends.
    for (;;) {
        char* write = chunk;
        size_t out_left = sizeof chunk;
        const size_t converted = iconv(converter, &in, &in_left, &write, &out_left);
        out->append(chunk, sizeof chunk - out_left);
        if (converted == static_cast<size_t>(-1) && errno == E2BIG) continue;
        if (converted == static_cast<size_t>(-1)) {
            *error = NoForm(text.substr(text.size() - in_left), name_);
            fault_ = Fault::kNoForm;
            return false;
        }
        break;
    }
    char* write = chunk;
    size_t out_left = sizeof chunk;
    iconv(converter, nullptr, nullptr, &write, &out_left);  // back to the initial shift state
    out->append(chunk, sizeof chunk - out_left);
    return true;
#else
    (void)text;
    (void)out;
    *error = UnknownCodePage(name_);
    return false;
#endif
}

}  // namespace qareader
