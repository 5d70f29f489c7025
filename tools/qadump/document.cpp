// document.cpp -- the host's side of one document: binding, open, section, read
#include "document.h"

#include <cstring>
#include <limits>
#include <new>

#include "output_file.h"

namespace qadump {

namespace {

// Drives one database through the filter's entry points and gathers what its output routines
// report into records. Open binds the source, installs the routines and passes on the document's
// address, through which the static routines find their object again. Read then runs the filter,
// and the answer to each record break, 0 or 1, says whether to go on. Values fill the cells of
// record_ in order; a text may come in several pieces, which are joined before the next value or
// break. RecordBreak hands the finished record to the sink and prepares the next. Open must
// succeed before Read.
constexpr size_t kNoCell = std::numeric_limits<size_t>::max();
// outText holds at most 251 characters: no piece is longer, whatever its length says.
constexpr uint32_t kLongestPiece = 251;
constexpr size_t kFileInfoSize = 64;  // room beyond the 21 bytes the filter writes
constexpr size_t kFormatNameOffset = 8;
// Offset 8 plus 13 bytes ends at byte 21: room for the 12 characters of "Q&A Database" and a NUL.
constexpr size_t kFormatNameCapacity = 13;

// A value of 0x10000 therefore means no further piece, and 0x10001 means one follows.
bool MorePieces(uint32_t more) { return (more & 0xFFFF) != 0; }  // only the low half counts

template <typename Routine>
FylRoutine AsRoutine(Routine routine) {
    return reinterpret_cast<FylRoutine>(routine);
}

}  // namespace

Document::Document(const FilterRoutines& routines, TextConverter& converter)
    : routines_(routines), converter_(converter) {}

// Also cleans up after an Open that failed halfway, when proc_ may be set without stream_. The
// stream was bound to proc_, so it is taken down before proc_ is freed.
Document::~Document() {
    if (stream_ != nullptr) {
        HostFile* file = nullptr;
        routines_.local_down(stream_, &file);
    }
    if (proc_ != nullptr) routines_.free_proc(proc_);
}

Document* Document::FromUser(uint32_t user1, uint32_t user2) {
    uint64_t address = (uint64_t{user2} << 32) | user1;
    // The pass-through values are the document's address, split in two halves.
    return reinterpret_cast<Document*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<uintptr_t>(address));
}

