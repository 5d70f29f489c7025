// checking_host.cpp -- the checking host's file and output routines
#include "checking_host.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/proc.h"

namespace qafuzz {

namespace {

// The host whose document is being driven on this thread.  Output routines
// work on it rather than on the host the pass-through values name, so that
// values that come back changed are reported instead of followed.
thread_local CheckingHost* current_host = nullptr;

// The range is half-open: a pointer equal to buffer + size is outside, so a pointer that passes
// has at least one byte of the buffer to read.
bool Within(const char* text, const char* buffer, std::size_t size) {
    return text >= buffer && text < buffer + size;
}

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::kIdle: return "between entry points";
        case Phase::kOpen: return "open";
        case Phase::kSection: return "section";
        case Phase::kRead: return "read";
        case Phase::kReadRecord: return "direct record read";
        case Phase::kRender: return "render";
    }
    return "?";
}

}  // namespace

// The bytes are not copied, so `data` must outlive the host. The budgets start from the size: 1000
// bytes allow 1000 + 4096 = 5096 calls and 32000 + 65536 = 97536 bytes read, before items add
// their share.
CheckingHost::CheckingHost(const uint8_t* data, std::size_t size)
    : data_(data),
      size_(size),
      budget_(kCallsPerByte * size + kCallsBase),
      read_budget_(kReadBytesPerByte * size + kReadBytesBase) {
    // The file callbacks are static and find their host again through hostData. That pointer stays
    // right because the host cannot be copied.
    file_.hostData = this;
    file_.read = &CheckingHost::Read;
    file_.seek = &CheckingHost::Seek;
    file_.tell = &CheckingHost::Tell;
    // Hosts on one thread nest: each remembers the one before it and the destructor puts that one
    // back. They must therefore end in the reverse order of their making, and be driven on the
    // thread that made them.
    previous_ = current_host;
    current_host = this;
}

CheckingHost::~CheckingHost() { current_host = previous_; }

// The record comes first because FylLocalUp needs it, and it is freed again if no stream results.
// When there is no record at all, `*stream` is left as the caller had it.
Proc* CheckingHost::Bind(InputBuffer** stream) {
    Proc* proc = FylAllocProc();
    if (proc == nullptr) {
        Fail("FylAllocProc gave no record");
        return nullptr;
    }
    *stream = nullptr;
    FylLocalUp(file(), stream, proc);
    if (*stream == nullptr) {
        FylFreeProc(proc);
        Fail("FylLocalUp gave no stream");
        return nullptr;
    }
    Install(proc);
    return proc;
}

// `unbound` starts as null, so a call that hands nothing back is reported like one that hands back
// a wrong file. The record is freed after the stream has been taken down with its file.
void CheckingHost::Unbind(Proc* proc, InputBuffer* stream) {
    HostFile* unbound = nullptr;
    FylLocalDown(stream, &unbound);
    if (unbound != file()) Fail("FylLocalDown handed back another file");
    FylFreeProc(proc);
}

void CheckingHost::Install(Proc* proc) { qafilter_host::InstallOutputRoutines(this, proc); }

// Clears what is counted per phase. The last record offset and the record to stop at carry over,
// so callers reset those themselves. `proc` must stay valid while texts arrive, since their
// pointers are checked against its buffers.
void CheckingHost::Begin(Phase phase, Proc* proc) {
    phase_ = phase;
    proc_ = proc;
    // The field count outlives the section phase, because later reads measure each record's values
    // against it.
    if (phase == Phase::kSection) {
        section_step_ = 0;
        fields_described_ = -1;
    }
    record_breaks_ = 0;
    stopped_at_record_ = false;
    section_ended_ = false;
    values_in_record_ = 0;
    pieces_pending_ = false;
    value_calls_ = 0;
    text_calls_ = 0;
    last_value_ = nullptr;
}

// A plain read has no completeness check beyond pending pieces, as it may stop at a record break
// without reaching the section break. The phase goes idle last, so that a fault found here still
// names the phase that caused it.
void CheckingHost::End() {
    Expect(!pieces_pending_, "the entry point returned before the last piece of a text");
    if (phase_ == Phase::kSection) {
        Expect(section_step_ == 3, "the section returned without EndFieldList");
    } else if (phase_ == Phase::kReadRecord) {
        Expect(record_breaks_ == 1, "a direct record read sent no record break");
    }
    phase_ = Phase::kIdle;
}

