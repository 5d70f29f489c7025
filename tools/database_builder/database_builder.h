// database_builder.h -- writes Q&A Database files block by block, for qagen, tests and samples
//
// A file starts with kPreambleSize bytes of preamble; blocks follow one after
// another, each an 11-byte header and its payload.  End() closes the chain
// with a header whose block length is 0.  DatabaseWriter streams the file to a
// sink; DatabaseBuilder is that writer with the file kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qabuild {

inline constexpr uint32_t kPreambleSize = 3584;
// A block's length is a signed 16-bit count that includes its 11-byte header.
inline constexpr uint32_t kMaxPayloadSize = 32767 - 11;

struct BlockOptions {
    uint8_t byte8 = 0;
    uint8_t byte9 = 0;
    std::optional<int32_t> block_length;  // default: header and payload
    std::optional<int32_t> used_length;   // default: header and payload
};

// One field descriptor: the bytes the filter reads, the rest zero.
struct Descriptor {
    uint8_t type_byte = 0;    // high four bits: the type class
    uint8_t format_byte = 0;  // bits 0-4 subtype, bits 5-6 style
    uint8_t marker = 0;       // 64 together with byte4 = 1: no name entry
    uint8_t byte4 = 0;
};

// Descriptors of the common field kinds.  `style` 0 keeps the kind's default.
Descriptor TextField(uint8_t style = 0);
Descriptor WholeTextField(uint8_t style = 0);
Descriptor NumericField(uint8_t subtype, uint8_t style = 0);  // type class 16
Descriptor Unnamed(Descriptor descriptor);

// Subtypes of the numeric class.
inline constexpr uint8_t kSubtypeNoDecimals = 4;
inline constexpr uint8_t kSubtypeFreeDecimals = 5;
inline constexpr uint8_t kSubtypeMoney = 13;
inline constexpr uint8_t kSubtypeGroupedMoney = 23;
inline constexpr uint8_t kSubtypeDate = 24;
inline constexpr uint8_t kSubtypeTime = 25;
constexpr uint8_t DecimalsSubtype(int places, bool grouped) {  // places 1-7, or 0 grouped
    return static_cast<uint8_t>(grouped ? 15 + places : 5 + places);
}

// The seven settings bytes, as stored (money decimals stored plus one).
struct Settings {
    uint8_t currency_char = '$';
    uint8_t currency_placement = 1;
    uint8_t currency_space = 0;
    uint8_t stored_money_decimals = 3;  // 2 places
    uint8_t decimal_convention = 1;
    uint8_t time_format = 0;
    uint8_t date_format = 9;
};

// Writes a database block by block to a sink, keeping only the block being
// written: for databases too large to hold in memory.  Every Add... call
// appends one block and returns its header offset.  Throws std::length_error
// for a block over 32767 bytes or a file that would reach 4 GiB (its offsets
// are 32-bit); whatever the sink throws passes through.
class DatabaseWriter {
public:
    using Sink = std::function<void(const uint8_t* bytes, size_t size)>;

    explicit DatabaseWriter(Sink sink);  // writes the preamble

    // Any block.  `payload` starts at block offset 11.
    uint32_t AddBlock(uint8_t major, uint8_t minor, const std::vector<uint8_t>& payload,
                      const BlockOptions& options = {});

    // Minor type 8 with the layout version at block offset 46 (4 = newer).
    uint32_t AddVersion(uint8_t layout_version);
    // Minor type 7; 30-byte descriptors for the older layout, 32 for the newer.
    uint32_t AddDescriptors(const std::vector<Descriptor>& fields, int entry_size,
                            uint8_t major = 1);
    // Major 1, minor 4: the settings bytes at block offsets 51 and 57-62.
    uint32_t AddSettings(const Settings& settings = {});
    // Minor type 2: marked name entries (1, 0, 250, length, 6 bytes, name).
    uint32_t AddOlderNames(const std::vector<std::string>& names, uint8_t major = 8,
                           const std::vector<uint8_t>& gap = {});
    // Older-layout names spread over as many minor-type-2 blocks of major type 8
    // as `capacity` payload bytes each require; returns the first block's offset.
    uint32_t AddOlderNameBlocks(const std::vector<std::string>& names,
                                uint32_t capacity = kMaxPayloadSize);
    // Minor type 25: a table of fieldCount + 1 offsets and the names.
    uint32_t AddNewerNames(const std::vector<std::string>& names);
    // Minor type 1: record flag, value offset table and the values.
    uint32_t AddRecord(const std::vector<std::string>& values, uint8_t flag = 0,
                       const BlockOptions& options = {});

    // Ends the chain with a header of block length 0.
    void End();

    // The stream bytes of older-layout name entries, for blocks built by hand.
    static std::vector<uint8_t> OlderNameEntries(const std::vector<std::string>& names,
                                                 const std::vector<uint8_t>& gap = {});
    // The payload of a record block, for blocks built by hand.
    static std::vector<uint8_t> RecordPayload(const std::vector<std::string>& values,
                                              uint8_t flag = 0);
    // A record payload whose value offset table claims `lengths` (repeated
    // over the fields, each a signed 16-bit step from the entry before)
    // whatever the values' bytes after the table are: for damaged records.
    static std::vector<uint8_t> ClaimingRecordPayload(const std::vector<std::string>& values,
                                                      const std::vector<int>& lengths);

    uint64_t size() const { return size_; }

protected:
    // Hands `size` bytes to the sink as they are, at the end of the file.
    void Write(const uint8_t* bytes, size_t size);

private:
    void Reserve(uint64_t block_size);

    Sink sink_;
    uint64_t size_ = 0;
};

namespace detail {
// The file a DatabaseBuilder writes into; a base of its own so that it exists
// before the writer's constructor writes the preamble into it.
struct MemoryFile {
    std::vector<uint8_t> bytes_;
};
}  // namespace detail

// A DatabaseWriter whose sink is a file in memory, which can also be patched
// anywhere: for tests and small samples.
class DatabaseBuilder : private detail::MemoryFile, public DatabaseWriter {
public:
    DatabaseBuilder();
    // The sink holds the address of this object's file.
    DatabaseBuilder(const DatabaseBuilder&) = delete;
    DatabaseBuilder& operator=(const DatabaseBuilder&) = delete;

    // Writes `bytes` at `offset`, growing the file with zeros as needed; later
    // blocks follow the grown end.
    void Place(uint32_t offset, const std::vector<uint8_t>& bytes);
    void Place(uint32_t offset, const std::string& bytes);

    // The file's size so far (a file in memory stays far below 4 GiB).
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // The file, taken out of the builder, which is not used after.
    std::vector<uint8_t> Take() { return std::move(bytes_); }
};

// A whole database from field descriptors, names and records.
struct DatabaseSpec {
    bool newer_layout = false;
    std::vector<Descriptor> fields;
    std::vector<std::string> names;  // older layout: one per named field
    Settings settings;
    std::vector<std::vector<std::string>> records;
};
std::vector<uint8_t> BuildDatabase(const DatabaseSpec& contents);

}  // namespace qabuild
