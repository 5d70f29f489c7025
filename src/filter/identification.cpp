// identification.cpp -- FylGetInfo: fixed numbers, file types and the build stamps
#include "core/file_types.h"

#include <cstddef>
#include <cstring>

#include "qafilter.h"

namespace qafilter {

namespace {

// "Mmm dd yyyy" and "hh:mm:ss", fixed by the compiler (SOURCE_DATE_EPOCH makes
// them reproducible).
constexpr char kBuildDate[12] = __DATE__;
// Eight characters and the closing NUL; the build-time item copies all nine bytes.
constexpr char kBuildTime[9] = __TIME__;

// Copying bytes instead of assigning through a cast pointer lets `out` have any alignment.
void WriteWord16(void* out, uint16_t value) { std::memcpy(out, &value, sizeof value); }
void WriteWord32(void* out, uint32_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace
}  // namespace qafilter

using namespace qafilter;

// Returns 1 once the answer is written, or 0 for an unknown item, which leaves `infoOut`
// untouched. The width depends on the item (two bytes, four bytes or a whole text) and no size is
// passed, so the caller must provide room for the item it asks for.
extern "C" QAFILTER_API int32_t QAFILTER_CALL FylGetInfo(void* infoOut, uint16_t item) {
    switch (item) {
        case QAFILTER_INFO_SAVE_SIZE: WriteWord16(infoOut, QAFILTER_SAVE_DATA_SIZE); return 1;
        case QAFILTER_INFO_VALUE_2: WriteWord16(infoOut, 2200); return 1;
        case QAFILTER_INFO_VALUE_3: WriteWord16(infoOut, 144); return 1;
        case QAFILTER_INFO_VALUE_4: WriteWord16(infoOut, 400); return 1;
        case QAFILTER_INFO_VALUE_5: WriteWord16(infoOut, 440); return 1;
        case QAFILTER_INFO_TYPE_COUNT: WriteWord16(infoOut, kFileTypeCount); return 1;
        case QAFILTER_INFO_TYPE_IDS:
            for (std::size_t i = 0; i < kFileTypeCount; ++i) {
                // Identifiers lie two bytes apart with no count in front; the type-count item
                // tells how many follow.
                WriteWord16(static_cast<uint8_t*>(infoOut) + 2 * i, kFileTypes[i].identifier);
            }
            return 1;
        case QAFILTER_INFO_BUILD_DATE: std::memcpy(infoOut, kBuildDate, sizeof kBuildDate); return 1;
        case QAFILTER_INFO_BUILD_TIME: std::memcpy(infoOut, kBuildTime, sizeof kBuildTime); return 1;
        case QAFILTER_INFO_VALUE_10:
        case QAFILTER_INFO_VALUE_11: WriteWord16(infoOut, 0); return 1;
        // Stored low byte first, 0x4C464151 reads as the characters Q, A, F, L.
        case QAFILTER_INFO_SIGNATURE: WriteWord32(infoOut, kFilterSignature); return 1;
        case QAFILTER_INFO_VALUE_13: WriteWord32(infoOut, 0); return 1;
        default: return 0;
    }
}