bool Document::Open(SourceFile& source, std::string* error) {
    proc_ = routines_.alloc_proc();
    if (proc_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    routines_.local_up(source.host_file(), &stream_, proc_);
    if (stream_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    // Output routines go in after binding: binding resets every slot.
    routines_.set_so_rtn(QAFILTER_SLOT_EMIT_BREAK, AsRoutine(&OnBreak), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_EMIT_VALUE, AsRoutine(&OnValue), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_EMIT_TEXT, AsRoutine(&OnText), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_EMIT_TEXT_MORE, AsRoutine(&OnTextMore), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_BEGIN_FIELD_LIST, AsRoutine(&OnBeginFieldList), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_EMIT_FIELD_INFO, AsRoutine(&OnFieldInfo), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_END_FIELD_LIST, AsRoutine(&OnEndFieldList), proc_);
    routines_.set_so_rtn(QAFILTER_SLOT_DECLARE_SECTION, AsRoutine(&OnDeclareSection), proc_);
    // Set before the filter is asked for anything, since the output routines turn these two halves
    // back into a pointer. The document must stay at this address while the filter uses it.
    uint64_t self = reinterpret_cast<uintptr_t>(this);
    routines_.set_user(static_cast<uint32_t>(self), static_cast<uint32_t>(self >> 32), proc_);

    char file_info[kFileInfoSize] = {};
    int16_t status = routines_.stream_open(stream_, 0, 0, file_info, proc_);
    // Taken before the status is checked, so a failed open also leaves whatever name was written;
    // strnlen copes with a name that fills its field without a NUL.
    format_name_.assign(file_info + kFormatNameOffset,
                        strnlen(file_info + kFormatNameOffset, kFormatNameCapacity));
    if (status != 0) {
        *error = status == -3 ? "not a Q&A Database: a required part of the database was not found"
                              : "the filter could not open the database (status " +
                                    std::to_string(status) + ")";
        return false;
    }
    routines_.stream_section(stream_, proc_);
    if (out_of_memory_) {
        *error = "out of memory";
        return false;
    }
    return true;
}

void Document::Read(uint64_t offset, std::optional<uint64_t> limit, RecordSink* sink) {
    // The limit is tested only after a record has been counted, so a limit of 0 has to be answered
    // here.
    if (limit && *limit == 0) return;
    sink_ = sink;
    offset_ = offset;
    stop_after_ = std::numeric_limits<uint64_t>::max();
    // Compared by subtraction because offset + limit could wrap around; a sum too large leaves
    // reading unbounded. Offset 10 and limit 5 give 15: records 10 to 14 are kept, and the 15th
    // break stops reading.
    if (limit && *limit <= stop_after_ - offset) stop_after_ = offset + *limit;
    StartRecord();
    routines_.stream_read(stream_, proc_);
    sink_ = nullptr;
}

void Document::StartRecord() {
    // records_read_ is the zero-based index of the record about to arrive: with offset 2, records
    // 0 and 1 are counted but not gathered.
    collect_ = sink_ != nullptr && records_read_ >= offset_;
    if (collect_) record_.Reset(fields_.size());
    next_value_ = 0;
    text_cell_ = kNoCell;
    text_pending_ = false;
    pending_bytes_.clear();
}

int32_t Document::RecordBreak() {
    // A text still waiting for pieces gets its final length here, and in a multi-byte code page
    // its converted bytes, so this must come before the sink sees the record.
    FinishText();
    bool kept = collect_;
    ++records_read_;
    if (record_counter_ != nullptr) record_counter_->fetch_add(1, std::memory_order_relaxed);
    if (kept) {
        if (!sink_->Accept(record_)) {
            sink_failed_ = true;
            return 1;
        }
        ++records_delivered_;
    }
    // Tested after delivery, so the record that reaches the limit is still handed over.
    if (out_of_memory_ || records_read_ >= stop_after_) return 1;
    StartRecord();
    return 0;
}

RecordValues::Cell* Document::NextCell() {
    // A new value ends the text before it, even if that text's last piece announced more.
    FinishText();
    // The index advances even when no cell is returned, so that values stay matched to their
    // fields by position.
    size_t index = next_value_++;
    if (!collect_ || index >= record_.size()) return nullptr;  // values beyond the fields
    text_cell_ = index;
    return &record_.cell(index);
}

void Document::StartText(const char* piece, uint32_t length, uint32_t more) {
    RecordValues::Cell* cell = NextCell();
    if (cell == nullptr) {
        text_cell_ = kNoCell;
    } else {
        cell->null = false;
        // Cells hold no text themselves: begin and length mark a range in the text shared by the
        // whole record.
        cell->begin = record_.text().size();
        cell->length = 0;
    }
    text_pending_ = true;
    AppendPiece(piece, length, more);
}

void Document::AppendPiece(const char* piece, uint32_t length, uint32_t more) {
    if (text_cell_ != kNoCell && piece != nullptr) {
        size_t count = length < kLongestPiece ? length : kLongestPiece;
        if (converter_.single_byte()) {
            RecordValues::Cell& cell = record_.cell(text_cell_);
            converter_.Append(piece, count, record_.text());
            // Measured from begin after each piece: pieces converting to 3 and 2 bytes give length
            // 3, then 5.
            cell.length = record_.text().size() - cell.begin;
        } else {
            pending_bytes_.append(piece, count);  // a character may span two pieces
        }
    }
    if (!MorePieces(more)) FinishText();
}

void Document::FinishText() {
    if (!text_pending_) return;
    text_pending_ = false;
    // Multi-byte text is converted only now, in one go, when no character can be cut at a piece
    // boundary; single-byte text was already converted by AppendPiece.
    if (text_cell_ != kNoCell && !converter_.single_byte()) {
        RecordValues::Cell& cell = record_.cell(text_cell_);
        converter_.Append(pending_bytes_.data(), pending_bytes_.size(), record_.text());
        cell.length = record_.text().size() - cell.begin;
    }
    pending_bytes_.clear();
    text_cell_ = kNoCell;
}

int32_t QAFILTER_CALL Document::OnBreak(uint32_t code, uint32_t /*argument*/, uint32_t user1,
                                        uint32_t user2) {
    Document* self = FromUser(user1, user2);
    try {
        if (code == QAFILTER_BREAK_RECORD) {
            // Checked before RecordBreak, so the record just gathered is neither counted nor
            // delivered when the program is interrupted.
            if (InterruptRequested()) {
                self->interrupted_ = true;
                return 1;
            }
            return self->RecordBreak();
        }
    } catch (const std::bad_alloc&) {
        // Exceptions are caught in the routine, as they must not unwind through the filter's own
        // frames. The flag tells the caller why reading ended.
        self->out_of_memory_ = true;
        return 1;
    }
    // The section break ends reading; any other break asks for more.
    return code == QAFILTER_BREAK_SECTION ? 1 : 0;
}

int32_t QAFILTER_CALL Document::OnValue(const char* text, uint32_t user1, uint32_t user2) {
    Document* self = FromUser(user1, user2);
    try {
        RecordValues::Cell* cell = self->NextCell();
        // The value arrives whole, so its cell must not stay open for text pieces.
        self->text_cell_ = kNoCell;
        if (cell == nullptr || text == nullptr) return 0;  // null: an empty value
        cell->null = false;
        cell->begin = self->record_.text().size();
        self->converter_.Append(text, std::strlen(text), self->record_.text());
        cell->length = self->record_.text().size() - cell->begin;
    } catch (const std::bad_alloc&) {
        // The answer is still 0; RecordBreak sees the flag at the next record break and ends
        // reading there.
        self->out_of_memory_ = true;
    }
    return 0;
}

int32_t QAFILTER_CALL Document::OnText(const char* text, uint32_t length, uint32_t more,
                                       uint32_t user1, uint32_t user2) {
    Document* self = FromUser(user1, user2);
    try {
        self->StartText(text, length, more);
    } catch (const std::bad_alloc&) {
        self->out_of_memory_ = true;
    }
    return 0;
}

int32_t QAFILTER_CALL Document::OnTextMore(const char* text, uint32_t length, uint32_t more,
                                           uint32_t user1, uint32_t user2) {
    Document* self = FromUser(user1, user2);
    try {
        if (self->text_pending_) {
            self->AppendPiece(text, length, more);
        } else {
            self->StartText(text, length, more);  // a further piece with no first: keep it
        }
    } catch (const std::bad_alloc&) {
        self->out_of_memory_ = true;
    }
    return 0;
}

int32_t QAFILTER_CALL Document::OnBeginFieldList(uint32_t user1, uint32_t user2) {
    // A list sent again replaces the earlier one instead of adding to it. Its final size sets the
    // number of cells in each record.
    FromUser(user1, user2)->fields_.clear();
    return 0;
}

int32_t QAFILTER_CALL Document::OnFieldInfo(const FieldInfoRecord* info, uint32_t user1,
                                            uint32_t user2) {
    Document* self = FromUser(user1, user2);
    if (info == nullptr) return 0;
    try {
        FieldDescription field;
        // The name is bounded by its array, so it may fill the array without a closing NUL.
        field.name = self->converter_.Convert(info->name, strnlen(info->name, sizeof info->name));
        field.text = info->valueClass == QAFILTER_FIELD_TEXT;
        field.style = info->style;
        self->fields_.push_back(std::move(field));
    } catch (const std::bad_alloc&) {
        self->out_of_memory_ = true;
    }
    return 0;
}

int32_t QAFILTER_CALL Document::OnEndFieldList(uint32_t, uint32_t) { return 0; }

int32_t QAFILTER_CALL Document::OnDeclareSection(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}

}  // namespace qadump