void CheckingHost::ExpectRecordAt(uint32_t position) { expected_position_ = position; }

// Starting again from 0 is what makes two reads comparable: each digest then depends on the calls
// of its own read alone.
uint64_t CheckingHost::TakeTranscript() {
    uint64_t digest = transcript_;
    transcript_ = 0;
    return digest;
}

// Keeps the first fault and drops later ones, which may just follow from it.
void CheckingHost::Fail(const std::string& message) {
    if (!fault_.empty()) return;
    fault_ = std::string(PhaseName(phase_)) + ": " + message;
}

// Hands the condition back, so that a caller can either give up on the call or record the fault
// and carry on checking.
bool CheckingHost::Expect(bool condition, const char* message) {
    if (!condition) Fail(message);
    return condition;
}

// Counts one call against the budget.  Over the budget the host winds the
// filter down (reads fail, breaks answer 1); a filter that goes on regardless
// cannot be stopped any other way.
bool CheckingHost::Count() {
    ++calls_;
    if (calls_ > budget_ && !winding_down_) {
        Fail("more than " + std::to_string(budget_) + " calls for a file of " +
             std::to_string(size_) + " bytes and " + std::to_string(items_) + " items");
        winding_down_ = true;
    }
    // The budget no longer grows once winding down, so this limit stands still. With an empty file
    // and no items the budget is 4096: call 4097 starts the winding down and call 8193 aborts.
    if (calls_ > 2 * budget_) {
        std::fprintf(stderr, "%s; the filter went on after every read failed and every break "
                             "asked it to stop\n", fault_.c_str());
        std::abort();
    }
    return !winding_down_;
}

// A file call goes into both counters, which is why output_calls() can be had by subtraction.
bool CheckingHost::CountFileCall() {
    ++file_calls_;
    return Count();
}

// An item raises the budget; once winding down, nothing does, so that a
// filter that goes on sending cannot earn itself more room.
void CheckingHost::NoteItem() {
    if (winding_down_) return;
    ++items_;
    budget_ += kCallsPerItem;
    read_budget_ += kReadBytesPerItem;
}

// Counts the bytes a read hands over against their own budget, which a walk
// that reads the file again and again exceeds long before its calls do (a
// call brings 2048 bytes).
bool CheckingHost::CountBytesRead(uint32_t count) {
    bytes_read_ += count;
    if (bytes_read_ > read_budget_ && !winding_down_) {
        Fail("read " + std::to_string(bytes_read_) + " bytes of a file of " +
             std::to_string(size_) + " bytes for " + std::to_string(items_) + " items");
        winding_down_ = true;
    }
    return !winding_down_;
}

// One multiply and shift per value: a digest to tell two reads apart.
void CheckingHost::Mix(uint64_t value) {
    if (!transcribing_) return;
    // Multiplying carries a change towards the high bits and the shift brings it back to the low
    // ones. Each value is folded into the result of those before it, so the order of calls counts
    // too.
    transcript_ = (transcript_ ^ value) * 0x100000001B3ull;
    transcript_ ^= transcript_ >> 29;
}

// A text's length, then its bytes eight at a time (a piece can be 129 of
// them, and every read of a record sends its texts again): each word is
// rotated by its place and folded in, and the fold is mixed once.
void CheckingHost::MixText(const char* text, std::size_t length) {
    if (!transcribing_) return;
    uint64_t fold = length;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word = 0;
        // Copied rather than read through a cast pointer, since a text may start at any address.
        std::memcpy(&word, text + at, sizeof word);
        fold = std::rotl(fold, 7) ^ word;
    }
    uint64_t tail = 0;
    // The cast matters for accented letters: where char is signed, a byte of 0x80 or more would
    // otherwise extend its sign over the tail bytes gathered before it.
    for (; at < length; ++at) tail = tail << 8 | static_cast<unsigned char>(text[at]);
    Mix(std::rotl(fold, 7) ^ tail);
}

// The host being driven, for an output routine that the pass-through values
// addressed to this object: they must name that host.  `this` is only
// compared, never followed.
CheckingHost* CheckingHost::Installed(const char* routine) {
    CheckingHost* host = current_host;
    // Without a host there is no object to keep the fault in, so it is printed and the process
    // ends. A mismatch below is recorded in the host being driven, and the routine goes on with
    // that host.
    if (host == nullptr) {
        std::fprintf(stderr, "%s was called with no document being driven\n", routine);
        std::abort();
    }
    if (this != host) {
        host->Fail(std::string(routine) + " received pass-through values other than those set");
    }
    return host;
}

