// listing.cpp -- --schema and --info: a database's fields and settings
#include "listing.h"

#include <memory>

#include "library_info.h"
#include "messages.h"
#include "writers.h"

namespace qadump {

namespace {

constexpr size_t kInfoLabelWidth = 12;

bool Numeric(int kind) { return kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY; }

std::string DecimalsText(const Column& column) {
    if (!Numeric(column.kind)) return "";
    if (column.decimals == QAREADER_DECIMALS_AS_STORED) return "as stored";
    return std::to_string(column.decimals);
}

std::string GroupingText(const Column& column) {
    if (!Numeric(column.kind)) return "";
    return column.grouping ? "yes" : "no";
}

// The schema as data: one object a field.
void WriteSchemaJson(const ListingSettings& settings, const Database& database,
                     const std::vector<Column>& columns, OutputStream& out) {
    const bool typed = settings.options->values == ValueMode::kTyped;
    std::string text = "{\"file\":" + JsonText(database.name()) + ",\"fields\":[";
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        text += i == 0 ? "{" : ",{";
        text += "\"number\":" + std::to_string(column.field + 1);
        text += ",\"column\":" + JsonText(column.name);
        text += ",\"name\":" + JsonText(column.stored_name);
        text += ",\"kind\":" + JsonText(qareader_kind_name(column.kind));
        if (Numeric(column.kind)) {
            text += ",\"decimals\":" + (column.decimals == QAREADER_DECIMALS_AS_STORED
                                            ? std::string("\"as stored\"")
                                            : std::to_string(column.decimals));
            text += column.grouping ? ",\"grouping\":true" : ",\"grouping\":false";
        }
        text += ",\"style\":" + std::to_string(column.style);
        if (typed) text += ",\"sql_type\":" + JsonText(SqlType(column, ValueMode::kTyped));
        text += '}';
    }
    out.Append(text + "]}\n");
}

std::string MoneyWords(const DisplaySettings& display) {
    std::string words = MoneyExample(display, true) + " (";
    const std::string placement = CurrencyPlacementName(display);
    if (placement == "none") {
        words += "no symbol";
    } else {
        words += "the symbol " + placement + " the amount";
        if (display.currency_blank) words += " with a blank";
    }
    return words + ", " +
           CountOf(static_cast<uint64_t>(display.money_decimals), "decimal", "decimals") + ")";
}

// What --info says, gathered once for both of its forms.
struct Info {
    DisplaySettings display;
    std::vector<std::string> damage;
    bool damage_checked = true;
    std::vector<std::pair<std::string, uint64_t>> kept;  // per field with values kept as text
    uint64_t kept_total = 0;
    std::string filter_build;
    bool filter_build_known = false;
};

Info GatherInfo(const Options& options, const Database& database) {
    Info info;
    info.display = ReadDisplaySettings(database.handle());
    // Damage is seen in what the reader's own filter holds; an outside one is opaque.
    info.damage_checked = options.filter.empty();
    if (info.damage_checked) info.damage = database.DamageLines();
    if (options.filter.empty()) {
        for (size_t i = 0; i < database.fields().size(); ++i) {
            const uint64_t count =
                qareader_kept_as_text_count(database.handle(), static_cast<int>(i));
            if (count == 0) continue;
            info.kept_total += count;
            info.kept.emplace_back(database.fields()[i].column_name, count);
        }
    } else {
        info.filter_build_known = FilterBuildText(options.filter, &info.filter_build);
    }
    return info;
}

void WriteInfoTable(const ListingSettings& settings, const Database& database, uint64_t records,
                    const Info& info, OutputStream& out) {
    const Options& options = *settings.options;
    const DisplaySettings& display = info.display;
    std::string text;
    // A label and its value, which can quote the database: made printable.
    auto line = [&](std::string_view label, const std::string& value) {
        text += label;
        text.append(kInfoLabelWidth - label.size(), ' ');
        text += Printable(value) + "\n";
    };
    line("File:", database.name());
    line("Size:", CountOf(database.size(), "byte", "bytes"));
    line("Format:", qareader_format_name(database.handle()));
    if (display.layout > 0) {
        line("Layout:",
             LayoutName(display.layout) + " (version " + std::to_string(display.version) + ")");
    }
    line("Fields:", Grouped(database.fields().size()));
    line("Records:", Grouped(records));
    line("Code page:", qareader_encoding(database.handle()));
    if (display.known) {
        line("Dates:", DateWords(display.date_format));
        line("Times:",
             TimeName(display.time_format) + " (" + TimeExample(display.time_format) + ")");
        line("Money:", MoneyWords(display));
        line("Numbers:", NumberExample(display, QAREADER_DECIMALS_AS_STORED, true) +
                             (display.decimal_comma ? " (a decimal comma)" : " (a decimal point)"));
    }
    if (!info.damage_checked) {
        line("Damage:", "not checked (an outside filter)");
    } else {
        line("Damage:", info.damage.empty() ? "none" : info.damage[0]);
        for (size_t i = 1; i < info.damage.size(); ++i) line("", info.damage[i]);
    }
    if (options.filter.empty()) {
        std::string fields;
        for (const auto& [name, count] : info.kept) {
            fields += (fields.empty() ? "" : ", ") + ("\"" + name + "\" " + Grouped(count));
        }
        line("Values:", info.kept_total == 0 ? "every value typed"
                                             : CountOf(info.kept_total, "value", "values") +
                                                   " kept as text (" + fields + ")");
    }
    line("Reader:", ReaderPath() + " (" + ReaderVersionText() + ")");
    if (options.filter.empty()) {
        line("Filter:", "the reader's own");
    } else {
        line("Filter:", options.filter + (info.filter_build_known ? ", " + info.filter_build : ""));
    }
    if (settings.several) text += "\n";
    out.Append(text);
}

void WriteInfoJson(const ListingSettings& settings, const Database& database, uint64_t records,
                   const Info& info, OutputStream& out) {
    const Options& options = *settings.options;
    const DisplaySettings& display = info.display;
    std::string text = "{\"file\":" + JsonText(database.name());
    text += ",\"size\":" + std::to_string(database.size());
    text += ",\"format\":" + JsonText(qareader_format_name(database.handle()));
    if (display.layout > 0) {
        text += ",\"layout\":" + JsonText(LayoutName(display.layout));
        text += ",\"version\":" + std::to_string(display.version);
    }
    text += ",\"fields\":" + std::to_string(database.fields().size());
    text += ",\"records\":" + std::to_string(records);
    text += ",\"code_page\":" + JsonText(qareader_encoding(database.handle()));
    if (display.known) text += ",\"settings\":" + SettingsJson(display);
    if (info.damage_checked) {
        text += ",\"damage\":[";
        for (size_t i = 0; i < info.damage.size(); ++i) {
            if (i > 0) text += ',';
            text += JsonText(info.damage[i]);
        }
        text += "]";
        text += ",\"kept_as_text\":{";
        for (size_t i = 0; i < info.kept.size(); ++i) {
            if (i > 0) text += ',';
            text += JsonText(info.kept[i].first);
            text += ':';
            text += std::to_string(info.kept[i].second);
        }
        text += "}";
    } else {
        text += ",\"damage\":null";
    }
    text += ",\"reader\":{\"path\":" + JsonText(ReaderPath()) +
            ",\"version\":" + JsonText(qareader_version()) + "}";
    if (options.filter.empty()) {
        text += ",\"filter\":null";
    } else {
        text += ",\"filter\":{\"path\":" + JsonText(options.filter) + ",\"build\":" +
                (info.filter_build_known ? JsonText(info.filter_build) : std::string("null")) +
                "}";
    }
    out.Append(text + "}\n");
}

}  // namespace

