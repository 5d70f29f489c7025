// reader_support.h -- what the reader's tests share: the samples, handles, whole readings
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qareader.h"

namespace readertest {

std::vector<uint8_t> ReadFile(const std::string& path);

struct Sample {
    std::string name;  // "orders"
    std::string path;
    std::vector<uint8_t> bytes;
};
// The committed sample databases, samples/*.dtf, by name.
const std::vector<Sample>& Samples();
const Sample& SampleNamed(const std::string& name);

struct Closer {
    void operator()(qareader_database* database) const { qareader_close(database); }
};
using Handle = std::unique_ptr<qareader_database, Closer>;

// Opens `bytes` (which must outlive the handle); null with `status` (when
// not null) set on failure.
Handle OpenMemory(const std::vector<uint8_t>& bytes, const qareader_options* options = nullptr,
                  int* status = nullptr, qareader_error* error = nullptr);
Handle OpenPath(const std::string& path, const qareader_options* options = nullptr);

// One value as a test compares it: type, display, typed and stored texts.
struct Cell {
    int type = QAREADER_TYPE_NULL;
    std::optional<std::string> display;
    std::optional<std::string> typed;
    std::optional<std::string> stored;
    int reason = QAREADER_REASON_NONE;
    bool operator==(const Cell&) const = default;
};
using Row = std::vector<Cell>;
void PrintTo(const Cell& cell, std::ostream* out);

// The values of the record just read.
Row CurrentRow(const qareader_database* database);

// Reads every remaining record; `status` receives the status that ended
// reading (QAREADER_END unless something failed).
std::vector<Row> ReadToEnd(qareader_database* database, int* status = nullptr);

// Damage of every kind so far, summed.
uint64_t TotalDamage(const qareader_database* database);

}  // namespace readertest