// A piece of text: `length` characters in outText and a NUL after them.
void CheckingHost::CheckText(const char* text, uint32_t length, const char* routine) {
    if (text == nullptr) return Fail(std::string(routine) + " received no text");
    if (length > 129) {
        return Fail(std::string(routine) + " received a piece of " + std::to_string(length));
    }
    // The comparison is `>=` to leave room for the NUL. For a piece that starts 10 bytes before
    // the end of outText, length 9 passes with its NUL in the last byte, and length 10 fails.
    if (!Within(text, proc_->outText, qafilter::kOutTextSize) ||
        length >= static_cast<uint32_t>(proc_->outText + qafilter::kOutTextSize - text)) {
        return Fail(std::string(routine) + "'s piece does not lie inside the text buffer");
    }
    // A missing NUL is a fault, but the piece still goes into the digest, as its length has been
    // checked to lie inside the buffer.
    if (text[length] != '\0') Fail(std::string(routine) + "'s piece is not followed by a NUL");
    MixText(text, length);
}

// A value's text: null, or NUL-terminated inside outText or rawValue.
void CheckingHost::CheckValueText(const char* text, const char* routine) {
    if (text == nullptr) {
        // A marker of its own keeps a null text apart from an empty one, which mixes in 0.
        Mix(0xFFFFFFFFu);
        return;
    }
    const char* end = nullptr;
    if (Within(text, proc_->outText, qafilter::kOutTextSize)) {
        end = proc_->outText + qafilter::kOutTextSize;
    } else if (Within(text, proc_->rawValue, qafilter::kRawValueSize)) {
        end = proc_->rawValue + qafilter::kRawValueSize;
    } else {
        return Fail(std::string(routine) + "'s text does not lie inside a text buffer");
    }
    // The search ends at the end of the buffer the text was found in, so a text without a NUL is
    // not followed beyond it.
    const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(end - text));
    if (nul == nullptr) return Fail(std::string(routine) + "'s text has no NUL inside its buffer");
    MixText(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text));
}

void CheckingHost::NoteValue() {
    ++values_in_record_;
    // With 3 fields described, a fourth value in a record is counted but earns no budget; the
    // record break then reports it. Before any description the count is -1 and each value earns
    // its share.
    if (fields_described_ < 0 || values_in_record_ <= fields_described_) NoteItem();
    Expect(phase_ == Phase::kRead || phase_ == Phase::kReadRecord || phase_ == Phase::kRender,
           "a value was sent outside a read");
    Expect(!(phase_ == Phase::kRead && section_ended_), "a value came after the section break");
}

// Answers 0 for success and 1 for failure. The call is counted before its arguments are checked,
// so that malformed calls use up the budget as well.
int32_t CheckingHost::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* countOut) {
    auto* self = static_cast<CheckingHost*>(file->hostData);
    bool going_on = self->CountFileCall();
    if (countOut == nullptr || buffer == nullptr) {
        self->Fail("HostRead received no buffer or no count");
        return 1;
    }
    *countOut = 0;
    if (!self->Expect(size == 2048, "HostRead was asked for other than a 2048-byte window")) {
        return 1;
    }
    if (!going_on) return 1;
    // The comparison comes first because the subtraction is unsigned and would wrap for a position
    // past the end. At position 4096 of a 5000-byte file, 904 bytes remain and the count is 904.
    uint64_t available = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
    auto count = static_cast<uint32_t>(std::min<uint64_t>(size, available));
    if (count > 0) std::memcpy(buffer, self->data_ + self->position_, count);
    self->position_ += count;
    *countOut = count;
    // The result is not needed: the read that passes the byte budget still delivers its bytes, and
    // the next one fails because CountFileCall then answers false.
    self->CountBytesRead(count);
    return 0;
}

int32_t CheckingHost::Seek(HostFile* file, uint32_t origin, uint32_t offset) {
    auto* self = static_cast<CheckingHost*>(file->hostData);
    // Seeks keep working while the host winds down; it is the reads that fail.
    self->CountFileCall();
    if (origin == 0) {
        self->position_ = offset;
    } else if (origin == 2) {
        self->position_ = self->size_ + offset;
    } else {
        self->Fail("HostSeek received origin " + std::to_string(origin));
        return 1;
    }
    return 0;
}

