// value_fixture.cpp -- the bound document behind the renderer tests
#include "value_fixture.h"

#include <cstring>

#include "database_builder.h"
#include "input/input_buffer.h"
#include "recording_host.h"

namespace qatest {

namespace {

// A nonzero pattern, so that a stray write of zeros into a neighbouring entry shows up.
constexpr uint8_t kEntryFill = 0xA5;

// Cutting at valueEnd removes the trailer again: for "ab" the file then ends at 3002, and a longer
// read runs past its end.
std::vector<uint8_t> FileWith(const std::string& stored, FileEnd end) {
    qabuild::DatabaseBuilder builder;
    builder.Place(kValueAt, stored);
    const auto valueEnd = kValueAt + static_cast<uint32_t>(stored.size());
    builder.Place(valueEnd, std::string(kAfterValue));
    std::vector<uint8_t> bytes = builder.Take();
    if (end == FileEnd::AfterValue) bytes.resize(valueEnd);
    return bytes;
}

}  // namespace

ValueFixture::ValueFixture(const std::string& stored, FileEnd end)
    : document_(FileWith(stored, end)) {
    Proc* record = proc();
    // Fills the whole table, the current entry included, so that entry has to be reset afterwards.
    // Tests change field settings after construction for the same reason.
    std::memset(record->fieldTable, kEntryFill, sizeof record->fieldTable);
    record->input = document_.stream;
    record->fieldBase = kFieldBase;
    record->fieldIndex = kFieldIndex;
    field() = qafilter::FieldEntry{};
    field().length = static_cast<int16_t>(stored.size());
}

// Clears the log and seeks before each call, so one fixture can render several times. Field and
// proc settings carry over from one call to the next.
std::string ValueFixture::Render(Renderer renderer) {
    document_.host.Clear();
    qafilter::Seek(document_.stream, kValueAt, qafilter::kSeekFromStart);
    renderer(proc());
    return document_.host.Joined(" ");
}

bool ValueFixture::OtherEntriesIntact() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc()->fieldTable);
    const size_t entry = sizeof(qafilter::FieldEntry);
    // Entry 203 - 200 = 3 is skipped. This rests on the constants, so it holds even when a test
    // has changed fieldIndex.
    const size_t current = static_cast<size_t>(kFieldIndex - kFieldBase) * entry;
    for (size_t i = 0; i < sizeof proc()->fieldTable; ++i) {
        if ((i < current || i >= current + entry) && bytes[i] != kEntryFill) return false;
    }
    return true;
}

std::string ValueLine(const std::string& text) { return "EmitValue(" + Quote(text.c_str()) + ")"; }

// The quoted part ends at a NUL, while the size counts the bytes behind it as well.
std::string TextLine(const char* routine, const std::string& text, int more) {
    return std::string(routine) + "(" + Quote(text.c_str()) + "," + std::to_string(text.size()) +
           "," + std::to_string(more) + ")";
}

std::string Letters(int count) {
    std::string letters;
    for (int i = 0; i < count; ++i) letters += static_cast<char>('a' + i % 26);
    return letters;
}

}  // namespace qatest
