// open_database.h -- FylStreamOpen: finding the blocks that reading needs
#pragma once

#include <cstdint>

#include "core/proc.h"

namespace qafilter {

inline constexpr int16_t kOpenFailed = -3;

// Fills the host's FileInfoRecord, finds the layout, names, descriptors,
// settings and first record.  Returns 0, or kOpenFailed when the chain ends
// before a block that opening needs.
int16_t OpenDatabase(Proc* proc, InputBuffer* stream, void* fileInfo);

// What opening found of the database's layout and display settings.
struct DatabaseSettings {
    bool newLayout;
    uint16_t layoutVersion;  // the version byte of the version block (0xFFFF past the end)
    uint8_t dateFormat;
    uint8_t timeFormat;
    uint8_t currencyChar;
    uint8_t currencyPlacement;  // 1 before the amount, 2 after, other values none
    uint8_t currencySpace;      // 1 = a blank between symbol and amount
    uint8_t decimalConvention;  // 2 = comma as the decimal mark
    uint8_t moneyDecimals;
};

DatabaseSettings SettingsOf(const Proc* proc);

}  // namespace qafilter
