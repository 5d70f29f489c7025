// words.h -- the wording of the writers' messages and warnings
#pragma once

#include <cstdint>
#include <string>

namespace qawriter {

// The system's text for `error_number`, starting with a small letter.
std::string ErrnoText(int error_number);

// 12345 as "12,345".
std::string Grouped(uint64_t value);

// "1 record", "12,345 records".
std::string CountOf(uint64_t count, const char* singular, const char* plural);

// The program's name in messages and temporary files ("qawriter" unless set).
std::string ProgramName();
void SetProgramName(const char* name);

}  // namespace qawriter
