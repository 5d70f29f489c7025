// column_names.cpp -- unique column names, and the --columns selection
#include "column_names.h"

#include <cctype>
#include <set>

namespace qadump {

namespace {

std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

bool IsFieldNumber(const std::string& text) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> UniqueColumnNames(const std::vector<std::string>& stored) {
    std::vector<std::string> names(stored.size());
    std::set<std::string> taken;
    std::vector<bool> kept(stored.size(), false);
    // First occurrences keep their names, so that a later generated name can
    // never take a name that the database itself uses.
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!stored[i].empty() && taken.insert(Folded(stored[i])).second) {
            names[i] = stored[i];
            kept[i] = true;
        }
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        if (kept[i]) continue;
        std::string base = stored[i].empty() ? "Field " + std::to_string(i + 1) : stored[i];
        std::string candidate = base;
        for (int suffix = 2; !taken.insert(Folded(candidate)).second; ++suffix) {
            candidate = base + "_" + std::to_string(suffix);
        }
        names[i] = candidate;
    }
    return names;
}

bool SelectColumns(const std::vector<FieldDescription>& fields,
                   const std::vector<std::string>& wanted, std::vector<Column>* columns,
                   std::string* error) {
    std::vector<std::string> stored;
    stored.reserve(fields.size());
    for (const FieldDescription& field : fields) stored.push_back(field.name);
    std::vector<std::string> names = UniqueColumnNames(stored);
    auto column_of = [&](size_t field) {
        return Column{names[field], fields[field].name, field, fields[field].text,
                      fields[field].style};
    };
    columns->clear();
    if (wanted.empty()) {
        for (size_t field = 0; field < fields.size(); ++field) columns->push_back(column_of(field));
        return true;
    }
    std::vector<bool> chosen(fields.size(), false);
    for (const std::string& entry : wanted) {
        size_t found = fields.size();
        for (size_t field = 0; field < fields.size() && found == fields.size(); ++field) {
            if (names[field] == entry) found = field;
        }
        for (size_t field = 0; field < fields.size() && found == fields.size(); ++field) {
            if (Folded(names[field]) == Folded(entry)) found = field;
        }
        if (found == fields.size() && IsFieldNumber(entry)) {
            size_t number = std::stoul(entry);
            if (number >= 1 && number <= fields.size()) found = number - 1;
        }
        if (found == fields.size()) {
            *error = "--columns: no field named \"" + entry + "\"";
            return false;
        }
        if (chosen[found]) {
            *error = "--columns: field \"" + names[found] + "\" is named twice";
            return false;
        }
        chosen[found] = true;
        columns->push_back(column_of(found));
    }
    return true;
}

}  // namespace qadump
