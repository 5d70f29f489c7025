// database_builder.cpp -- the blocks of a Q&A Database file
#include "database_builder.h"

#include <algorithm>
#include <stdexcept>

namespace qabuild {

namespace {

// Encodes field descriptors, names, settings and records into the bytes of a Q&A Database file and
// appends them as a chain of blocks. Payload helpers build what follows a header, AddBlock puts
// the header in front, and Write passes both to the sink while size_ tracks the end of the file,
// where the next block will start. The in-memory builder takes the same path with a sink that
// appends to its vector. The preamble goes out on construction, and End has to come after the last
// block.
constexpr uint32_t kHeaderSize = 11;
// This and the next three count from the start of the block's header, so payload builders subtract
// kHeaderSize to get an index.
constexpr uint32_t kVersionOffset = 46;
constexpr uint32_t kCurrencyCharOffset = 51;
constexpr uint32_t kPlacementOffset = 57;
constexpr uint32_t kSettingsEnd = 63;
// The older-layout name scan counts bytes from block offset 8 and moves to the
// next name block only once that count passes the block's used length, so
// it reads a little past the bytes in use; bytes 1 there carry the scan over
// without matching the marker 1, 0, 250.
constexpr size_t kNameCarryOverSize = 16;
constexpr uint8_t kNameCarryOverByte = 1;
constexpr uint64_t kLargestFile = 0xFFFFFFFFu;

// Stores the low byte first and drops everything above bit 15, so a negative value cast to
// uint32_t lands as its 16-bit two's complement: -2 becomes FE FF.
void PutWord16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void AppendWord16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// The 11 header bytes of a block holding `payload_size` payload bytes.
std::vector<uint8_t> HeaderBytes(uint8_t major, uint8_t minor, size_t payload_size,
                                 const BlockOptions& options) {
    int32_t natural = static_cast<int32_t>(kHeaderSize + payload_size);
    // The limit applies to the natural length only; a caller who sets block_length chooses the
    // stored number, and the payload may then be of another size.
    if (!options.block_length && kHeaderSize + payload_size > 32767) {
        throw std::length_error("block longer than 32767 bytes");
    }
    std::vector<uint8_t> header(kHeaderSize, 0);
    header[0] = major;
    PutWord16(header, 4, static_cast<uint32_t>(options.block_length.value_or(natural)));
    PutWord16(header, 6, static_cast<uint32_t>(options.used_length.value_or(natural)));
    header[8] = options.byte8;
    header[9] = options.byte9;
    header[10] = minor;
    return header;
}

std::vector<uint8_t> VersionPayload(uint8_t layout_version) {
    // Sized so that the version is the last byte: 46 - 11 + 1 = 36 bytes, with the version at
    // index 35.
    std::vector<uint8_t> payload(kVersionOffset - kHeaderSize + 1, 0);
    payload[kVersionOffset - kHeaderSize] = layout_version;
    return payload;
}

// Lays the descriptors end to end in field order. entry_size must be at least 28, because byte 27
// is written in each entry.
std::vector<uint8_t> DescriptorPayload(const std::vector<Descriptor>& fields, int entry_size) {
    std::vector<uint8_t> payload;
    for (const Descriptor& field : fields) {
        std::vector<uint8_t> entry(static_cast<size_t>(entry_size), 0);
        entry[2] = field.marker;
        entry[3] = field.type_byte;
        entry[4] = field.byte4;
        entry[27] = field.format_byte;
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    return payload;
}

std::vector<uint8_t> SettingsPayload(const Settings& settings) {
    std::vector<uint8_t> payload(kSettingsEnd - kHeaderSize, 0);
    payload[kCurrencyCharOffset - kHeaderSize] = settings.currency_char;
    // Index 46, that is block offset 57. The six bytes from here are positional, so their order is
    // part of the format; the last lands at index 51, the end of the 52-byte payload.
    size_t at = kPlacementOffset - kHeaderSize;
    payload[at++] = settings.currency_placement;
    payload[at++] = settings.currency_space;
    payload[at++] = settings.stored_money_decimals;
    payload[at++] = settings.decimal_convention;
    payload[at++] = settings.time_format;
    payload[at++] = settings.date_format;
    return payload;
}

std::vector<uint8_t> NewerNamesPayload(const std::vector<std::string>& names) {
    std::vector<uint8_t> payload(1, 0);  // payload offset 0 is not read
    // Offsets count from the payload's start, past the unread byte and a table with one entry more
    // than there are names. For "Ab" and "Cde" the table is 7, 9, 12: a name runs from its own
    // entry to the next, and the extra entry ends the last name.
    uint32_t offset = static_cast<uint32_t>(1 + 2 * (names.size() + 1));
    for (const std::string& name : names) {
        AppendWord16(payload, offset);
        offset += static_cast<uint32_t>(name.size());
    }
    AppendWord16(payload, offset);
    for (const std::string& name : names) payload.insert(payload.end(), name.begin(), name.end());
    return payload;
}

// One block of older-layout names: its payload and the used length that
// leaves the carry-over bytes outside the bytes in use.
struct NameBlock {
    std::vector<uint8_t> payload;
    BlockOptions options;
};

// Fills blocks greedily, keeping names in order and never splitting an entry. With capacity 60 and
// three 10-character names, entries take 20 bytes: two fit, as 20 + 20 + 16 = 56, and the third
// opens a new block. No names still gives one empty block.
std::vector<NameBlock> OlderNameBlocks(const std::vector<std::string>& names, uint32_t capacity) {
    std::vector<NameBlock> blocks(1);
    for (const std::string& name : names) {
        std::vector<uint8_t> entry = DatabaseWriter::OlderNameEntries({name});
        // Checked against an empty block first, so an entry that could fit nowhere throws instead
        // of opening a new block in vain.
        if (entry.size() + kNameCarryOverSize > capacity) {
            throw std::length_error("older-layout name entry larger than a name block");
        }
        std::vector<uint8_t>* payload = &blocks.back().payload;
        if (payload->size() + entry.size() + kNameCarryOverSize > capacity) {
            blocks.emplace_back();
            // The pointer is fetched again because emplace_back may move the blocks to new
            // storage.
            payload = &blocks.back().payload;
        }
        payload->insert(payload->end(), entry.begin(), entry.end());
    }
    // The last block is left out, having no next name block to carry the scan to; it keeps the
    // default used length.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        std::vector<uint8_t>& payload = blocks[i].payload;
        // Taken before the carry-over bytes are added, so they count in the block length but not
        // in the used length. With 40 bytes of entries, used length is 51 and block length 67.
        blocks[i].options.used_length = static_cast<int32_t>(kHeaderSize + payload.size());
        payload.insert(payload.end(), kNameCarryOverSize, kNameCarryOverByte);
    }
    return blocks;
}

}  // namespace

Descriptor TextField(uint8_t style) {
    return {0x00, static_cast<uint8_t>(style << 5), 0, 0};
}

Descriptor WholeTextField(uint8_t style) {
    return {0x20, static_cast<uint8_t>(style << 5), 0, 0};
}

Descriptor NumericField(uint8_t subtype, uint8_t style) {
    // The subtype is cut to bits 0-4 so it can't disturb the style, which must be 0-3 to stay in
    // bits 5-6. Subtype 13 with style 1 gives 13 + 32 = 45.
    return {0x10, static_cast<uint8_t>((subtype & 31) | (style << 5)), 0, 0};
}

Descriptor Unnamed(Descriptor descriptor) {
    descriptor.marker = 64;
    descriptor.byte4 = 1;
    return descriptor;
}

std::vector<uint8_t> DatabaseWriter::OlderNameEntries(const std::vector<std::string>& names,
                                                      const std::vector<uint8_t>& gap) {
    std::vector<uint8_t> stream;
    for (const std::string& name : names) {
        // The length is stored in a single byte, so a longer name can't be expressed.
        if (name.size() > 255) throw std::length_error("older-layout name over 255 bytes");
        stream.insert(stream.end(), {1, 0, 250, static_cast<uint8_t>(name.size())});
        stream.insert(stream.end(), 6, 0);
        stream.insert(stream.end(), name.begin(), name.end());
        // The gap follows each name, the last included, so an entry takes 10 bytes plus the name
        // and the gap.
        stream.insert(stream.end(), gap.begin(), gap.end());
    }
    return stream;
}

std::vector<uint8_t> DatabaseWriter::RecordPayload(const std::vector<std::string>& values,
                                                   uint8_t flag) {
    std::vector<uint8_t> payload{flag};
    // Offset of the first value, after the flag and the table. Each later entry is the end of one
    // value and the start of the next; an empty value just repeats the entry before it.
    uint32_t offset = static_cast<uint32_t>(1 + 2 * (values.size() + 1));
    AppendWord16(payload, offset);
    for (const std::string& value : values) {
        offset += static_cast<uint32_t>(value.size());
        AppendWord16(payload, offset);
    }
    for (const std::string& value : values) {
        payload.insert(payload.end(), value.begin(), value.end());
    }
    return payload;
}

std::vector<uint8_t> DatabaseWriter::ClaimingRecordPayload(const std::vector<std::string>& values,
                                                           const std::vector<int>& lengths) {
    std::vector<uint8_t> payload = RecordPayload(values);
    if (lengths.empty()) return payload;
    // Entry 0 stays where the values begin; the entries wrap at 16 bits.
    uint32_t entry = static_cast<uint32_t>(1 + 2 * (values.size() + 1));
    for (size_t k = 0; k < values.size(); ++k) {
        // Negative lengths work through unsigned wraparound. Two values with lengths {-2} give the
        // table 7, 5, 3, while the value bytes stay where RecordPayload put them.
        entry += static_cast<uint32_t>(lengths[k % lengths.size()]);
        PutWord16(payload, 1 + 2 * (k + 1), entry & 0xFFFF);
    }
    return payload;
}

DatabaseWriter::DatabaseWriter(Sink sink) : sink_(std::move(sink)) {
    const std::vector<uint8_t> preamble(kPreambleSize, 0);
    Write(preamble.data(), preamble.size());
}

void DatabaseWriter::Write(const uint8_t* bytes, size_t size) {
    if (size == 0) return;
    sink_(bytes, size);
    // Advanced only after the sink returns, so bytes it refused by throwing are not counted.
    size_ += size;
}

void DatabaseWriter::Reserve(uint64_t block_size) {
    // Room is kept for the header that ends the chain.
    if (size_ + block_size + kHeaderSize > kLargestFile) {
        throw std::length_error("database would reach 4 GiB, past what its 32-bit offsets reach");
    }
}

uint32_t DatabaseWriter::AddBlock(uint8_t major, uint8_t minor, const std::vector<uint8_t>& payload,
                                  const BlockOptions& options) {
    const std::vector<uint8_t> header = HeaderBytes(major, minor, payload.size(), options);
    // Runs before anything is written, so a refused block leaves no partial header behind, and the
    // offset below is known to fit 32 bits.
    Reserve(header.size() + payload.size());
    const auto at = static_cast<uint32_t>(size_);
    Write(header.data(), header.size());
    Write(payload.data(), payload.size());
    return at;
}

uint32_t DatabaseWriter::AddVersion(uint8_t layout_version) {
    return AddBlock(0, 8, VersionPayload(layout_version));
}

uint32_t DatabaseWriter::AddDescriptors(const std::vector<Descriptor>& fields, int entry_size,
                                        uint8_t major) {
    return AddBlock(major, 7, DescriptorPayload(fields, entry_size));
}

uint32_t DatabaseWriter::AddSettings(const Settings& settings) {
    return AddBlock(1, 4, SettingsPayload(settings));
}

uint32_t DatabaseWriter::AddOlderNames(const std::vector<std::string>& names, uint8_t major,
                                       const std::vector<uint8_t>& gap) {
    return AddBlock(major, 2, OlderNameEntries(names, gap));
}

uint32_t DatabaseWriter::AddOlderNameBlocks(const std::vector<std::string>& names,
                                            uint32_t capacity) {
    // Read before the loop, since size_ moves with each block. At least one block is always added,
    // so this is the offset of a real header.
    const auto first = static_cast<uint32_t>(size_);
    for (const NameBlock& block : OlderNameBlocks(names, capacity)) {
        AddBlock(8, 2, block.payload, block.options);
    }
    return first;
}

uint32_t DatabaseWriter::AddNewerNames(const std::vector<std::string>& names) {
    return AddBlock(0, 25, NewerNamesPayload(names));
}

uint32_t DatabaseWriter::AddRecord(const std::vector<std::string>& values, uint8_t flag,
                                   const BlockOptions& options) {
    return AddBlock(0, 1, RecordPayload(values, flag), options);
}

// Writes without calling Reserve, because Reserve already kept these 11 bytes free when the blocks
// were added.
void DatabaseWriter::End() {
    const std::vector<uint8_t> end(kHeaderSize, 0);
    Write(end.data(), end.size());
}

DatabaseBuilder::DatabaseBuilder()
    : DatabaseWriter([file = &bytes_](const uint8_t* bytes, size_t size) {
          file->insert(file->end(), bytes, bytes + size);
      }) {}

void DatabaseBuilder::Place(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // Computed as size_t so that an offset near the top of the 32-bit range doesn't wrap where
    // size_t is wider.
    const size_t end = size_t{offset} + bytes.size();
    if (end > bytes_.size()) {
        // Grown through the writer, so that the next block starts at the new end.
        const std::vector<uint8_t> zeros(end - bytes_.size(), 0);
        Write(zeros.data(), zeros.size());
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
}

void DatabaseBuilder::Place(uint32_t offset, const std::string& bytes) {
    Place(offset, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> BuildDatabase(const DatabaseSpec& contents) {
    DatabaseBuilder builder;
    // The layout flag picks the version byte, the kind of name block and the descriptor size
    // together; the three must agree for a file to be of one layout.
    builder.AddVersion(contents.newer_layout ? 4 : 3);
    if (contents.newer_layout) {
        builder.AddNewerNames(contents.names);
    } else {
        builder.AddOlderNames(contents.names);
    }
    builder.AddDescriptors(contents.fields, contents.newer_layout ? 32 : 30);
    builder.AddSettings(contents.settings);
    for (const auto& record : contents.records) builder.AddRecord(record);
    builder.End();
    return builder.Take();
}

}  // namespace qabuild
