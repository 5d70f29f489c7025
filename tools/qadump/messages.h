// messages.h -- the wording of qadump's messages
//
// Every failure is one line on standard error: "qadump: PATH: what went
// wrong".  These helpers keep the wording in one style.
#pragma once

#include <cstdint>
#include <string>

namespace qadump {

// The system's text for `error_number`, starting with a small letter.
std::string ErrnoText(int error_number);

// "qadump: SUBJECT: TEXT".
std::string MessageLine(const std::string& subject, const std::string& text);

// "1 record", "12,345 records".
std::string CountOf(uint64_t count, const char* singular, const char* plural);

// 12345 as "12,345".
std::string Grouped(uint64_t value);

}  // namespace qadump
