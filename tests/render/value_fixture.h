// value_fixture.h -- one stored field value in a small file, rendered through a bound document
#pragma once

#include <cstdint>
#include <string>

#include "core/proc.h"
#include "test_document.h"

namespace qatest {

using Renderer = int16_t (*)(Proc*);

// The value stands at kValueAt among zero bytes and is followed by kAfterValue
// unless the file ends with it.  It is rendered as field kFieldIndex of a group
// that starts at kFieldBase.
inline constexpr uint32_t kValueAt = 3000;
inline constexpr char kAfterValue[] = "~~~~";
inline constexpr int16_t kFieldBase = 200;
inline constexpr int16_t kFieldIndex = 203;

enum class FileEnd { AfterTrailer, AfterValue };

class ValueFixture {
public:
    explicit ValueFixture(const std::string& stored, FileEnd end = FileEnd::AfterTrailer);

    // The current field's entry; its length starts as the stored size.
    qafilter::FieldEntry& field() { return proc()->fieldTable[kFieldIndex - kFieldBase]; }
    Proc* proc() { return document_.proc; }

    // Seeks the input to the value, calls `renderer` and returns the host's
    // log, one line per call, joined by blanks.
    std::string Render(Renderer renderer);

    // Every entry but the current field's still holds the fill pattern.
    bool OtherEntriesIntact();

private:
    TestDocument document_;
};

// A log line of the recording host.
std::string ValueLine(const std::string& text);
std::string TextLine(const char* routine, const std::string& text, int more);

// `count` letters "abc...zabc...": a stored text that shows where each piece starts.
std::string Letters(int count);

}  // namespace qatest