int32_t CheckingHost::Tell(HostFile* file, uint32_t* positionOut) {
    auto* self = static_cast<CheckingHost*>(file->hostData);
    self->CountFileCall();
    if (positionOut == nullptr) {
        self->Fail("HostTell received no place for the position");
        return 1;
    }
    // The position is kept in 64 bits, and one that does not fit the 32-bit result fails rather
    // than being cut short.
    if (self->position_ > UINT32_MAX) return 1;
    *positionOut = static_cast<uint32_t>(self->position_);
    return 0;
}

// An answer of 1 asks the filter to stop and 0 to go on. Code and argument enter the digest before
// any check, so a rejected break still shows in it.
int32_t CheckingHost::OnBreak(uint32_t code, uint32_t argument) {
    CheckingHost* self = Installed("EmitBreak");
    bool going_on = self->Count();
    self->Mix(code);
    self->Mix(argument);
    bool reading = self->phase_ == Phase::kRead;
    if (!self->Expect(reading || self->phase_ == Phase::kReadRecord,
                      "a break was sent outside a read")) {
        return 1;
    }
    self->Expect(!self->pieces_pending_, "a break came before the last piece of a text");
    self->Expect(!(reading && self->section_ended_), "a break came after the section break");
    if (code == QAFILTER_BREAK_SECTION) {
        self->Expect(reading, "a direct record read sent a section break");
        self->Expect(argument == 0, "the section break carried an argument");
        // The count returns to 0 at each record break, so anything left here belongs to a record
        // that never got its break.
        self->Expect(self->values_in_record_ == 0, "values came after the last record break");
        self->section_ended_ = true;
        return 1;
    }
    if (!self->Expect(code == QAFILTER_BREAK_RECORD, "a break had a code other than 2 or 5")) {
        return 1;
    }
    // Fewer values than fields are accepted, more are not. This must come before the count is
    // cleared for the next record.
    if (self->fields_described_ >= 0) {
        self->Expect(self->values_in_record_ <= self->fields_described_,
                     "a record sent more values than the section described fields");
    }
    self->values_in_record_ = 0;
    ++self->record_breaks_;
    self->NoteItem();
    if (!reading) {
        self->Expect(self->record_breaks_ == 1, "a direct record read sent two record breaks");
        self->Expect(argument == self->expected_position_,
                     "a direct record read's break named another block");
        // The answer is an unusual number so that the caller can tell whether FylStreamReadRecord
        // passed it back unchanged.
        return kDirectReadAnswer;
    }
    // Widened first, since adding 11 to an argument near the 32-bit limit would wrap and pass. In
    // a file of 3595 bytes, 3584 is the last offset accepted.
    self->Expect(uint64_t{argument} + 11 <= self->size_,
                 "a record break named a block that does not lie in the file");
    // The comparison is strict, so a block named twice is a fault, and the starting value of -1
    // lets offset 0 through.
    self->Expect(int64_t{argument} > self->last_record_offset_,
                 "record offsets did not grow along the chain");
    self->last_record_offset_ = argument;
    if (!going_on) return 1;
    // The break has already been counted, so the first one is 1 and a setting of 0 matches none.
    if (self->record_breaks_ == self->stop_at_record_) {
        self->stopped_at_record_ = true;
        return 1;
    }
    return 0;
}

void CheckingHost::OnValue(const char* text) {
    CheckingHost* self = Installed("EmitValue");
    self->Count();
    self->NoteValue();
    self->Expect(!self->pieces_pending_, "a value came before the last piece of a text");
    // Each kind of call mixes in its own number, so that the same bytes sent as a value and as a
    // text give different digests.
    self->Mix(9);
    self->CheckValueText(text, "EmitValue");
    ++self->value_calls_;
    // Just the pointer is kept; the characters may change when the filter uses its buffer again.
    self->last_value_ = text;
}

void CheckingHost::OnText(const char* text, uint32_t length, uint32_t more) {
    CheckingHost* self = Installed("EmitText");
    self->Count();
    // The whole text counts as one value here, however many pieces follow; OnTextMore does not
    // count it again.
    self->NoteValue();
    self->Expect(!self->pieces_pending_, "a text began before the last piece of the one before");
    self->Mix(10);
    self->Mix(more & 0xFFFF);
    self->CheckText(text, length, "EmitText");
    self->Expect((more & 0xFFFF) <= 1, "EmitText's flag was neither 0 nor 1");
    // Only the low 16 bits of the flag decide: 0x00010000 means the last piece, 0x00010001 means
    // more to come.
    self->pieces_pending_ = (more & 0xFFFF) == 1;
    self->pieces_in_text_ = 1;
    ++self->text_calls_;
}

