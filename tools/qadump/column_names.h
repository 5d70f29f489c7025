// column_names.h -- unique column names, and the --columns selection
#pragma once

#include <string>
#include <vector>

#include "record.h"

namespace qadump {

// One unique name per field, the same in every format.  A name keeps its
// stored form unless it is empty ("Field 7" for the seventh field) or repeats
// an earlier one ("Name_2", "Name_3"); names are compared without regard to
// ASCII case, as SQLite compares column names.
std::vector<std::string> UniqueColumnNames(const std::vector<std::string>& stored);

// The columns of the output: every field in order, or those that `wanted`
// names, in its order.  An entry of `wanted` is a column name or, failing
// that, a field number from 1.  Returns false with a reason for an entry that
// names no field, or a field named twice.
bool SelectColumns(const std::vector<FieldDescription>& fields,
                   const std::vector<std::string>& wanted, std::vector<Column>* columns,
                   std::string* error);

}  // namespace qadump
