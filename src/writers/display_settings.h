// display_settings.h -- the database's display settings, and examples of them
//
// The examples are what the database shows for one date (February 5, 1998),
// one time (1:05 in the afternoon) and one amount (1234.5), built from the
// settings the way the filter formats values, so that the JSON document, the
// SQLite field table, a workbook and the hosts (qawriter_display_text) can
// say how the database showed its values.
#pragma once

#include <string>

#include "qareader.h"

namespace qawriter {

struct Column;

struct DisplaySettings {
    bool known = false;  // false when the reader could not say (an outside filter)
    int layout = 0;      // a qareader_layout
    int version = 0;
    int date_format = 0;
    int time_format = 0;
    std::string currency_symbol;  // UTF-8, "" for none
    int currency_placement = 0;   // 1 before the amount, 2 after, other none
    bool currency_blank = false;
    bool decimal_comma = false;
    int money_decimals = 2;
};

DisplaySettings ReadDisplaySettings(const qareader_database* database);

// "older" or "newer".
std::string LayoutName(int layout);

// How the date format shows February 5, 1998 ("Feb 5, 1998"): codes 0 and
// those above 20 show as 9 and 16 do.
std::string DateExample(int code);
// "Feb 5, 1998 (format 1)", "02/05/1998 (format 0, shown as format 9)".
std::string DateWords(int code);

// "12-hour", "24-hour" or "24-hour with a dot", and the example time.
std::string TimeName(int code);
std::string TimeExample(int code);  // "1:05 pm", "13:05", "13.05"

// "before", "after" or "none".
std::string CurrencyPlacementName(const DisplaySettings& settings);

// 1234.5 as a money value: "$1,234.50" (grouped) or "$1234.50".
std::string MoneyExample(const DisplaySettings& settings, bool grouping);
// 1234.5 as a number with `decimals` places (or as stored): "1,234.50".
std::string NumberExample(const DisplaySettings& settings, int decimals, bool grouping);

// What a value of the column looks like in the database ("" for text).
std::string ColumnExample(const DisplaySettings& settings, const Column& column);

// The date format shown for stored code `code`: codes 0 and those above 20
// show as 9 and 16 do.
int ShownDateFormat(int code);

// The display settings as a JSON object: dates, times, money and numbers,
// each with what the database shows for the same example.
std::string SettingsJson(const DisplaySettings& display);

}  // namespace qawriter
