// text_converter.cpp -- the 256-entry table, and iconv for other code pages
#include "text_converter.h"

#include <cerrno>
#include <cstring>

#include "byte_scan.h"

namespace qadump {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kReplacementLength = 3;
constexpr size_t kLongestTableEntry = 4;  // the size of one table entry

// iconv_open's failure value.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

}  // namespace

std::unique_ptr<TextConverter> TextConverter::Create(const std::string& code_page,
                                                     std::string* error) {
    std::unique_ptr<TextConverter> converter(new TextConverter());
    converter->iconv_ = iconv_open("UTF-8", code_page.c_str());
    if (converter->iconv_ == kNoIconv) {
        *error = errno == EINVAL ? "unknown code page \"" + code_page + "\""
                                 : std::string(std::strerror(errno));
        return nullptr;
    }
    // Ask for every byte value on its own.  A byte that iconv finds incomplete,
    // or one that converts to nothing or to more than a table entry holds,
    // means the code page is not a single-byte one.
    converter->single_byte_ = true;
    for (int byte = 0; byte < 256 && converter->single_byte_; ++byte) {
        iconv(converter->iconv_, nullptr, nullptr, nullptr, nullptr);
        char in_byte = static_cast<char>(byte);
        char* in = &in_byte;
        size_t in_left = 1;
        char out_bytes[16];
        char* out = out_bytes;
        size_t out_left = sizeof out_bytes;
        if (iconv(converter->iconv_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ) continue;  // stays 0: replaced when met
            converter->single_byte_ = false;
            break;
        }
        iconv(converter->iconv_, nullptr, nullptr, &out, &out_left);
        size_t length = static_cast<size_t>(out - out_bytes);
        if (length == 0 || length > kLongestTableEntry) {
            converter->single_byte_ = false;
            break;
        }
        std::memcpy(converter->utf8_[byte], out_bytes, length);
        converter->utf8_length_[byte] = static_cast<uint8_t>(length);
    }
    iconv(converter->iconv_, nullptr, nullptr, nullptr, nullptr);
    for (int byte = 0; byte < 256; ++byte) {
        if (converter->utf8_length_[byte] != 0) continue;
        std::memcpy(converter->utf8_[byte], kReplacement, kReplacementLength);
        converter->utf8_length_[byte] = kReplacementLength;
        converter->unconvertible_[byte] = 1;
    }
    converter->ascii_unchanged_ = converter->single_byte_;
    for (int byte = 0; byte < 0x80 && converter->ascii_unchanged_; ++byte) {
        converter->ascii_unchanged_ = converter->utf8_length_[byte] == 1 &&
                                      converter->utf8_[byte][0] == static_cast<char>(byte);
    }
    return converter;
}

TextConverter::~TextConverter() {
    if (iconv_ != kNoIconv) iconv_close(iconv_);
}

void TextConverter::Append(const char* bytes, size_t length, ByteBuffer& out) {
    if (length == 0) return;
    if (!single_byte_) {
        AppendThroughIconv(bytes, length, out);
        return;
    }
    // Room for 4 bytes a byte, since every table entry is written whole, and
    // for the last word written whole.
    char* const start = out.Reserve(length * kLongestTableEntry + 8);
    char* write = start;
    uint64_t replaced = 0;
    auto convert = [&](unsigned char byte) {
        std::memcpy(write, utf8_[byte], kLongestTableEntry);
        write += utf8_length_[byte];
        replaced += unconvertible_[byte];
    };
    size_t at = 0;
    if (ascii_unchanged_ && scan_detail::kWordScans) {
        // Up to eight bytes at a time.  Plain bytes are their own UTF-8, so a
        // word is written as it is and kept up to its first byte that is not
        // plain, which is converted on its own.  Each step takes a byte or more.
        while (at < length) {
            const size_t count = length - at < 8 ? length - at : 8;
            const uint64_t word = scan_detail::LoadUpTo8(bytes + at, count);
            std::memcpy(write, &word, sizeof word);
            const size_t plain = PlainPrefix(word, count);
            write += plain;
            at += plain;
            if (plain < count) convert(static_cast<unsigned char>(bytes[at++]));
        }
    }
    for (; at < length; ++at) convert(static_cast<unsigned char>(bytes[at]));
    replaced_ += replaced;
    out.Commit(static_cast<size_t>(write - start));
}

void TextConverter::AppendThroughIconv(const char* bytes, size_t length, ByteBuffer& out) {
    char* in = const_cast<char*>(bytes);
    size_t in_left = length;
    while (in_left > 0) {
        size_t room = in_left * 4 + 16;
        char* start = out.Reserve(room);
        char* write = start;
        size_t out_left = room;
        size_t result = iconv(iconv_, &in, &in_left, &write, &out_left);
        int failure = result == static_cast<size_t>(-1) ? errno : 0;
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
    iconv(iconv_, nullptr, nullptr, &write, &out_left);
    out.Commit(static_cast<size_t>(write - start));
}

std::string TextConverter::Convert(const char* bytes, size_t length) {
    ByteBuffer buffer;
    Append(bytes, length, buffer);
    return std::string(buffer.data() == nullptr ? "" : buffer.data(), buffer.size());
}

}  // namespace qadump
