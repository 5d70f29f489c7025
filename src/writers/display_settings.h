// display_settings.h -- the database's display settings, and examples of them
//
// The examples are what the database shows for one date (February 5, 1998),
// one time (1:05 in the afternoon) and one amount (1234.5), built from the
// settings the way the filter formats values, so that the JSON document, the
// SQLite field table, a workbook and the hosts (qawriter_display_text) can
// say how the database showed its values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// How the date format shows February 5, 1998 ("Feb 5, 1998"), as the
// reader's pattern for the code gives it ("" for a negative code).
std::string DateExample(int code);
// "Feb 5, 1998 (format 1)", "02/05/1998 (format 0, shown as format 9)"; ""
// for a negative code.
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

// A token of the reader's date and time patterns (qareader_display), or a
// run of the characters between them, which stand for themselves.
enum class PatternToken {
    kLiteral,
    kYear4,              // YYYY
    kYear2,              // YY
    kMonthName,          // MMMM
    kMonthAbbreviation,  // MMM
    kMonth2,             // MM
    kMonth,              // M
    kDay2,               // DD
    kDay,                // D
    kHour24,             // H
    kHour12,             // h
    kMinutes,            // mm
    kHalfDay,            // a
};

// Calls take(token, text) for each piece of `pattern` in order, `text` being
// the token's letters or the literal run.
template <typename Take>
void ForEachPatternPiece(std::string_view pattern, Take take) {
    static constexpr struct {
        std::string_view letters;
        PatternToken token;
    } kTokens[] = {
        {"YYYY", PatternToken::kYear4},     {"YY", PatternToken::kYear2},
        {"MMMM", PatternToken::kMonthName}, {"MMM", PatternToken::kMonthAbbreviation},
        {"MM", PatternToken::kMonth2},      {"M", PatternToken::kMonth},
        {"DD", PatternToken::kDay2},        {"D", PatternToken::kDay},
        {"H", PatternToken::kHour24},       {"h", PatternToken::kHour12},
        {"mm", PatternToken::kMinutes},     {"a", PatternToken::kHalfDay},
    };
    size_t literal = 0;  // where the run of literal characters began
    for (size_t at = 0; at < pattern.size();) {
        bool found = false;
        for (const auto& [letters, token] : kTokens) {
            if (pattern.substr(at, letters.size()) != letters) continue;
            if (literal < at) take(PatternToken::kLiteral, pattern.substr(literal, at - literal));
            take(token, letters);
            at += letters.size();
            literal = at;
            found = true;
            break;
        }
        if (!found) ++at;
    }
    if (literal < pattern.size()) take(PatternToken::kLiteral, pattern.substr(literal));
}

// The display settings as a JSON object: dates, times, money and numbers,
// each with what the database shows for the same example.
std::string SettingsJson(const DisplaySettings& display);

}  // namespace qawriter
