// text_converter.h -- the database's 8-bit text to UTF-8, through iconv
//
// For a single-byte code page (the usual case: CP437 and its kin) the
// converter asks iconv once per byte value when it is created and converts
// every later text through that 256-entry table.  Other code pages go through
// iconv text by text.  A byte that does not convert becomes U+FFFD and is
// counted; nothing is dropped silently.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <memory>
#include <string>

#include "record.h"

namespace qadump {

class TextConverter {
public:
    // A converter from `code_page` (any iconv name), or null with a reason.
    static std::unique_ptr<TextConverter> Create(const std::string& code_page, std::string* error);
    ~TextConverter();
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    // Appends the UTF-8 form of `length` bytes to `out`.
    void Append(const char* bytes, size_t length, ByteBuffer& out);
    std::string Convert(const char* bytes, size_t length);

    bool single_byte() const { return single_byte_; }
    // Bytes replaced by U+FFFD so far.
    uint64_t replaced() const { return replaced_; }

private:
    TextConverter() = default;
    void AppendThroughIconv(const char* bytes, size_t length, ByteBuffer& out);

    iconv_t iconv_ = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    bool single_byte_ = false;
    bool ascii_unchanged_ = false;  // bytes below 0x80 are themselves in UTF-8
    // Each byte's UTF-8 form, padded to 4 bytes so that it is copied whole; a
    // byte that does not convert holds U+FFFD and is marked in unconvertible_.
    uint8_t utf8_length_[256] = {};
    char utf8_[256][4] = {};
    uint8_t unconvertible_[256] = {};
    uint64_t replaced_ = 0;
};

}  // namespace qadump
