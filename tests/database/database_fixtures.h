// database_fixtures.h -- short spellings of the builder's options for the database tests
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database_builder.h"

namespace dbtest {

// Changes the used length alone and leaves the other options at their defaults, so a test can
// state an end that disagrees with the payload it adds.
inline qabuild::BlockOptions UsedLength(int32_t used) {
    qabuild::BlockOptions options;
    options.used_length = used;
    return options;
}

// Sets the length that leads to the next header, independent of the used length that UsedLength
// sets.
inline qabuild::BlockOptions BlockLength(int32_t length) {
    qabuild::BlockOptions options;
    options.block_length = length;
    return options;
}

inline qabuild::BlockOptions HeaderBytes8And9(uint8_t byte8, uint8_t byte9) {
    qabuild::BlockOptions options;
    options.byte8 = byte8;
    options.byte9 = byte9;
    return options;
}

enum class Layout { kOlder, kNewer };

// Gives a readable label for test messages; a value other than kNewer is labelled as the older
// layout.
inline const char* LayoutName(Layout layout) {
    return layout == Layout::kNewer ? "newer layout" : "older layout";
}

// A whole database: version, names, descriptors, settings, records, end.
inline std::vector<uint8_t> Database(Layout layout, std::vector<qabuild::Descriptor> fields,
                                     std::vector<std::string> names,
                                     std::vector<std::vector<std::string>> records,
                                     qabuild::Settings settings = {}) {
    // The vectors arrive by value and are moved into the specification, so a caller's own copies
    // stay usable for comparing with what is read back.
    qabuild::DatabaseSpec database;
    database.newer_layout = layout == Layout::kNewer;
    database.fields = std::move(fields);
    database.names = std::move(names);
    database.settings = settings;
    database.records = std::move(records);
    return qabuild::BuildDatabase(database);
}

}  // namespace dbtest
