// messages.h -- the wording of qadump's messages
//
// Every failure is one line on standard error: "qadump: PATH: what went
// wrong", and every warning "qadump: PATH: warning: what was found".  These
// helpers keep the wording in one style.  A message can quote a file name, a
// field name or a value from a database, so its text is made printable: no
// database can move the cursor or retitle the terminal through a message.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace qadump {

// The system's text for `error_number`, starting with a small letter.
std::string ErrnoText(int error_number);

// Appends the UTF-8 form of the character `code` (below 0x110000).
void AppendUtf8(std::string& out, char32_t code);

// "qadump: SUBJECT: TEXT", printable.
std::string MessageLine(const std::string& subject, const std::string& text);
// "qadump: SUBJECT: warning: TEXT", printable.
std::string WarningLine(const std::string& subject, const std::string& text);

// `text` with control characters shown as their symbols (U+2400 and on, as
// the table shows them), C1 controls and bytes that are not UTF-8 as U+FFFD.
std::string Printable(std::string_view text);

// "1 record", "12,345 records", in the words of the writers' warnings.
std::string CountOf(uint64_t count, const char* singular, const char* plural);

// 12345 as "12,345".
std::string Grouped(uint64_t value);

// `text` as a JSON string in quotes, with the writer library's
// QAWRITER_JSON_... `flags`.
std::string JsonText(std::string_view text, int flags = 0);

// A text of the writer library that it writes into a buffer, as a string:
// `write(buffer, size)` returns the text's whole length (SIZE_MAX when the
// library had no memory for it, thrown here as std::bad_alloc).
template <typename Write>
std::string LibraryText(Write write) {
    std::string text(64, '\0');
    size_t length = write(text.data(), text.size());
    if (length == SIZE_MAX) throw std::bad_alloc();
    if (length >= text.size()) {
        text.assign(length + 1, '\0');
        length = write(text.data(), text.size());
        if (length == SIZE_MAX) throw std::bad_alloc();
    }
    text.resize(length < text.size() ? length : text.size() - 1);
    return text;
}

}  // namespace qadump
