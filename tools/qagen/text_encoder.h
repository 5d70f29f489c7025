// text_encoder.h -- text of a description turned into the database's code page
#pragma once

#include <iconv.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qagen {

class TextEncoder {
public:
    // An encoder from UTF-8 to `code_page` (any name iconv knows), or null with
    // `error` set when iconv does not know it.
    static std::unique_ptr<TextEncoder> Open(const std::string& code_page, std::string* error);
    ~TextEncoder();
    TextEncoder(const TextEncoder&) = delete;
    TextEncoder& operator=(const TextEncoder&) = delete;

    // The UTF-8 `text` in the code page.  Fails with `error` naming the first
    // character that has no form there, or the first byte that is not UTF-8.
    std::optional<std::string> Encode(std::string_view text, std::string* error);

    const std::string& code_page() const { return code_page_; }

private:
    TextEncoder(iconv_t converter, std::string code_page);

    iconv_t converter_;
    std::string code_page_;
    bool ascii_unchanged_ = false;  // the code page keeps printable ASCII as it is
};

}  // namespace qagen
