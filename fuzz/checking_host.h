// checking_host.h -- a host that serves a file from memory and checks every promise it relies on
//
// The fuzz targets and the damaged-file tests drive the filter through this
// host.  Its file behaves like a real one (reads past the end give a count of
// 0, seeks beyond the end are allowed), and its output routines check what a
// host depends on: texts end with a NUL inside the filter's buffers, piece
// lengths stay within 0 to 129, field names end within their 40 bytes, calls
// arrive in the documented order, and the work done stays in proportion to
// the file.  The first broken promise is kept in `fault()`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qafilter.h"
#include "qafilter_host.hpp"

namespace qafuzz {

// Work allowed, in host-file and output-routine calls together: a base, a
// call per byte of input and a share per item sent (a field described, a
// record break, a value within its record's fields, a further piece of a
// text: each bounded by the checks on its own).  Sound reading costs, per
// pass over the file (five walks at the open, the section, each read), a
// window read with its tell and seek per 2048 bytes, and per item its own
// call and the windows it reads: a value or a name elsewhere in the file
// costs a seek and a window, a piece of 128 bytes at most one more window,
// a group of 200 descriptors beyond the table two seeks per descriptor.
// Measured over 21,497 files (the seeds, the seeds cut at every 400th of
// their length, and fuzz corpora): at most 0.21 of this bound (24,978 calls
// for a file of 4,163 bytes and 3,472 items) and 7.2 calls per item.  A walk
// that rescans the file, or work per item that grows with the file, passes
// it on files of a few hundred kilobytes.
inline constexpr uint64_t kCallsPerByte = 1;
inline constexpr uint64_t kCallsPerItem = 32;
inline constexpr uint64_t kCallsBase = 4096;

// Bytes the host's reads may hand over, likewise: sound reading reads the
// file once per pass (five walks, the section, four reads), and per item at
// most two windows more (a value, a name or a piece elsewhere).  The older
// layout's name searches read the name stream once more at most (the name
// walk): name blocks without a marker read 3.2 to 4.5 times the file, crafted
// searches that start far behind 2.1 to 5.7 times.  Over the files above: at
// most 0.07 of this bound.
// The calls alone cannot see a walk that rereads the file: each brings 2048
// bytes.
inline constexpr uint64_t kReadBytesPerByte = 32;
inline constexpr uint64_t kReadBytesPerItem = 2 * 2048;
inline constexpr uint64_t kReadBytesBase = 32 * 2048;

// What the host is doing, which decides the calls it accepts.
enum class Phase { kIdle, kOpen, kSection, kRead, kReadRecord, kRender };

class CheckingHost {
public:
    CheckingHost(const uint8_t* data, std::size_t size);
    ~CheckingHost();
    CheckingHost(const CheckingHost&) = delete;
    CheckingHost& operator=(const CheckingHost&) = delete;

    HostFile* file() { return &file_; }

    // Installs the eight output routines and, as the pass-through values,
    // this host's address.
    void Install(Proc* proc);

    // A document over this host's file with its routines installed, or null
    // (with the fault set) when the filter gave no record or no stream.
    Proc* Bind(InputBuffer** stream);
    // Unbinds and frees a document from Bind; the filter must hand this
    // host's file back.
    void Unbind(Proc* proc, InputBuffer* stream);

    // Starts a phase; `proc` is the record whose buffers the texts must lie in.
    void Begin(Phase phase, Proc* proc);
    // Ends the phase, checking that its calls were complete.
    void End();

    // Answer to record breaks: `stop_at_record` > 0 answers 1 to that record
    // break of the phase (counted from 1) and 0 to the others.
    void StopAtRecord(int record) { stop_at_record_ = record; }
    bool stopped_at_record() const { return stopped_at_record_; }
    bool section_ended() const { return section_ended_; }
    // A direct record read must send one record break naming `position`,
    // which is answered with kDirectReadAnswer.
    void ExpectRecordAt(uint32_t position);
    static constexpr int32_t kDirectReadAnswer = 0x5A5A;

