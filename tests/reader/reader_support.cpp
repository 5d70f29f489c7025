// reader_support.cpp -- the samples, handles and whole readings of reader_support.h
#include "reader_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace readertest {

namespace {

// These helpers turn the reader's C interface into values that tests can compare and print. The
// open functions wrap the raw pointer in a closing handle, and ReadToEnd steps through the records
// and lets CurrentRow copy each one, so that rows stay valid after the handle has moved on or
// closed. Text keeps a null value apart from an empty one throughout. The samples are loaded from
// their directory once and shared for the rest of the run.
std::optional<std::string> Text(const char* text, size_t length) {
    if (text == nullptr) return std::nullopt;
    return std::string(text, length);
}

}  // namespace

// GoogleTest finds this function through the namespace of Cell and uses it when a comparison
// fails, so it must stay in the same namespace as the type.
void PrintTo(const Cell& cell, std::ostream* out) {
    auto text = [&](const std::optional<std::string>& value) {
        // The quotes keep an empty text, shown as "", apart from null.
        if (value) {
            *out << '"' << *value << '"';
        } else {
            *out << "null";
        }
    };
    *out << "{type " << cell.type << ", display ";
    text(cell.display);
    *out << ", typed ";
    text(cell.typed);
    *out << ", stored ";
    text(cell.stored);
    *out << ", reason " << cell.reason << "}";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // The stream buffer iterators copy raw bytes and skip no white space; the empty braces stand
    // for the end of the stream.
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<Sample>& Samples() {
    // The list is filled at the first call and not changed afterwards, so references to a sample
    // stay valid.
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> found;
        for (const auto& entry : std::filesystem::directory_iterator(READER_SAMPLES_DIR)) {
            if (entry.path().extension() != ".dtf") continue;
            found.push_back({entry.path().stem().string(), entry.path().string(),
                             ReadFile(entry.path().string())});
        }
        // A directory is listed in no fixed order; sorting keeps the order of the samples the same
        // on each system.
        std::sort(found.begin(), found.end(),
                  [](const Sample& a, const Sample& b) { return a.name < b.name; });
        return found;
    }();
    return samples;
}

const Sample& SampleNamed(const std::string& name) {
    for (const Sample& sample : Samples()) {
        if (sample.name == name) return sample;
    }
    throw std::runtime_error("no sample " + name);
}

Handle OpenMemory(const std::vector<uint8_t>& bytes, const qareader_options* options, int* status,
                  qareader_error* error) {
    qareader_database* database = nullptr;
    const int result = qareader_open_memory(bytes.data(), bytes.size(), options, &database, error);
    // On failure the handle is null and cannot say why, so this status is the caller's way to
    // learn the reason. A null handle closes nothing.
    if (status != nullptr) *status = result;
    return Handle(database);
}

Handle OpenPath(const std::string& path, const qareader_options* options) {
    qareader_database* database = nullptr;
    qareader_open_path(path.c_str(), options, &database, nullptr);
    return Handle(database);
}

Row CurrentRow(const qareader_database* database) {
    Row row;
    const int fields = qareader_field_count(database);
    for (int i = 0; i < fields; ++i) {
        Cell cell;
        size_t length = 0;
        cell.type = qareader_value_type(database, i);
        const char* display = qareader_value_display(database, i, &length);
        cell.display = Text(display, length);
        // The same length variable serves all three texts, so each text must be copied before the
        // next one is fetched.
        const char* typed = qareader_value_typed(database, i, &length);
        cell.typed = Text(typed, length);
        const char* stored = qareader_value_stored(database, i, &length);
        cell.stored = Text(stored, length);
        cell.reason = qareader_value_reason(database, i);
        row.push_back(std::move(cell));
    }
    return row;
}

std::vector<Row> ReadToEnd(qareader_database* database, int* status) {
    std::vector<Row> rows;
    int result;
    while ((result = qareader_next(database)) == QAREADER_OK) rows.push_back(CurrentRow(database));
    // Rows read before a failure are still returned, so a caller that needs a complete reading
    // must look at this status.
    if (status != nullptr) *status = result;
    return rows;
}

uint64_t TotalDamage(const qareader_database* database) {
    uint64_t total = 0;
    // Kinds are numbered from 1 up to and including QAREADER_DAMAGE_KINDS.
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        total += qareader_damage_count(database, kind);
    }
    return total;
}

}  // namespace readertest
