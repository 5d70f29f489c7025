// column_names.h -- the --columns selection
#pragma once

#include <string>
#include <vector>

#include "record.h"

namespace qadump {

// `name` with ASCII capitals made small: two names are the same column name
// when their folded forms are equal (as the reader makes names unique, and as
// SQL servers compare them).
std::string FoldedName(const std::string& name);

// Field `field` as a column of the output.
Column ColumnOf(const std::vector<FieldDescription>& fields, size_t field);

// The columns of the output: every field in order, or those that `wanted`
// names, in its order.  An entry of `wanted` is a column name (exactly, or
// failing that without regard to ASCII case) or, failing that, a field number
// from 1.  Returns false with a reason for an entry that names no field, or a
// field named twice.
bool SelectColumns(const std::vector<FieldDescription>& fields,
                   const std::vector<std::string>& wanted, std::vector<Column>* columns,
                   std::string* error);

}  // namespace qadump