    // The fields described by the last section; -1 before one was described.
    int fields_described() const { return fields_described_; }

    // Record offsets must grow along one read through the chain; a restore
    // starts a new sequence.
    void RestartRecordSequence() { last_record_offset_ = -1; }

    // A digest of every output call since the last call of this, to compare
    // two reads of the same records.
    uint64_t TakeTranscript();
    // Whether output calls go into the digest (they do from the start); a
    // host that compares no reads saves the digest's work.
    void Transcribe(bool on) { transcribing_ = on; }

    // Counts of the calls of a render phase.
    int value_calls() const { return value_calls_; }
    int text_calls() const { return text_calls_; }
    const char* last_value() const { return last_value_; }

    // The calls made so far, host-file and output, and the items sent
    // (each value counted only within its record's described fields).
    uint64_t file_calls() const { return file_calls_; }
    uint64_t bytes_read() const { return bytes_read_; }
    uint64_t output_calls() const { return calls_ - file_calls_; }
    uint64_t items() const { return items_; }

    void Fail(const std::string& message);
    const std::string& fault() const { return fault_; }

private:
    CheckingHost* Installed(const char* routine);
    bool Count();
    bool CountFileCall();
    bool CountBytesRead(uint32_t count);
    void NoteItem();
    bool Expect(bool condition, const char* message);
    void CheckText(const char* text, uint32_t length, const char* routine);
    void CheckValueText(const char* text, const char* routine);
    void Mix(uint64_t value);
    void MixText(const char* text, std::size_t length);
    void NoteValue();

    static int32_t QAFILTER_CALL Read(HostFile* file, void* buffer, uint32_t size,
                                      uint32_t* countOut);
    static int32_t QAFILTER_CALL Seek(HostFile* file, uint32_t origin, uint32_t offset);
    static int32_t QAFILTER_CALL Tell(HostFile* file, uint32_t* positionOut);
    // The output routines, called through the trampolines of qafilter_host.hpp.
    friend struct qafilter_host::Trampolines<CheckingHost>;
    int32_t OnBreak(uint32_t code, uint32_t argument);
    void OnValue(const char* text);
    void OnText(const char* text, uint32_t length, uint32_t more);
    void OnTextMore(const char* text, uint32_t length, uint32_t more);
    void OnBeginFieldList();
    void OnFieldInfo(const FieldInfoRecord* info);
    void OnEndFieldList();
    void OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3);

    HostFile file_{};
    const uint8_t* data_;
    std::size_t size_;
    uint64_t position_ = 0;

    uint64_t calls_ = 0;
    uint64_t file_calls_ = 0;
    uint64_t items_ = 0;
    uint64_t budget_;  // grows by kCallsPerItem with each item
    uint64_t bytes_read_ = 0;
    uint64_t read_budget_;  // grows by kReadBytesPerItem with each item
    bool winding_down_ = false;  // over budget: reads fail and breaks answer 1

    Phase phase_ = Phase::kIdle;
    Proc* proc_ = nullptr;
    std::string fault_;

    // Section order: 0 nothing yet, 1 declared, 2 list begun, 3 list ended.
    int section_step_ = 0;
    int fields_described_ = -1;

    int record_breaks_ = 0;
    int stop_at_record_ = 0;
    bool stopped_at_record_ = false;
    bool section_ended_ = false;
    int values_in_record_ = 0;
    bool pieces_pending_ = false;
    int pieces_in_text_ = 0;
    static constexpr int kMostPieces = 256;
    int64_t last_record_offset_ = -1;
    uint32_t expected_position_ = 0;

    int value_calls_ = 0;
    int text_calls_ = 0;
    const char* last_value_ = nullptr;

    uint64_t transcript_ = 0;
    bool transcribing_ = true;
    CheckingHost* previous_;
};

}  // namespace qafuzz
