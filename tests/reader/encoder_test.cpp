// encoder_test.cpp -- UTF-8 into a code page through the C interface (qareader_encode)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qareader.h"

namespace {

// Tells whether ISO-8859-1 opens here, which depends on iconv rather than the built-in tables.
// Closing without checking the status works because a failed open leaves the handle null, and
// closing null is allowed.
bool HaveIconv() {
    qareader_encoder* encoder = nullptr;
    const bool known = qareader_encoder_open("ISO-8859-1", &encoder, nullptr) == QAREADER_OK;
    qareader_encoder_close(encoder);
    return known;
}

// The built-in tables and iconv alike: the bytes, or the message and the
// fault as data, which a host acts on without reading the message.
TEST(Encoder, ConvertsOrSaysWhyAndWhere) {
    constexpr int kNotUtf8 = QAREADER_ENCODE_FAULT_NOT_UTF8;
    constexpr int kNoForm = QAREADER_ENCODE_FAULT_NO_FORM;
    const struct {
        const char* code_page;
        const char* text;
        const char* encoded;  // null: fails with `error`
        const char* error;
        int fault;
    } rows[] = {
        {"CP437", "Peña ₧", "Pe\244a \236", "", 0},
        {"cp437", "Ørsted", nullptr, "\"Ø\" has no form in code page cp437", kNoForm},
        {"CP850", "Ørsted", "\x9Drsted", "", 0},
        {"CP437", "a\xE9z", nullptr, "byte 233 does not begin a UTF-8 character", kNotUtf8},
        {"CP437", "€ and \xC0", nullptr, "byte 192 does not begin a UTF-8 character", kNotUtf8},
        {"ISO-8859-1", "Ørsted", "\xD8rsted", "", 0},
        {"ISO-8859-1", "a €", nullptr, "\"€\" has no form in code page ISO-8859-1", kNoForm},
        {"ISO-8859-1", "\xFF", nullptr, "byte 255 does not begin a UTF-8 character", kNotUtf8},
    };
    const bool iconv = HaveIconv();
    for (const auto& row : rows) {
        // Only the ISO-8859-1 rows depend on iconv; the CP437 and CP850 rows must pass on every
        // build.
        if (!iconv && std::strcmp(row.code_page, "ISO-8859-1") == 0) continue;
        SCOPED_TRACE(std::string(row.code_page) + ": " + row.text);
        qareader_encoder* encoder = nullptr;
        ASSERT_EQ(qareader_encoder_open(row.code_page, &encoder, nullptr), QAREADER_OK);
        // Values no call would return, so a failing row shows that the call itself set null and 0.
        const char* bytes = "unchanged";
        size_t length = 99;
        const int status =
            qareader_encode(encoder, row.text, std::strlen(row.text), &bytes, &length);
        if (row.encoded != nullptr) {
            ASSERT_EQ(status, QAREADER_OK) << qareader_encoder_message(encoder);
            EXPECT_EQ(std::string(bytes, length), row.encoded);
            // The terminating NUL lies just past the counted length, so a host may use the result
            // as a C string.
            EXPECT_EQ(bytes[length], '\0');
        } else {
            EXPECT_EQ(status, QAREADER_ERROR_ENCODING);
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(length, 0u);
            // The message repeats the code page as the caller spelled it, hence "cp437" in lower
            // case, and gives a bad byte in decimal: \xE9 is 233. In the row "€ and \xC0" the €
            // has no form in CP437 either, yet the malformed byte after it is what gets reported.
            EXPECT_STREQ(qareader_encoder_message(encoder), row.error);
        }
        EXPECT_EQ(qareader_encoder_fault(encoder), row.fault);
        qareader_encoder_close(encoder);
    }
}

// The default page, texts holding NULs, each call's own fault and message,
// and the argument checks.
TEST(Encoder, HandleAndArguments) {
    qareader_error error{};
    // A non-null start value, never dereferenced, so that the null below must come from the failed
    // open.
    qareader_encoder* encoder = reinterpret_cast<qareader_encoder*>(&error);
    EXPECT_EQ(qareader_encoder_open("NO-SUCH-PAGE", &encoder, &error), QAREADER_ERROR_ENCODING);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(error.status, QAREADER_ERROR_ENCODING);
    // rfind from position 0 matches only a prefix, so the message may go on after the quoted name.
    EXPECT_EQ(std::string(error.message).rfind("unknown code page \"NO-SUCH-PAGE\"", 0), 0u)
        << error.message;
    EXPECT_EQ(qareader_encoder_open(nullptr, nullptr, &error), QAREADER_ERROR_ARGUMENT);

    ASSERT_EQ(qareader_encoder_open(nullptr, &encoder, &error), QAREADER_OK);  // CP437
    // Success overwrites the status that the failed opens left in the same struct.
    EXPECT_EQ(error.status, QAREADER_OK);
    const char* bytes = nullptr;
    size_t length = 0;
    // The explicit length keeps the text from ending at its inner NUL. Each é is two bytes in
    // UTF-8 and the single byte 0x82 in CP437, so 5 bytes become 3.
    const std::string with_nul("\xC3\xA9\0\xC3\xA9", 5);
    ASSERT_EQ(qareader_encode(encoder, with_nul.data(), with_nul.size(), &bytes, &length),
              QAREADER_OK);
    EXPECT_EQ(std::string(bytes, length), std::string("\x82\0\x82", 3));
    // Null text is valid when its length is 0, and gives an empty string, not null; with length 1
    // it is an argument error, as checked below.
    ASSERT_EQ(qareader_encode(encoder, nullptr, 0, &bytes, &length), QAREADER_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(bytes, "");

    EXPECT_EQ(qareader_encode(encoder, "\xE9", 1, &bytes, &length), QAREADER_ERROR_ENCODING);
    EXPECT_EQ(qareader_encoder_fault(encoder), QAREADER_ENCODE_FAULT_NOT_UTF8);
    // A success after a failure on the same handle must clear both the fault and the message.
    ASSERT_EQ(qareader_encode(encoder, "ok", 2, &bytes, &length), QAREADER_OK);
    EXPECT_EQ(qareader_encoder_fault(encoder), QAREADER_ENCODE_FAULT_NONE);
    EXPECT_STREQ(qareader_encoder_message(encoder), "");

    EXPECT_EQ(qareader_encode(encoder, nullptr, 1, &bytes, &length), QAREADER_ERROR_ARGUMENT);
    // Until this call bytes pointed at the result for "ok", so argument errors clear the output
    // too.
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(qareader_encode(encoder, "x", 1, nullptr, &length), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_encode(encoder, "x", 1, &bytes, nullptr), QAREADER_ERROR_ARGUMENT);
    EXPECT_EQ(qareader_encode(nullptr, "x", 1, &bytes, &length), QAREADER_ERROR_ARGUMENT);
    // The query functions accept a null handle and answer as if nothing had failed.
    EXPECT_EQ(qareader_encoder_fault(nullptr), QAREADER_ENCODE_FAULT_NONE);
    EXPECT_STREQ(qareader_encoder_message(nullptr), "");
    qareader_encoder_close(encoder);
    qareader_encoder_close(nullptr);
}

}  // namespace
