// warnings.cpp -- what the writers say about values they could not hold as given
#include "warnings.h"

#include "qawriter.h"
#include "words.h"

namespace qawriter {

// Words the messages about values altered on writing and about damage in the database. Nothing is
// printed here: each function returns its text, and ValuesWarning and DamageLine return an empty
// string for an unknown kind or a zero count of damage. KeptAsText works in two steps, Note for
// each value and then Line for the summary, so Line belongs after the last Note.
std::string ValuesWarning(int kind, const std::string& column, uint64_t count) {
    const std::string field = "field \"" + column + "\": ";
    const char* verb = count == 1 ? "was" : "were";
    switch (kind) {
        case QAWRITER_WARNING_INEXACT_NUMBERS:
            return field + CountOf(count, "number is", "numbers are") +
                   " longer than an SQLite number holds exactly; stored as exact decimal text, "
                   "in a BLOB";
        case QAWRITER_WARNING_EARLY_DATES:
            return field + CountOf(count, "date", "dates") +
                   " before 1900-03-01, which a spreadsheet cannot show, " + verb +
                   " written as text";
        case QAWRITER_WARNING_LONG_NUMBERS:
            return field + CountOf(count, "number", "numbers") +
                   " of more than 15 significant digits, which a spreadsheet would round, " + verb +
                   " written as text";
        case QAWRITER_WARNING_CUT_TEXTS:
            return field + CountOf(count, "text", "texts") +
                   " longer than a cell holds (32,767 characters) " + verb + " cut there";
        default: return "";
    }
}

void KeptAsText::Note(int reason, uint64_t record) {
    // The first record noted, not the lowest number: the two agree only if records are noted in
    // ascending order.
    if (count_++ == 0) first_record_ = record;
    // The reasons share a 32-bit mask, and a shift by 32 or more would be undefined. The value is
    // still counted above; only its reason goes unlisted.
    if (reason < 0 || reason >= 32) return;
    const uint32_t bit = uint32_t{1} << reason;
    // The mask keeps each reason to one entry while the vector keeps the order of first
    // appearance: 3, 1, 3 is listed as 3, 1.
    if ((reasons_ & bit) == 0) {
        reasons_ |= bit;
        reason_order_.push_back(reason);
    }
}

std::string KeptAsText::Line(const std::string& column) const {
    std::string reasons;
    for (int reason : reason_order_) {
        reasons += (reasons.empty() ? "" : ", ") + std::string(qareader_reason_text(reason));
    }
    return "field \"" + column + "\": " + CountOf(count_, "value", "values") + " kept as text (" +
           reasons + "), the first in record " + Grouped(first_record_);
}

std::string DamageLine(const qareader_database* database, int kind) {
    const uint64_t count = qareader_damage_count(database, kind);
    if (count == 0) return "";
    const uint64_t first = qareader_damage_first_record(database, kind);
    // Blocks passed over are counted as blocks, not records; and a file may
    // hold no record for the damage to be first met in (0).
    const bool blocks = kind == QAREADER_DAMAGE_BLOCK_TOO_SHORT;
    // The bracket opened here is closed in the return, after the optional part about the first
    // record.
    std::string line = std::string(qareader_damage_message(database, kind)) + " (" +
                       (blocks ? CountOf(count, "block", "blocks")
                               : CountOf(count, "record", "records") + " affected");
    if (first != 0)
        line += (blocks ? ", the first met at record " : ", the first is record ") + Grouped(first);
    return line + ")";
}

}  // namespace qawriter
