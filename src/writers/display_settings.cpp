// display_settings.cpp -- the database's display settings, and examples of them
#include "display_settings.h"

#include "json.h"
#include "writer.h"

namespace qawriter {

namespace {

// February 5, 1998 in each date format, indexed by format code.
constexpr const char* kDateExamples[] = {
    "02/05/1998",         // 0: as 9
    "Feb 5, 1998",        // 1
    "5 Feb 1998",         // 2
    "2/5/98",             // 3
    "5/2/98",             // 4
    "2/5/1998",           // 5
    "5/2/1998",           // 6
    "02/05/98",           // 7
    "05/02/98",           // 8
    "02/05/1998",         // 9
    "05/02/1998",         // 10
    "February  5, 1998",  // 11: the month's name is padded
    "5 February  1998",   // 12
    "2-5-98",             // 13
    "2-5-1998",           // 14
    "02-05-98",           // 15
    "02-05-1998",         // 16
    "05.02.98",           // 17
    "05.02.1998",         // 18
    "1998-02-05",         // 19
    "1998/02/05",         // 20
};
constexpr int kLastDateFormat = 20;
constexpr int kDateFormatShownForZero = 9;
constexpr int kDateFormatShownPastLast = 16;

constexpr int kTwelveHour = 1;
constexpr int kPointSeparated = 3;

// 1234.5 with `places` decimals (-1: the one stored), grouped or not.
std::string Amount(const DisplaySettings& settings, int places, bool grouping) {
    const char mark = settings.decimal_comma ? ',' : '.';
    const char separator = settings.decimal_comma ? '.' : ',';
    std::string text = grouping ? std::string("1") + separator + "234" : "1234";
    if (places < 0) return text + mark + "5";
    if (places > 0) {
        text += mark;
        text += '5';
        text.append(static_cast<size_t>(places) - 1, '0');
    }
    return text;
}

}  // namespace

int ShownDateFormat(int code) {
    if (code == 0) return kDateFormatShownForZero;
    return code <= kLastDateFormat ? code : kDateFormatShownPastLast;
}

DisplaySettings ReadDisplaySettings(const qareader_database* database) {
    DisplaySettings settings;
    auto value = [&](int setting) { return qareader_setting_value(database, setting); };
    settings.layout = value(QAREADER_SETTING_LAYOUT);
    settings.version = value(QAREADER_SETTING_VERSION);
    settings.date_format = value(QAREADER_SETTING_DATE_FORMAT);
    settings.time_format = value(QAREADER_SETTING_TIME_FORMAT);
    settings.currency_placement = value(QAREADER_SETTING_CURRENCY_PLACEMENT);
    settings.currency_blank = value(QAREADER_SETTING_CURRENCY_BLANK) == 1;
    settings.decimal_comma = value(QAREADER_SETTING_DECIMAL_CONVENTION) == 2;
    settings.money_decimals = value(QAREADER_SETTING_MONEY_DECIMALS);
    const char* symbol = qareader_currency_symbol(database);
    settings.currency_symbol = symbol != nullptr ? symbol : "";
    settings.known =
        settings.date_format >= 0 && settings.time_format >= 0 && settings.money_decimals >= 0;
    return settings;
}

std::string LayoutName(int layout) {
    if (layout == QAREADER_LAYOUT_OLDER) return "older";
    if (layout == QAREADER_LAYOUT_NEWER) return "newer";
    return "unknown";
}

std::string DateExample(int code) { return kDateExamples[ShownDateFormat(code)]; }

std::string DateWords(int code) {
    std::string words = DateExample(code) + " (format " + std::to_string(code);
    if (ShownDateFormat(code) != code) {
        words += ", shown as format " + std::to_string(ShownDateFormat(code));
    }
    return words + ")";
}

std::string TimeName(int code) {
    if (code == kTwelveHour) return "12-hour";
    return code == kPointSeparated ? "24-hour with a dot" : "24-hour";
}

std::string TimeExample(int code) {
    if (code == kTwelveHour) return "1:05 pm";
    return code == kPointSeparated ? "13.05" : "13:05";
}

std::string CurrencyPlacementName(const DisplaySettings& settings) {
    if (settings.currency_symbol.empty()) return "none";
    if (settings.currency_placement == 1) return "before";
    return settings.currency_placement == 2 ? "after" : "none";
}

std::string MoneyExample(const DisplaySettings& settings, bool grouping) {
    std::string amount = Amount(settings, settings.money_decimals, grouping);
    const std::string placement = CurrencyPlacementName(settings);
    const std::string blank = settings.currency_blank ? " " : "";
    if (placement == "before") return settings.currency_symbol + blank + amount;
    if (placement == "after") return amount + blank + settings.currency_symbol;
    return amount;
}

std::string NumberExample(const DisplaySettings& settings, int decimals, bool grouping) {
    return Amount(settings, decimals == QAREADER_DECIMALS_AS_STORED ? -1 : decimals, grouping);
}

std::string ColumnExample(const DisplaySettings& settings, const Column& column) {
    if (!settings.known) return "";
    switch (column.kind) {
        case QAREADER_KIND_NUMBER: return NumberExample(settings, column.decimals, column.grouping);
        case QAREADER_KIND_MONEY: return MoneyExample(settings, column.grouping);
        case QAREADER_KIND_DATE: return DateExample(settings.date_format);
        case QAREADER_KIND_TIME: return TimeExample(settings.time_format);
        default: return "";
    }
}

std::string SettingsJson(const DisplaySettings& display) {
    std::string text = "{\"dates\":{\"format\":" + std::to_string(display.date_format) +
                       ",\"example\":" + JsonString(DateExample(display.date_format)) + "}";
    text += ",\"times\":{\"format\":" + std::to_string(display.time_format) +
            ",\"clock\":" + JsonString(TimeName(display.time_format)) +
            ",\"example\":" + JsonString(TimeExample(display.time_format)) + "}";
    const std::string placement = CurrencyPlacementName(display);
    text += ",\"money\":{\"symbol\":" +
            (placement == "none" ? std::string("null") : JsonString(display.currency_symbol)) +
            ",\"placement\":" + JsonString(placement) +
            ",\"blank\":" + (display.currency_blank ? "true" : "false") +
            ",\"decimals\":" + std::to_string(display.money_decimals) +
            ",\"example\":" + JsonString(MoneyExample(display, true)) + "}";
    text +=
        ",\"numbers\":{\"decimal_mark\":" + std::string(display.decimal_comma ? "\",\"" : "\".\"") +
        ",\"example\":" + JsonString(NumberExample(display, QAREADER_DECIMALS_AS_STORED, true)) +
        "}}";
    return text;
}

}  // namespace qawriter
