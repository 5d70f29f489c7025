// column_names.cpp -- unique column names
#include "reader/column_names.h"

#include <map>
#include <set>

namespace qareader {

std::vector<std::string> UniqueColumnNames(const std::vector<std::string>& stored) {
    std::vector<std::string> names(stored.size());
    std::set<std::string> taken;
    std::vector<bool> kept(stored.size(), false);
    // First occurrences keep their names, so that a later generated name can
    // never take a name that the database itself uses.
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!stored[i].empty() && taken.insert(FoldedName(stored[i])).second) {
            names[i] = stored[i];
            kept[i] = true;
        }
    }
    // The next suffix to try for each base name, so that many fields of one
    // name cost one try each, not one per earlier namesake.
    std::map<std::string, int> next_suffix;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (kept[i]) continue;
        std::string base = stored[i].empty() ? "Field " + std::to_string(i + 1) : stored[i];
        std::string candidate = base;
        int& suffix = next_suffix.try_emplace(FoldedName(base), 2).first->second;
        while (!taken.insert(FoldedName(candidate)).second) {
            candidate = base + "_" + std::to_string(suffix++);
        }
        names[i] = candidate;
    }
    return names;
}

}  // namespace qareader
