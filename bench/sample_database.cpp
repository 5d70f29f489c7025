// sample_database.cpp -- deterministic records of a realistic mix, built block by block
#include "sample_database.h"

#include <cstdio>
#include <string>

#include "database_builder.h"

namespace qabench {

namespace {

// Accented letters are CP437 bytes, written in octal.

// A small generator with a fixed seed: the same sequence on every machine.
class Generator {
public:
    // A xorshift step that returns the upper half of the state. Zero would map to zero for good,
    // but a nonzero state never becomes zero, so the seed only has to be nonzero.
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 32);
    }
    // Gives 0 to limit - 1, so Below(301) can return 300. The limit must not be 0, as it is the
    // divisor.
    uint32_t Below(uint32_t limit) { return Next() % limit; }
    // N is deduced from the array, so a table can grow without a count to update, though its picks
    // then change.
    template <size_t N>
    const char* Pick(const char* const (&choices)[N]) {
        return choices[Below(N)];
    }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

const char* const kFirstNames[] = {"Anna",  "Bernd",  "Clara",    "David", "Emma",
                                   "Frank", "Gisela", "Hans",     "Ines",  "Jean-Luc",
                                   "Karin", "Lucas",  "Margaret", "Nils",  "Olivia"};
// An octal escape ends after three digits, so the "a" after \241 stays a letter; a hexadecimal
// escape would take it in as another digit.
const char* const kLastNames[] = {"Anderson", "Becker", "Dubois",     "Fischer",   "Garc\241a",
                                  "Hoffmann", "Jensen", "Lef\212vre", "M\201ller", "Novak",
                                  "O'Brien",  "Peters", "Schneider",  "Wagner",    "Zimmermann"};
const char* const kStreets[] = {"Main Street", "Hauptstra\341e", "Rue de la Paix", "Elm Avenue",
                                "Bahnhofweg",  "Oak Lane",       "Kirchplatz",     "High Road"};
const char* const kCities[] = {"Springfield", "M\201nchen", "Lyon",   "Portland", "K\224ln",
                               "Z\201rich",   "Bordeaux",   "Austin", "Hamburg",  "Gen\212ve"};
const char* const kWords[] = {"delivery", "call",     "before",       "noon",        "invoice",
                              "paid",     "caf\202",  "r\202sum\202", "gr\201\341e", "order",
                              "urgent",   "customer", "prefers",      "e-mail",      "the",
                              "back",     "door"};

// Built as text so that leading zeros survive: draws of 0, 0, 4, 1, 7 give "00417".
std::string Digits(Generator& generator, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + generator.Below(10));
    return text;
}

// Length is 0 to 300 bytes. Words are added until the target is reached or passed, then the excess
// is cut, perhaps inside a word: with target 10, "delivery call" becomes "delivery c". A target of
// 0 gives an empty note.
std::string Note(Generator& generator) {
    uint32_t target = generator.Below(301);
    std::string note;
    while (note.size() < target) {
        if (!note.empty()) note += ' ';
        note += generator.Pick(kWords);
    }
    note.resize(target);
    return note;
}

// Returns twelve values whose positions must match the names and descriptors in
// MakeSampleDatabase. Each draw advances the shared generator, so adding one changes the values
// that follow.
std::vector<std::string> Record(Generator& generator) {
    char number[32];
    std::vector<std::string> values;
    values.push_back(generator.Pick(kFirstNames));
    values.push_back(generator.Pick(kLastNames));
    values.push_back(std::string(generator.Pick(kStreets)) + " " +
                     std::to_string(1 + generator.Below(250)));
    values.push_back(generator.Pick(kCities));
    values.push_back(Digits(generator, 5));
    values.push_back("+" + Digits(generator, 2) + " " + Digits(generator, 3) + " " +
                     Digits(generator, 7));
    values.push_back(std::to_string(generator.Below(1000)));
    // The fraction is not padded, so a draw of 7 gives "123.7" and one of 50 gives "123.50". The
    // price below pads to two digits, where 7 gives ".07".
    std::snprintf(number, sizeof number, "%u.%u", generator.Below(100000), generator.Below(100));
    values.push_back(number);
    std::snprintf(number, sizeof number, "%u.%02u", generator.Below(10000000),
                  generator.Below(100));
    values.push_back(number);
    // Years run from 1985 to 1999, and days stop at 28 so that the date exists in every month.
    std::snprintf(number, sizeof number, "%u/%02u/%02u", 1985 + generator.Below(15),
                  1 + generator.Below(12), 1 + generator.Below(28));
    values.push_back(number);
    std::snprintf(number, sizeof number, "%02u:%02u", generator.Below(24), generator.Below(60));
    values.push_back(number);
    values.push_back(Note(generator));
    return values;
}

}  // namespace

// Each call starts a fresh generator, so within one build a shorter database holds the same first
// records as a longer one. A count of zero or less adds no records.
std::vector<uint8_t> MakeSampleDatabase(int recordCount) {
    using namespace qabuild;
    DatabaseBuilder builder;
    builder.AddVersion(3);
    builder.AddOlderNames({"First name", "Last name", "Street", "City", "Zip", "Phone", "Quantity",
                           "Weight", "Price", "Ordered", "Delivery", "Note"});
    // One descriptor for each of the twelve names, in the same order; a field added here also
    // needs a name above and a value in Record.
    builder.AddDescriptors(
        {TextField(), TextField(), TextField(), TextField(), TextField(), TextField(),
         NumericField(kSubtypeNoDecimals), NumericField(DecimalsSubtype(2, true)),
         NumericField(kSubtypeGroupedMoney), NumericField(kSubtypeDate), NumericField(kSubtypeTime),
         TextField()},
        30);
    builder.AddSettings();
    Generator generator;
    // One generator serves the whole loop, since a new one for each record would repeat the same
    // record. The database benchmark stops with an error unless reading back gives exactly
    // recordCount records.
    for (int i = 0; i < recordCount; ++i) builder.AddRecord(Record(generator));
    builder.End();
    return builder.Take();
}

}  // namespace qabench
