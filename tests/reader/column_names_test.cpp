// column_names_test.cpp -- unique column names from stored field names
#include "reader/column_names.h"

#include <gtest/gtest.h>

namespace {

TEST(ColumnNames, EmptyAndRepeatedNamesBecomeUnique) {
    const struct {
        std::vector<std::string> stored;
        std::vector<std::string> names;
    } rows[] = {
        {{"Name", "City"}, {"Name", "City"}},
        {{"Name", "", "name", "NAME"}, {"Name", "Field 2", "name_2", "NAME_3"}},
        // A generated name never takes one the database uses later.
        {{"", "Field 1", "A", "A", "A_2"}, {"Field 1_2", "Field 1", "A", "A_3", "A_2"}},
    };
    for (const auto& row : rows) EXPECT_EQ(qareader::UniqueColumnNames(row.stored), row.names);
}

}  // namespace
