// identification.h -- the file types this filter reads
#pragma once

#include <cstdint>

namespace qafilter {

struct FileTypeEntry {
    uint16_t identifier;
    uint8_t fileClass;
    char name[41];  // at most 40 characters, NUL-padded
};

inline constexpr int kFileTypeCount = 1;
extern const FileTypeEntry kFileTypes[kFileTypeCount];

// The signature value of FylGetInfo item 12 ("QAFL").
inline constexpr uint32_t kFilterSignature = 0x4C464151;

}  // namespace qafilter