void CheckingHost::OnTextMore(const char* text, uint32_t length, uint32_t more) {
    CheckingHost* self = Installed("EmitTextMore");
    self->Count();
    self->Expect(self->pieces_pending_, "a further piece came after a text's last piece");
    // A value holds at most 32767 bytes: 128 to a piece.
    if (self->Expect(++self->pieces_in_text_ <= kMostPieces,
                     "a text came in more than 256 pieces")) {
        self->NoteItem();
    }
    self->Mix(11);
    self->Mix(more & 0xFFFF);
    self->CheckText(text, length, "EmitTextMore");
    self->Expect((more & 0xFFFF) <= 1, "EmitTextMore's flag was neither 0 nor 1");
    self->pieces_pending_ = (more & 0xFFFF) == 1;
    ++self->text_calls_;
}

void CheckingHost::OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3) {
    CheckingHost* self = Installed("DeclareSection");
    self->Count();
    self->Expect(self->phase_ == Phase::kSection, "a section was declared outside the section");
    self->Expect(self->section_step_ == 0, "the section was declared twice or too late");
    self->Expect(kind == 2 && argument2 == 0 && argument3 == 0,
                 "DeclareSection received other arguments than 2, 0, 0");
    // The step moves on even after a fault, so the calls that follow are checked against the place
    // they claim in the order.
    self->section_step_ = 1;
}

void CheckingHost::OnBeginFieldList() {
    CheckingHost* self = Installed("BeginFieldList");
    self->Count();
    self->Expect(self->phase_ == Phase::kSection, "a field list began outside the section");
    self->Expect(self->section_step_ == 1, "the field list began before the section was declared");
    self->section_step_ = 2;
    // Going from -1 to 0 puts the limit on values in force: if no field follows, a record with any
    // value is a fault.
    self->fields_described_ = 0;
}

void CheckingHost::OnFieldInfo(const FieldInfoRecord* info) {
    CheckingHost* self = Installed("EmitFieldInfo");
    self->Count();
    self->Expect(self->phase_ == Phase::kSection, "a field was described outside the section");
    self->Expect(self->section_step_ == 2, "a field was described outside the field list");
    if (!self->Expect(info != nullptr, "EmitFieldInfo received no record")) return;
    ++self->fields_described_;
    self->NoteItem();
    // The search stays within the name's own array. A name without a NUL is reported and then left
    // out of the digest, as its length is unknown.
    const void* nul = std::memchr(info->name, '\0', sizeof info->name);
    self->Expect(nul != nullptr, "a field name does not end within its 40 bytes");
    self->Expect(info->size == 68 && info->tag == 15, "a field record's size or tag changed");
    self->Expect(info->valueClass == QAFILTER_FIELD_TEXT ||
                     info->valueClass == QAFILTER_FIELD_OTHER,
                 "a field record's value class is neither 11 nor 12");
    self->Expect(info->reserved52 == 0 && info->reserved56 == 0,
                 "a field record's reserved words are not 0");
    // Together with the next check: a field that is not text must carry the mark, while a text
    // field may have either the mark or 0.
    self->Expect(info->valueClass != QAFILTER_FIELD_OTHER ||
                     info->nonTextSeen == QAFILTER_FIELD_NON_TEXT_SEEN,
                 "a field that is not text was described without its mark");
    self->Expect(info->nonTextSeen == 0 || info->nonTextSeen == QAFILTER_FIELD_NON_TEXT_SEEN,
                 "a field record's mark is neither 0 nor 20");
    self->Expect(info->style >= 1 && info->style <= 3, "a field's style is not 1, 2 or 3");
    self->Mix(15);
    if (nul != nullptr) {
        self->MixText(info->name,
                      static_cast<std::size_t>(static_cast<const char*>(nul) - info->name));
    }
    self->Mix(info->valueClass);
    self->Mix(info->style);
}

void CheckingHost::OnEndFieldList() {
    CheckingHost* self = Installed("EndFieldList");
    self->Count();
    self->Expect(self->phase_ == Phase::kSection, "a field list ended outside the section");
    self->Expect(self->section_step_ == 2, "the field list ended before it began");
    // End looks for this step, so a section that returns before closing its field list is reported
    // there.
    self->section_step_ = 3;
}

}  // namespace qafuzz
