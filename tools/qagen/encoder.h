// encoder.h -- UTF-8 into the database's code page, through the reader's public interface
//
// The reader converts both ways with one module, so what qagen writes reads
// back as the description wrote it.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "qareader.h"

namespace qagen {

class Encoder {
public:
    Encoder() = default;
    ~Encoder() { qareader_encoder_close(encoder_); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Prepares conversion to `code_page`; false with the reason ("unknown code
    // page \"X\"").
    bool Open(const std::string& code_page, std::string* error) {
        qareader_encoder_close(encoder_);
        encoder_ = nullptr;
        qareader_error details{};
        if (qareader_encoder_open(code_page.c_str(), &encoder_, &details) == QAREADER_OK) {
            return true;
        }
        *error = details.message;
        return false;
    }

    // Replaces `out` with `text` in the code page, or fails with the reason
    // ("byte 233 does not begin a UTF-8 character", "\"Ø\" has no form in
    // code page CP437").  Throws std::bad_alloc.
    bool Encode(std::string_view text, std::string* out, std::string* error) {
        const char* bytes = nullptr;
        size_t length = 0;
        const int status = qareader_encode(encoder_, text.data(), text.size(), &bytes, &length);
        if (status == QAREADER_ERROR_NO_MEMORY) throw std::bad_alloc();
        if (status != QAREADER_OK) {
            *error = qareader_encoder_message(encoder_);
            return false;
        }
        out->assign(bytes, length);
        return true;
    }

    // The last Encode failed on a byte that does not begin a UTF-8 character.
    bool not_utf8() const {
        return qareader_encoder_fault(encoder_) == QAREADER_ENCODE_FAULT_NOT_UTF8;
    }

private:
    qareader_encoder* encoder_ = nullptr;
};

}  // namespace qagen
