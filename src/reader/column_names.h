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

}  // namespace qareader
