// file_types.h -- the file types this filter reads, and its signature
#pragma once

#include <cstdint>

#include "qafilter.h"

namespace qafilter {

struct FileTypeEntry {
    uint16_t identifier;
    uint8_t fileClass;
    char name[41];  // at most 40 characters, NUL-padded
};

inline constexpr int kFileTypeCount = 1;
inline constexpr FileTypeEntry kFileTypes[kFileTypeCount] = {
    {QAFILTER_FILE_TYPE_ID, QAFILTER_FILE_CLASS, "Q&A Database"},
};

// The signature value of FylGetInfo item 12 ("QAFL").
inline constexpr uint32_t kFilterSignature = 0x4C464151;

}  // namespace qafilter
