// listing.h -- --schema and --info: a database's fields and settings
//
// Each comes as a table for people to read or as data for programs: the
// schema as CSV or JSON, the information as JSON, one document (one line)
// per database, so that several databases give JSON lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database.h"
#include "format.h"
#include "options.h"
#include "output_stream.h"
#include "record.h"

namespace qadump {

struct ListingSettings {
    const Options* options = nullptr;
    Format format = Format::kTable;  // table, or CSV and JSON as data
    size_t table_width = 0;          // the terminal's width, 0 for no limit
    bool several = false;            // more than one database in this run
};

// The fields of `columns`: number, name, kind, decimals, grouping, style,
// and under typed values the SQL type of the column.
void WriteSchema(const ListingSettings& settings, const Database& database,
                 const std::vector<Column>& columns, OutputStream& out);

// The file, its layout and settings, its counts, damage, and the libraries.
void WriteInfo(const ListingSettings& settings, const Database& database, uint64_t records,
               OutputStream& out);

}  // namespace qadump