void WriteSchema(const ListingSettings& settings, const Database& database,
                 const std::vector<Column>& columns, OutputStream& out) {
    if (settings.format == Format::kJson) {
        WriteSchemaJson(settings, database, columns, out);
        return;
    }
    const bool typed = settings.options->values == ValueMode::kTyped;
    const bool table = settings.format == Format::kTable;
    if (settings.several && table) out.Append(Printable(database.name()) + ":\n");
    std::vector<std::string> names = {"#", "Name", "Kind", "Decimals", "Grouping", "Style"};
    if (!table) names = {"number", "name", "kind", "decimals", "grouping", "style"};
    if (typed) names.emplace_back(table ? "SQL type" : "sql_type");
    std::vector<Column> listing;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool text = i != 0 && i != 3 && i != 5;
        listing.push_back({names[i], names[i], i, text, 0, QAREADER_KIND_TEXT, 0, false});
    }
    WriterSettings writer_settings;
    writer_settings.table_width = settings.table_width;
    std::unique_ptr<RecordWriter> writer =
        MakeStreamWriter(table ? Format::kTable : Format::kCsv, writer_settings, out);
    writer->Begin(listing);
    RecordValues record;
    std::vector<std::string> cells(listing.size());
    for (const Column& column : columns) {
        cells = {std::to_string(column.field + 1), column.name,
                 qareader_kind_name(column.kind),  DecimalsText(column),
                 GroupingText(column),             std::to_string(column.style)};
        if (typed) cells.emplace_back(SqlType(column, ValueMode::kTyped));
        record.Reset(listing.size());
        for (size_t cell = 0; cell < cells.size(); ++cell) {
            record.at(cell).type = QAREADER_TYPE_TEXT;
            record.at(cell).display = cells[cell];
        }
        writer->Accept(record);
    }
    writer->Finish();
    if (settings.several && table) out.Put('\n');
}

void WriteInfo(const ListingSettings& settings, const Database& database, uint64_t records,
               OutputStream& out) {
    const Info info = GatherInfo(*settings.options, database);
    if (settings.format == Format::kJson) {
        WriteInfoJson(settings, database, records, info, out);
    } else {
        WriteInfoTable(settings, database, records, info, out);
    }
}

std::string SettingsJson(const DisplaySettings& display) {
    std::string text = "{\"dates\":{\"format\":" + std::to_string(display.date_format) +
                       ",\"example\":" + JsonText(DateExample(display.date_format)) + "}";
    text += ",\"times\":{\"format\":" + std::to_string(display.time_format) +
            ",\"clock\":" + JsonText(TimeName(display.time_format)) +
            ",\"example\":" + JsonText(TimeExample(display.time_format)) + "}";
    const std::string placement = CurrencyPlacementName(display);
    text += ",\"money\":{\"symbol\":" +
            (placement == "none" ? std::string("null") : JsonText(display.currency_symbol)) +
            ",\"placement\":" + JsonText(placement) +
            ",\"blank\":" + (display.currency_blank ? "true" : "false") +
            ",\"decimals\":" + std::to_string(display.money_decimals) +
            ",\"example\":" + JsonText(MoneyExample(display, true)) + "}";
    text += ",\"numbers\":{\"decimal_mark\":" + std::string(display.decimal_comma ? "\",\"" : "\".\"") +
            ",\"example\":" + JsonText(NumberExample(display, QAREADER_DECIMALS_AS_STORED, true)) +
            "}}";
    return text;
}

}  // namespace qadump
