// civil_days.h -- day numbers of calendar dates, for the hosts that turn the
// reader's ISO dates into a count of days (a spreadsheet's serial, a
// datetime64)
#pragma once

#include <cstdint>

namespace qareader {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month
// 1 to 12); before it, negative.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0 && DaysFromCivil(2000, 3, 1) == 11017 &&
              DaysFromCivil(1899, 12, 30) == -25569);

}  // namespace qareader
