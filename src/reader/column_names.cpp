// column_names.cpp -- unique column names
#include "reader/column_names.h"

#include <set>

namespace qareader {

namespace {

std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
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

}  // namespace qareader
