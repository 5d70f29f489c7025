// display_format.cpp -- how a field shows its values, as data for the hosts
#include "reader/display_format.h"

#include <cstring>

namespace qareader {

namespace {

// Each date format code's display (src/render/date.cpp): code 0 shows as 9,
// codes above 20 as 16.
constexpr const char* kDatePatterns[] = {
    "MM/DD/YYYY",     // 0
    "MMM D, YYYY",    // 1: Feb 5, 1998
    "D MMM YYYY",     // 2: 5 Feb 1998
    "M/D/YY",         // 3: 2/5/98
    "D/M/YY",         // 4: 5/2/98
    "M/D/YYYY",       // 5: 2/5/1998
    "D/M/YYYY",       // 6: 5/2/1998
    "MM/DD/YY",       // 7: 02/05/98
    "DD/MM/YY",       // 8: 05/02/98
    "MM/DD/YYYY",     // 9: 02/05/1998
    "DD/MM/YYYY",     // 10: 05/02/1998
    "MMMM  D, YYYY",  // 11: February  5, 1998 (the name keeps the blank after it)
    "D MMMM  YYYY",   // 12: 5 February  1998
    "M-D-YY",         // 13: 2-5-98
    "M-D-YYYY",       // 14: 2-5-1998
    "MM-DD-YY",       // 15: 02-05-98
    "MM-DD-YYYY",     // 16: 02-05-1998
    "DD.MM.YY",       // 17: 05.02.98
    "DD.MM.YYYY",     // 18: 05.02.1998
    "YYYY-MM-DD",     // 19: 1998-02-05
    "YYYY/MM/DD",     // 20: 1998/02/05
};
constexpr int kLastNamedFormat = 20;
constexpr int kShownForZero = 9;
constexpr int kShownAboveLast = 16;
// Ties the constant to the table, so adding or removing a pattern without changing
// kLastNamedFormat stops the build instead of letting ShownDateFormat return an index past the
// end.
static_assert(sizeof kDatePatterns / sizeof kDatePatterns[0] == kLastNamedFormat + 1);

constexpr int kTwelveHour = 1;
constexpr int kPointSeparated = 3;
constexpr int kCommaConvention = 2;
constexpr int kBlankBesideSymbol = 1;

// The result indexes kDatePatterns, provided code is not negative: a negative code would pass the
// comparison unchanged, so the caller has to rule it out first.
int ShownDateFormat(int code) {
    if (code == 0) return kShownForZero;
    return code <= kLastNamedFormat ? code : kShownAboveLast;
}

}  // namespace

void FillFieldDisplay(int kind, int decimals, int grouping, const DisplaySettings& settings,
                      qareader_display* display) {
    // Clearing everything first lets each case below set only what applies to its kind. The three
    // texts are set after it, so a text that does not apply is an empty string and not a null
    // pointer.
    std::memset(display, 0, sizeof *display);
    display->kind = kind;
    display->currency_symbol = "";
    display->date_pattern = "";
    display->time_pattern = "";
    switch (kind) {
        case QAREADER_KIND_NUMBER:
        case QAREADER_KIND_MONEY: {
            // Any other value, the unset -1 included, gives the point as decimal mark and the
            // comma between groups.
            const bool comma = settings.decimal_convention == kCommaConvention;
            display->decimals = decimals;
            display->grouping = grouping;
            display->decimal_mark = comma ? ',' : '.';
            display->group_separator = comma ? '.' : ',';
            // Money without a symbol stops here with its marks already set; the test covers the
            // unset -1 as well as 0.
            if (kind == QAREADER_KIND_NUMBER || settings.currency_char <= 0) break;
            // A symbol character 0 shows no symbol, and no blank either.
            if (settings.currency_placement == QAREADER_CURRENCY_BEFORE ||
                settings.currency_placement == QAREADER_CURRENCY_AFTER) {
                display->currency_place = settings.currency_placement;
                display->currency_blank = settings.currency_blank == kBlankBesideSymbol ? 1 : 0;
                // Only the pointer is kept, so the settings' string must outlive the use of
                // display.
                display->currency_symbol = settings.currency_symbol;
            }
            break;
        }
        case QAREADER_KIND_DATE:
            // An unset format must leave before the table lookup. date_format then stays 0, as it
            // does for code 0, but the pattern is empty.
            if (settings.date_format < 0) break;
            display->date_format = settings.date_format;
            // Both codes are kept: a setting of 25 gives date_format 25, date_format_shown 16 and
            // the pattern MM-DD-YYYY.
            display->date_format_shown = ShownDateFormat(settings.date_format);
            display->date_pattern = kDatePatterns[display->date_format_shown];
            break;
        case QAREADER_KIND_TIME:
            if (settings.time_format < 0) break;
            display->time_format = settings.time_format;
            display->twelve_hour = settings.time_format == kTwelveHour ? 1 : 0;
            // Format 3 gives a point and H.mm; format 1 gives a colon and h:mm a; other formats
            // from 0 up give a colon and H:mm.
            display->time_separator = settings.time_format == kPointSeparated ? '.' : ':';
            display->time_pattern = display->twelve_hour != 0                 ? "h:mm a"
                                    : settings.time_format == kPointSeparated ? "H.mm"
                                                                              : "H:mm";
            break;
        // Other kinds keep the zeros and empty texts set at the top.
        default: break;
    }
}

}  // namespace qareader
