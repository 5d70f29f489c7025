// display_format.h -- how a field shows its values, as data for the hosts
//
// The renderers' rules for numbers, money, dates and times written out as the
// members and patterns of qareader_display (described in qareader.h).
// The reader's tests hold every pattern against the texts the renderers make.
#pragma once

#include "qareader.h"

namespace qareader {

// The database's settings as the reader gives them (qareader_setting_value).
struct DisplaySettings {
    int date_format = -1;
    int time_format = -1;
    int currency_char = -1;
    int currency_placement = -1;
    int currency_blank = -1;
    int decimal_convention = -1;
    const char* currency_symbol = "";  // UTF-8
};

// Fills every member of `display` for a field of `kind` with `decimals` and
// `grouping` (as qareader_field_decimals and qareader_field_grouping give
// them).  Its texts are static or `settings.currency_symbol`.
void FillFieldDisplay(int kind, int decimals, int grouping, const DisplaySettings& settings,
                      qareader_display* display);

}  // namespace qareader
