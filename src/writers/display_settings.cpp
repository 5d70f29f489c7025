// display_settings.cpp -- the database's display settings, and examples of them
#include "display_settings.h"

#include "json.h"
#include "writer.h"

namespace qawriter {

namespace {

// The reader's display of date (or time) format `code`; its patterns "" for
// a code the reader refuses.
qareader_display FormatDisplay(int kind, int code) {
    qareader_display display{};
    // A refused code gets empty patterns, not null ones: the callers make a string_view of a
    // pattern or read its first character, and neither may be done with a null pointer.
    if (qareader_format_display(kind, code, &display, sizeof display) != QAREADER_OK) {
        display.date_pattern = "";
        display.time_pattern = "";
    }
    return display;
}

// February 5, 1998, or 1:05 in the afternoon, shown by `pattern`.
std::string Example(std::string_view pattern) {
    std::string text;
    // Each token adds its part of the fixed date or time and literal runs are copied, so "MMM D,
    // YYYY" gives "Feb 5, 1998" and "h:mm a" gives "1:05 pm". An empty pattern has no pieces and
    // gives "".
    ForEachPatternPiece(pattern, [&text](PatternToken token, std::string_view piece) {
        switch (token) {
            case PatternToken::kYear4: text += "1998"; break;
            case PatternToken::kYear2: text += "98"; break;
            case PatternToken::kMonthName: text += "February"; break;
            case PatternToken::kMonthAbbreviation: text += "Feb"; break;
            case PatternToken::kMonth2: text += "02"; break;
            case PatternToken::kMonth: text += "2"; break;
            case PatternToken::kDay2: text += "05"; break;
            case PatternToken::kDay: text += "5"; break;
            case PatternToken::kHour24: text += "13"; break;
            case PatternToken::kHour12: text += "1"; break;
            case PatternToken::kMinutes: text += "05"; break;
            case PatternToken::kHalfDay: text += "pm"; break;
            case PatternToken::kLiteral: text += piece; break;
        }
    });
    return text;
}

// 1234.5 with `places` decimals (-1: the one stored), grouped or not.
std::string Amount(const DisplaySettings& settings, int places, bool grouping) {
    // The decimal mark and the grouping separator swap together, so they can't be the same
    // character: 1,234.5 or 1.234,5.
    const char mark = settings.decimal_comma ? ',' : '.';
    const char separator = settings.decimal_comma ? '.' : ',';
    std::string text = grouping ? std::string("1") + separator + "234" : "1234";
    if (places < 0) return text + mark + "5";
    if (places > 0) {
        text += mark;
        text += '5';
        // The 5 is the first decimal and zeros fill the rest: 2 places give 1234.50, 3 give
        // 1234.500. With 0 places this block is skipped, leaving no mark at all.
        text.append(static_cast<size_t>(places) - 1, '0');
    }
    return text;
}

}  // namespace

DisplaySettings ReadDisplaySettings(const qareader_database* database) {
    DisplaySettings settings;
    auto value = [&](int setting) { return qareader_setting_value(database, setting); };
    settings.layout = value(QAREADER_SETTING_LAYOUT);
    settings.version = value(QAREADER_SETTING_VERSION);
    settings.date_format = value(QAREADER_SETTING_DATE_FORMAT);
    settings.time_format = value(QAREADER_SETTING_TIME_FORMAT);
    settings.currency_placement = value(QAREADER_SETTING_CURRENCY_PLACEMENT);
    // Comparing with one exact value makes any other answer, a negative one included, count as
    // false.
    settings.currency_blank = value(QAREADER_SETTING_CURRENCY_BLANK) == 1;
    settings.decimal_comma = value(QAREADER_SETTING_DECIMAL_CONVENTION) == 2;
    settings.money_decimals = value(QAREADER_SETTING_MONEY_DECIMALS);
    const char* symbol = qareader_currency_symbol(database);
    // A std::string can't be built from a null pointer, so a missing symbol becomes "", which
    // CurrencyPlacementName takes as no currency.
    settings.currency_symbol = symbol != nullptr ? symbol : "";
    // A negative value in any of these three makes the settings unknown, and ColumnExample then
    // gives no examples; layout and version have no say in it.
    settings.known =
        settings.date_format >= 0 && settings.time_format >= 0 && settings.money_decimals >= 0;
    return settings;
}

std::string LayoutName(int layout) {
    if (layout == QAREADER_LAYOUT_OLDER) return "older";
    if (layout == QAREADER_LAYOUT_NEWER) return "newer";
    return "unknown";
}

std::string DateExample(int code) {
    return Example(FormatDisplay(QAREADER_KIND_DATE, code).date_pattern);
}

std::string DateWords(int code) {
    const qareader_display display = FormatDisplay(QAREADER_KIND_DATE, code);
    // An empty pattern means the reader refused the code, so there is no example to put into
    // words.
    if (*display.date_pattern == '\0') return "";
    std::string words = Example(display.date_pattern) + " (format " + std::to_string(code);
    // The second format is named only when the reader shows the code as a different one.
    if (display.date_format_shown != code) {
        words += ", shown as format " + std::to_string(display.date_format_shown);
    }
    return words + ")";
}

std::string TimeName(int code) {
    const qareader_display display = FormatDisplay(QAREADER_KIND_TIME, code);
    // The separator is looked at only for a 24-hour clock; a 12-hour format is named the same
    // whatever its separator.
    if (display.twelve_hour != 0) return "12-hour";
    return display.time_separator == '.' ? "24-hour with a dot" : "24-hour";
}

std::string TimeExample(int code) {
    return Example(FormatDisplay(QAREADER_KIND_TIME, code).time_pattern);
}

std::string CurrencyPlacementName(const DisplaySettings& settings) {
    // Without a symbol the placement setting means nothing, so "none" wins over a stored 1 or 2.
    // MoneyExample and SettingsJson both rely on this answer and so agree.
    if (settings.currency_symbol.empty()) return "none";
    if (settings.currency_placement == 1) return "before";
    return settings.currency_placement == 2 ? "after" : "none";
}

std::string MoneyExample(const DisplaySettings& settings, bool grouping) {
    std::string amount = Amount(settings, settings.money_decimals, grouping);
    const std::string placement = CurrencyPlacementName(settings);
    // The blank is used only where a symbol is placed. With the symbol "kr" after the amount, a
    // blank, a decimal comma, 2 decimals and grouping, the result is "1.234,50 kr".
    const std::string blank = settings.currency_blank ? " " : "";
    if (placement == "before") return settings.currency_symbol + blank + amount;
    if (placement == "after") return amount + blank + settings.currency_symbol;
    return amount;
}

std::string NumberExample(const DisplaySettings& settings, int decimals, bool grouping) {
    // Amount knows "as stored" as -1, so the reader's constant is translated here; other counts
    // pass through unchanged.
    return Amount(settings, decimals == QAREADER_DECIMALS_AS_STORED ? -1 : decimals, grouping);
}

std::string ColumnExample(const DisplaySettings& settings, const Column& column) {
    if (!settings.known) return "";
    switch (column.kind) {
        case QAREADER_KIND_NUMBER: return NumberExample(settings, column.decimals, column.grouping);
        // Money takes its decimals from the database's settings, not from column.decimals; only
        // the grouping belongs to the column. Dates and times likewise follow the database-wide
        // formats.
        case QAREADER_KIND_MONEY: return MoneyExample(settings, column.grouping);
        case QAREADER_KIND_DATE: return DateExample(settings.date_format);
        case QAREADER_KIND_TIME: return TimeExample(settings.time_format);
        default: return "";
    }
}

// The object is assembled by hand, so each addition must bring its own commas and braces; the last
// piece closes both "numbers" and the whole. Texts taken from the settings go through JsonString
// for quoting, while codes and counts are written bare.
std::string SettingsJson(const DisplaySettings& display) {
    std::string text = "{\"dates\":{\"format\":" + std::to_string(display.date_format) +
                       ",\"example\":" + JsonString(DateExample(display.date_format)) + "}";
    text += ",\"times\":{\"format\":" + std::to_string(display.time_format) +
            ",\"clock\":" + JsonString(TimeName(display.time_format)) +
            ",\"example\":" + JsonString(TimeExample(display.time_format)) + "}";
    const std::string placement = CurrencyPlacementName(display);
    // The symbol is null whenever the placement is "none", even if a symbol is stored, so that it
    // matches the example, which then shows the bare amount.
    text += ",\"money\":{\"symbol\":" +
            (placement == "none" ? std::string("null") : JsonString(display.currency_symbol)) +
            ",\"placement\":" + JsonString(placement) +
            ",\"blank\":" + (display.currency_blank ? "true" : "false") +
            ",\"decimals\":" + std::to_string(display.money_decimals) +
            ",\"example\":" + JsonString(MoneyExample(display, true)) + "}";
    // The decimal mark is one of two fixed characters, written with its quotes already in the
    // literal.
    text +=
        ",\"numbers\":{\"decimal_mark\":" + std::string(display.decimal_comma ? "\",\"" : "\".\"") +
        ",\"example\":" + JsonString(NumberExample(display, QAREADER_DECIMALS_AS_STORED, true)) +
        "}}";
    return text;
}

}  // namespace qawriter
