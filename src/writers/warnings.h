// warnings.h -- what the writers say about values they could not hold as given
//
// Each warning is one line without a subject (the host names the database):
// the damage the reader met, the values kept as text and what a format could
// not hold, counted per column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qareader.h"

namespace qawriter {

// The line of a format's warning of `kind` (a qawriter_warning_kind) about
// `count` values of the column named `column`: inexact numbers in SQLite, and
// a workbook's early dates, long numbers and cut texts.  "" for another kind.
std::string ValuesWarning(int kind, const std::string& column, uint64_t count);

// The values of one column kept as text: how many, why, and the first.
class KeptAsText {
public:
    void Note(int reason, uint64_t record);
    uint64_t count() const { return count_; }
    uint64_t first_record() const { return first_record_; }
    uint32_t reasons() const { return reasons_; }  // bit r: reason r was met
    // "field \"Total\": 2 values kept as text (not a number), the first in record 7".
    std::string Line(const std::string& column) const;

private:
    uint64_t count_ = 0;
    uint64_t first_record_ = 0;
    uint32_t reasons_ = 0;
    std::vector<int> reason_order_;  // the reasons in the order first met
};

// The damage of `kind` that `database` has met ("the file ends inside a record
// (1 record affected, the first is record 3)"), or "" for none.
std::string DamageLine(const qareader_database* database, int kind);

}  // namespace qawriter
