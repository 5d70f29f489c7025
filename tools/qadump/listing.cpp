// listing.cpp -- --schema and --info: a database's fields and settings
#include "listing.h"

#include <cerrno>
#include <memory>

#include "library_info.h"
#include "messages.h"
#include "qawriter.h"

namespace qadump {

namespace {

// The declared SQLite type of a column's typed values: TEXT, INTEGER or REAL.
const char* TypedSqlType(const Column& column) {
    // The kind and decimals alone decide the type here. The call always asks for typed values, so
    // callers use it only when --values is typed.
    return qawriter_sqlite_type(column.kind, column.decimals, QAWRITER_VALUES_TYPED);
}

// Must be at least as long as the longest label passed to line() in WriteInfoTable. The padding is
// an unsigned subtraction, so a 13-character label would wrap to a huge count instead of -1.
constexpr size_t kInfoLabelWidth = 12;

// One of the writer library's words for the display settings.
std::string DisplayText(const qawriter_display& display, int item) {
    return LibraryText([&](char* buffer, size_t size) {
        return qawriter_display_text(&display, item, buffer, size);
    });
}

bool Numeric(int kind) { return kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY; }

// The as-stored marker is tested before the number is formatted, or its raw constant would be
// printed as a count. A money column with 2 decimals gives "2", a text column an empty cell.
std::string DecimalsText(const Column& column) {
    if (!Numeric(column.kind)) return "";
    if (column.decimals == QAREADER_DECIMALS_AS_STORED) return "as stored";
    return std::to_string(column.decimals);
}

// An empty cell means grouping does not apply to the kind, which is different from "no" for a
// number shown ungrouped.
std::string GroupingText(const Column& column) {
    if (!Numeric(column.kind)) return "";
    return column.grouping ? "yes" : "no";
}

// The schema as data: one object a field.
void WriteSchemaJson(const ListingSettings& settings, const Database& database,
                     const std::vector<Column>& columns, OutputStream& out) {
    const bool typed = settings.options->values == ValueMode::kTyped;
    // The JSON is put together by hand, so names from the database go through JsonText, which
    // supplies the quotes as well as the content.
    std::string text = "{\"file\":" + JsonText(database.name()) + ",\"fields\":[";
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        text += i == 0 ? "{" : ",{";
        // The number comes from column.field, not from i, so it still names the database's field
        // when `columns` holds a selection or another order.
        text += "\"number\":" + std::to_string(column.field + 1);
        text += ",\"column\":" + JsonText(column.name);
        text += ",\"name\":" + JsonText(column.stored_name);
        text += ",\"kind\":" + JsonText(qareader_kind_name(column.kind));
        // Other kinds leave out both keys, where the CSV and table forms leave empty cells.
        if (Numeric(column.kind)) {
            // The value is a JSON string for as-stored decimals and a JSON number otherwise, so a
            // program reading it has to accept both.
            text += ",\"decimals\":" + (column.decimals == QAREADER_DECIMALS_AS_STORED
                                            ? std::string("\"as stored\"")
                                            : std::to_string(column.decimals));
            text += column.grouping ? ",\"grouping\":true" : ",\"grouping\":false";
        }
        text += ",\"style\":" + std::to_string(column.style);
        if (typed) text += ",\"sql_type\":" + JsonText(TypedSqlType(column));
        text += '}';
    }
    out.Append(text + "]}\n");
}

// With placement "none" and 2 decimals, the words after the example are "(no symbol, 2 decimals)".
// With a placement word "before" and a blank they would be "(the symbol before the amount with a
// blank, 2 decimals)".
std::string MoneyWords(const qawriter_display& display) {
    std::string words = DisplayText(display, QAWRITER_DISPLAY_MONEY_EXAMPLE) + " (";
    const std::string placement = DisplayText(display, QAWRITER_DISPLAY_CURRENCY_PLACEMENT);
    // This matches the library's own word. If that word changed, the text would read as if it were
    // a position beside the amount.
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
    // Zeroed, so that layout and known start out as "nothing to show", which both writers test
    // before printing those parts.
    qawriter_display display{};
    std::vector<std::string> damage;
    bool damage_checked = true;
    std::vector<std::pair<std::string, uint64_t>> kept;  // per field with values kept as text
    // The sum of the counts in `kept`. Fields with a count of zero are not stored, so a total of 0
    // and an empty `kept` mean the same.
    uint64_t kept_total = 0;
    // Holds a build text only when filter_build_known is true, so test that flag before printing
    // it.
    std::string filter_build;
    bool filter_build_known = false;
};

Info GatherInfo(const Options& options, const Database& database) {
    Info info;
    qawriter_display_of(database.handle(), &info.display);
    // Damage is seen in what the reader's own filter holds; an outside one is opaque.
    info.damage_checked = options.filter.empty();
    if (info.damage_checked) info.damage = database.DamageLines();
    if (options.filter.empty()) {
        for (size_t i = 0; i < database.fields().size(); ++i) {
            // The same index serves the reader's field number and database.fields(), so each count
            // is paired with its own field's name. The results stay in field order.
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
    const qawriter_display& display = info.display;
    // The whole listing is collected here and appended once at the end, so an exception on the way
    // leaves no half-written listing in `out`.
    std::string text;
    // A label and its value, which can quote the database: made printable.
    auto line = [&](std::string_view label, const std::string& value) {
        text += label;
        // "File:" has 5 characters and gets 7 blanks. An empty label gets all 12, which puts
        // continuation lines under the value above.
        text.append(kInfoLabelWidth - label.size(), ' ');
        text += Printable(value) + "\n";
    };
    line("File:", database.name());
    line("Size:", CountOf(database.size(), "byte", "bytes"));
    line("Format:", qareader_format_name(database.handle()));
    if (display.layout > 0) {
        line("Layout:", DisplayText(display, QAWRITER_DISPLAY_LAYOUT) + " (version " +
                            std::to_string(display.version) + ")");
    }
    line("Fields:", Grouped(database.fields().size()));
    line("Records:", Grouped(records));
    line("Code page:", qareader_encoding(database.handle()));
    if (display.known) {
        line("Dates:", DisplayText(display, QAWRITER_DISPLAY_DATE_WORDS));
        line("Times:", DisplayText(display, QAWRITER_DISPLAY_TIME_CLOCK) + " (" +
                           DisplayText(display, QAWRITER_DISPLAY_TIME_EXAMPLE) + ")");
        line("Money:", MoneyWords(display));
        line("Numbers:", DisplayText(display, QAWRITER_DISPLAY_NUMBER_EXAMPLE) +
                             (display.decimal_comma ? " (a decimal comma)" : " (a decimal point)"));
    }
    if (!info.damage_checked) {
        line("Damage:", "not checked (an outside filter)");
    } else {
        // The first damage line shares the label's row and the rest follow with an empty label.
        // The empty test has to come before damage[0] is read.
        line("Damage:", info.damage.empty() ? "none" : info.damage[0]);
        for (size_t i = 1; i < info.damage.size(); ++i) line("", info.damage[i]);
    }
    // The counts were gathered under this same condition. With an outside filter the total is 0
    // merely because nothing was counted, and the line would wrongly say that every value is
    // typed.
    if (options.filter.empty()) {
        std::string fields;
        for (const auto& [name, count] : info.kept) {
            // Counts of 3 and 1 for fields Amount and Due give "Amount" 3, "Due" 1 with the quotes
            // kept, and the line reads "4 values kept as text" followed by that list in
            // parentheses.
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
    const qawriter_display& display = info.display;
    std::string text = "{\"file\":" + JsonText(database.name());
    text += ",\"size\":" + std::to_string(database.size());
    text += ",\"format\":" + JsonText(qareader_format_name(database.handle()));
    if (display.layout > 0) {
        text += ",\"layout\":" + JsonText(DisplayText(display, QAWRITER_DISPLAY_LAYOUT));
        text += ",\"version\":" + std::to_string(display.version);
    }
    text += ",\"fields\":" + std::to_string(database.fields().size());
    text += ",\"records\":" + std::to_string(records);
    text += ",\"code_page\":" + JsonText(qareader_encoding(database.handle()));
    if (display.known) {
        // Inserted as it is, because the library already returns JSON here. JsonText would turn
        // the object into a quoted string.
        text += ",\"settings\":" + DisplayText(display, QAWRITER_DISPLAY_SETTINGS_JSON);
    }
    // An empty damage array means checked and nothing found, while null means not checked. In the
    // null case kept_as_text is left out too, since those counts were not gathered.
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
        // A null build means the filter's build could not be read, while a null filter above means
        // the reader's own is in use. The std::string around null gives both branches one type.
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
    // The order of these names is also the order of the cells filled for each row below, with the
    // SQL type last in both.
    if (typed) names.emplace_back(table ? "SQL type" : "sql_type");
    // The number, decimals and style columns are aligned as numbers are.
    std::vector<qawriter_column> listing;
    for (size_t i = 0; i < names.size(); ++i) {
        // Positions 0, 3 and 5 are number, decimals and style, so adding or moving a name means
        // changing these too.
        const bool text = i != 0 && i != 3 && i != 5;
        // The entries point into the strings of `names`, so that vector must not grow or change
        // from here on while `listing` is in use.
        listing.push_back({names[i].c_str(), nullptr, static_cast<int>(i),
                           text ? QAREADER_KIND_TEXT : QAREADER_KIND_NUMBER, 0, 0, 0});
    }
    qawriter_options options;
    qawriter_options_init(&options);
    options.format = table ? QAWRITER_FORMAT_TABLE : QAWRITER_FORMAT_CSV;
    options.table_width = settings.table_width;
    qawriter_writer* writer = nullptr;
    if (qawriter_new(&options, nullptr, listing.data(), static_cast<int>(listing.size()),
                     &writer) != QAWRITER_OK) {
        throw std::bad_alloc();  // the options are qadump's own
    }
    // Frees the writer on each way out, a throw included. It is declared after `names` and
    // `listing`, so it is destroyed before the strings they hold.
    const std::unique_ptr<qawriter_writer, void (*)(qawriter_writer*)> owned(writer,
                                                                             &qawriter_free);
    // The rows go into `out`, after what it holds; its failures are its own.
    const qawriter_sink sink = {&out, [](void* context, const void* data, size_t size) {
                                    static_cast<OutputStream*>(context)->Append(
                                        std::string_view(static_cast<const char*>(data), size));
                                    return 0;
                                }};
    int status = qawriter_open_sink(writer, &sink);
    std::vector<std::string> cells(listing.size());
    std::vector<qareader_value_parts> values(listing.size());
    // The first failed write ends the loop, and its status then also keeps qawriter_finish from
    // running.
    for (size_t at = 0; status == QAWRITER_OK && at < columns.size(); ++at) {
        const Column& column = columns[at];
        // The assignment sets the row back to six cells, and typed values add the seventh. The
        // count thus matches `listing` and `values` on each row, and without the reset it would
        // grow past them.
        cells = {std::to_string(column.field + 1), column.name,
                 qareader_kind_name(column.kind),  DecimalsText(column),
                 GroupingText(column),             std::to_string(column.style)};
        if (typed) cells.emplace_back(TypedSqlType(column));
        for (size_t cell = 0; cell < cells.size(); ++cell) {
            // Each cell goes in as text, even in the columns declared as numbers, with the same
            // characters in both text slots. They point into `cells`, which the next row
            // overwrites, so they are set again for each row.
            values[cell] = {QAREADER_TYPE_TEXT,
                            0,
                            0,
                            cells[cell].data(),
                            cells[cell].size(),
                            cells[cell].data(),
                            cells[cell].size()};
        }
        status =
            qawriter_write_values(writer, values.data(), static_cast<int>(values.size()), at + 1);
    }
    if (status == QAWRITER_OK) status = qawriter_finish(writer);
    if (status == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
    // Separates this table from the next database's heading. CSV gets neither heading nor blank
    // line, which would break up the data.
    if (settings.several && table) out.Put('\n');
}

void WriteInfo(const ListingSettings& settings, const Database& database, uint64_t records,
               OutputStream& out) {
    const Info info = GatherInfo(*settings.options, database);
    // Any format other than JSON, CSV included, gets the table for people.
    if (settings.format == Format::kJson) {
        WriteInfoJson(settings, database, records, info, out);
    } else {
        WriteInfoTable(settings, database, records, info, out);
    }
}

}  // namespace qadump
