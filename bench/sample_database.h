// sample_database.h -- a realistic database of any size, made in memory for the benchmarks
//
// Twelve fields, as an address-and-orders database holds them: names and
// addresses, a quantity, a weight, a price, a date, a time and a note of 0 to
// 300 bytes with accented letters.  The same record count always gives the
// same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace qabench {

inline constexpr int kSampleFieldCount = 12;

std::vector<uint8_t> MakeSampleDatabase(int recordCount);

}  // namespace qabench
