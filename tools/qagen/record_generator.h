// record_generator.h -- realistic records, the same ones for the same seed
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "description.h"
#include "encoder.h"

namespace qagen {

// A small, fast generator whose sequence is fixed by its seed on every
// platform (the standard distributions are not).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
    bool OneIn(uint32_t chances) { return Below(chances) == 0; }

private:
    uint64_t state_;
};

class RecordGenerator {
public:
    // What each field holds is chosen from its kind and the words of its name
    // ("City", "E-mail", "Quantity", "Notes", "Date of birth", ...).  Words
    // the code page cannot hold are left out of the generator's tables.
    RecordGenerator(const Description& description, uint64_t seed, Encoder& encoder);

    // The stored values of the next record, one per field; together they
    // always fit one record block.
    void Next(std::vector<std::string>* values);

    enum class Content {
        kFullName,
        kFirstName,
        kLastName,
        kCompany,
        kStreet,
        kCity,
        kRegion,
        kCountry,
        kPostalCode,
        kPhone,
        kEmail,
        kNote,
        kProduct,
        kStatus,
        kCode,
        kWords,
        kQuantity,
        kAge,
        kPercent,
        kNumber,
        kAmount,
        kBirthDate,
        kDate,
        kTime,
    };
    // The content chosen for a field.
    static Content ContentOf(const FieldSpec& field);

private:
    using Table = std::vector<std::string>;
    void Fill(size_t field, std::string* value);
    const std::string& Pick(const Table& table) {
        return table[random_.Below(static_cast<uint32_t>(table.size()))];
    }
    void AppendNote(std::string* value);
    void AppendDecimal(std::string* value, uint32_t whole, int decimals);

    const Description& description_;
    std::vector<Content> contents_;
    Random random_;
    int money_decimals_;
    Table first_names_, last_names_, companies_, streets_, cities_, regions_, countries_, products_,
        statuses_, words_, ascii_first_names_, ascii_last_names_, domains_;
};

}  // namespace qagen
