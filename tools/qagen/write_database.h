// write_database.h -- a description and generated records, written as a database
#pragma once

#include <cstdint>

#include "database_builder.h"
#include "description.h"
#include "encoder.h"

namespace qagen {

// Writes the whole database: the layout version, the field names, the
// descriptors, the settings, the description's records and then `generated`
// records made from `seed`, and the end of the chain.  Throws what the writer
// throws (std::length_error past 4 GiB, or the sink's own failure).
void WriteDatabase(const Description& description, uint64_t generated, uint64_t seed,
                   Encoder& encoder, qabuild::DatabaseWriter& writer);

}  // namespace qagen
