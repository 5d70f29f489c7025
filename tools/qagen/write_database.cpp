// write_database.cpp -- the blocks of a generated database, in the order of the chain
#include "write_database.h"

#include <string>
#include <vector>

#include "record_generator.h"

namespace qagen {

namespace {

constexpr uint8_t kOlderLayoutVersion = 3;
constexpr uint8_t kNewerLayoutVersion = 4;
constexpr int kOlderDescriptorSize = 30;
constexpr int kNewerDescriptorSize = 32;

}  // namespace

void WriteDatabase(const Description& description, uint64_t generated, uint64_t seed,
                   Encoder& encoder, qabuild::DatabaseWriter& writer) {
    bool newer = description.newer_layout;
    writer.AddVersion(newer ? kNewerLayoutVersion : kOlderLayoutVersion);
    std::vector<std::string> names;
    std::vector<qabuild::Descriptor> descriptors;
    for (const FieldSpec& field : description.fields) {
        // The older layout has no name entry for an unnamed field; the newer
        // one keeps a name for every field.
        if (newer || !field.unnamed) names.push_back(field.name);
        descriptors.push_back(DescriptorOf(field));
    }
    if (newer) {
        writer.AddNewerNames(names);
    } else {
        writer.AddOlderNameBlocks(names);
    }
    writer.AddDescriptors(descriptors, newer ? kNewerDescriptorSize : kOlderDescriptorSize);
    writer.AddSettings(description.settings);
    for (const std::vector<std::string>& record : description.records) writer.AddRecord(record);
    if (generated > 0) {
        RecordGenerator generator(description, seed, encoder);
        std::vector<std::string> values;
        for (uint64_t record = 0; record < generated; ++record) {
            generator.Next(&values);
            writer.AddRecord(values);
        }
    }
    writer.End();
}

}  // namespace qagen
