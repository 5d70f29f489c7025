// reader_read.cpp -- reads a database through the typed reader's C interface, and nothing else
//
// reader_read [--hash] [--per-value] [--data] DATABASE
//
// Asks for every value's display text and typed text, as an export does, one
// call a record (with --per-value, three calls a value, the accessors one at
// a time; with --data, also every value's data, one more call a record), and
// prints the totals (with --hash, a hash of both texts of every value and of
// its data, so a faster run that gives different values is caught).  Exits 1
// when the database does not open or reading fails.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qareader.h"

namespace {

constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

struct Totals {
    uint64_t records = 0;
    uint64_t values = 0;
    uint64_t bytes = 0;
    uint64_t hash = kHashStart;
};

void Hash(Totals& totals, const char* text, size_t length, uint8_t end) {
    for (size_t i = 0; i < length; ++i) {
        totals.hash = (totals.hash ^ static_cast<uint8_t>(text[i])) * kHashPrime;
    }
    totals.hash = (totals.hash ^ end) * kHashPrime;
}

void Take(Totals& totals, bool hash, const char* display, size_t display_length, const char* typed,
          size_t typed_length, int type) {
    ++totals.values;
    totals.bytes += display_length + typed_length;
    if (hash) {
        Hash(totals, display, display != nullptr ? display_length : 0, 0x1E);
        Hash(totals, typed, typed != nullptr ? typed_length : 0, static_cast<uint8_t>(0x10 + type));
    }
}

// The numbers of a value's data.
void TakeData(Totals& totals, bool hash, const qareader_data& data) {
    if (!hash) return;
    uint64_t number = 0;
    std::memcpy(&number, &data.number, sizeof number);
    const uint64_t words[] = {data.flags, static_cast<uint64_t>(data.int64), number,
                              static_cast<uint64_t>(static_cast<uint32_t>(data.days)),
                              static_cast<uint64_t>(data.minutes)};
    Hash(totals, reinterpret_cast<const char*>(words), sizeof words, 0x1D);
}

}  // namespace

int main(int argc, char** argv) {
    bool hash = false;
    bool per_value = false;
    bool data = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--hash") == 0) {
            hash = true;
        } else if (std::strcmp(argv[arg], "--per-value") == 0) {
            per_value = true;
        } else if (std::strcmp(argv[arg], "--data") == 0) {
            data = true;
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: reader_read [--hash] [--per-value] [--data] DATABASE\n");
        return 2;
    }
    const char* path = argv[arg];
    qareader_database* database = nullptr;
    qareader_error error{};
    if (qareader_open_path(path, nullptr, &database, &error) != QAREADER_OK) {
        std::fprintf(stderr, "reader_read: %s: %s\n", path, error.message);
        return 1;
    }
    Totals totals;
    const int fields = qareader_field_count(database);
    std::vector<qareader_value_parts> values(static_cast<size_t>(fields));
    std::vector<qareader_data> numbers(static_cast<size_t>(fields));
    int status;
    while ((status = qareader_next(database)) == QAREADER_OK) {
        ++totals.records;
        if (!per_value) {
            const int count = qareader_record_values(database, values.data(), fields);
            for (int field = 0; field < count; ++field) {
                const qareader_value_parts& value = values[static_cast<size_t>(field)];
                Take(totals, hash, value.display, value.display_length, value.typed,
                     value.typed_length, value.type);
            }
            if (data) {
                const int filled =
                    qareader_record_data(database, numbers.data(), fields, sizeof(qareader_data));
                for (int field = 0; field < filled; ++field) {
                    TakeData(totals, hash, numbers[static_cast<size_t>(field)]);
                }
            }
            continue;
        }
        for (int field = 0; field < fields; ++field) {
            size_t display_length = 0;
            size_t typed_length = 0;
            const char* display = qareader_value_display(database, field, &display_length);
            const char* typed = qareader_value_typed(database, field, &typed_length);
            const int type = qareader_value_type(database, field);
            Take(totals, hash, display, display_length, typed, typed_length, type);
            if (data) {
                qareader_data one;
                qareader_value_data(database, field, &one, sizeof one);
                TakeData(totals, hash, one);
            }
        }
    }
    if (status != QAREADER_END) {
        std::fprintf(stderr, "reader_read: %s: %s\n", path, qareader_error_message(database));
        qareader_close(database);
        return 1;
    }
    qareader_close(database);
    std::printf("records %" PRIu64 "\nvalues %" PRIu64 "\nbytes %" PRIu64 "\n", totals.records,
                totals.values, totals.bytes);
    if (hash) std::printf("hash %016" PRIx64 "\n", totals.hash);
    return 0;
}
