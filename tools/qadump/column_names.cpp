// column_names.cpp -- the --columns selection
#include "column_names.h"

#include <cctype>

#include "suggestion.h"

namespace qadump {

namespace {

// Six digits at most keep the caller's std::stoul from overflowing or throwing. Zero passes here,
// and the caller's range check turns it away.
bool IsFieldNumber(const std::string& text) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text) {
        // The cast matters because isdigit is undefined for a negative char, such as a UTF-8 byte
        // where char is signed.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        // Comparing ranges rather than calling tolower keeps the result independent of the locale
        // and leaves bytes above 127 alone.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The index is not checked, so `field` must be below fields.size().
Column ColumnOf(const std::vector<FieldDescription>& fields, size_t field) {
    const FieldDescription& description = fields[field];
    Column column;
    column.name = description.column_name;
    column.stored_name = description.name;
    column.field = field;
    column.text = description.kind == QAREADER_KIND_TEXT;
    column.style = description.style;
    column.kind = description.kind;
    column.decimals = description.decimals;
    column.grouping = description.grouping;
    return column;
}

namespace {

// The closest field name, and the fields, for a name that is not there.
std::string FieldsText(const std::vector<FieldDescription>& fields, const std::string& entry) {
    constexpr size_t kMostListed = 30;
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const FieldDescription& field : fields) names.push_back(field.column_name);
    std::string text = DidYouMean(entry, names) + "; the fields are: ";
    for (size_t i = 0; i < names.size() && i < kMostListed; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    // With 35 fields, the first 30 are listed and the text ends "and 5 more".
    if (names.size() > kMostListed) {
        text += " and " + std::to_string(names.size() - kMostListed) + " more (see --schema)";
    }
    return text;
}

}  // namespace

bool SelectColumns(const std::vector<FieldDescription>& fields,
                   const std::vector<std::string>& wanted, std::vector<Column>* columns,
                   std::string* error) {
    // After a failure this holds the columns chosen before the bad entry, so callers should use it
    // only on true.
    columns->clear();
    if (wanted.empty()) {
        for (size_t field = 0; field < fields.size(); ++field) {
            columns->push_back(ColumnOf(fields, field));
        }
        return true;
    }
    // Marked by field index, not by spelling, so "name" and "2" clash when both lead to the second
    // field.
    std::vector<bool> chosen(fields.size(), false);
    for (const std::string& entry : wanted) {
        // fields.size() stands for "not found"; once a pass finds a field, the passes after it are
        // skipped.
        size_t found = fields.size();
        for (size_t field = 0; field < fields.size() && found == fields.size(); ++field) {
            if (fields[field].column_name == entry) found = field;
        }
        // This runs only after the exact pass has seen every field, so with fields "ID" and "id"
        // the entry "id" picks the second.
        for (size_t field = 0; field < fields.size() && found == fields.size(); ++field) {
            if (FoldedName(fields[field].column_name) == FoldedName(entry)) found = field;
        }
        if (found == fields.size() && IsFieldNumber(entry)) {
            size_t number = std::stoul(entry);
            // "3" becomes index 2; "0" or a number past the last field leaves `found` unset and is
            // reported below.
            if (number >= 1 && number <= fields.size()) found = number - 1;
        }
        if (found == fields.size()) {
            *error = "--columns: no field named \"" + entry + "\"" + FieldsText(fields, entry);
            return false;
        }
        if (chosen[found]) {
            *error = "--columns: field \"" + fields[found].column_name + "\" is named twice";
            return false;
        }
        chosen[found] = true;
        columns->push_back(ColumnOf(fields, found));
    }
    return true;
}

}  // namespace qadump
