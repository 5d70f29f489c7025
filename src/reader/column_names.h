// column_names.h -- one unique name per field, the same in every output
#pragma once

#include <string>
#include <vector>

namespace qareader {

// A name keeps its stored form unless it is empty ("Field 7" for the seventh
// field) or repeats an earlier one ("Name_2", "Name_3"); names are compared
// without regard to ASCII case, as SQLite compares column names.  Throws
// std::bad_alloc.
std::vector<std::string> UniqueColumnNames(const std::vector<std::string>& stored);

// `name` with ASCII capitals made small: two names are the same column name
// when their folded forms are equal.  Inline, for the hosts that select
// columns by name (the reader's library exports only its C interface).
inline std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

}  // namespace qareader
