// outside_filter.cpp -- dlopen, FylGetInfo and FylGetRtns; an outside filter's values as records
#include "reader/outside_filter.h"

#include <cstring>
#include <vector>

#if __has_include(<dlfcn.h>) && !defined(_WIN32)
#include <dlfcn.h>
#define QAREADER_HAVE_DLOPEN 1
#else
#define QAREADER_HAVE_DLOPEN 0
#endif

namespace qareader {

namespace {

// Opening of three refusal messages; each adds in brackets what the library failed to show.
constexpr char kNotAFilter[] = "the library does not identify itself as a Q&A Database filter";

uint16_t Word16(const uint8_t* bytes) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);  // the filter writes in the platform's order
    return value;
}

// A null slot stays null through the cast, so Load can test the typed pointers after filling them.
template <typename Routine>
Routine Entry(FylRoutine (&table)[QAFILTER_RTN_FULL_COUNT], int index) {
    return reinterpret_cast<Routine>(table[index]);
}

}  // namespace

// The pointers in routines_ lead into the library, so none may be called once this has run. A Load
// that fails after dlopen leaves the handle to be closed here too.
OutsideFilter::~OutsideFilter() {
#if QAREADER_HAVE_DLOPEN
    if (handle_ != nullptr) dlclose(handle_);
#endif
}

bool OutsideFilter::Load(const char* path, std::string* error) {
#if QAREADER_HAVE_DLOPEN
    // Drops any message left by an earlier loader call, so that the text read below belongs to
    // this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not in the
    // middle of a read; RTLD_LOCAL keeps the library's symbols from resolving those of libraries
    // loaded later.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        std::string reason = text != nullptr ? text : "unknown error";
        // dlerror names the path first; the caller names it already.
        const std::string prefix = std::string(path) + ": ";
        // For the path "/x/f.so", "/x/f.so: file too short" becomes "file too short"; a reason
        // without that prefix stays whole.
        if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
        *error = "cannot load the filter library: " + reason;
        return false;
    }
    auto get_info = reinterpret_cast<FylGetInfoRoutine>(dlsym(handle_, "FylGetInfo"));
    auto get_rtns = reinterpret_cast<FylGetRtnsRoutine>(dlsym(handle_, "FylGetRtns"));
    if (get_info == nullptr || get_rtns == nullptr) {
        *error = std::string(kNotAFilter) + " (it has no " +
                 (get_info == nullptr ? "FylGetInfo" : "FylGetRtns") + ")";
        return false;
    }

    // Zeroed, so that a call that writes nothing is reported as a save size of 0.
    uint8_t item[16] = {};
    if (get_info(item, QAFILTER_INFO_SAVE_SIZE) != 1 || Word16(item) != QAFILTER_SAVE_DATA_SIZE) {
        *error = std::string(kNotAFilter) + " (its save size is " + std::to_string(Word16(item)) +
                 ", not " + std::to_string(QAFILTER_SAVE_DATA_SIZE) + ")";
        return false;
    }
    // Clears the save size, which could otherwise be taken for a type count.
    std::memset(item, 0, sizeof item);
    uint16_t type_count = 0;
    if (get_info(item, QAFILTER_INFO_TYPE_COUNT) == 1) type_count = Word16(item);
    // Two bytes for each id and two to spare: 3 types give 8 bytes. The zeroes stand for ids that
    // the library does not write.
    std::vector<uint8_t> types(size_t{type_count} * 2 + 2, 0);
    bool reads_database = false;
    if (type_count > 0 && get_info(types.data(), QAFILTER_INFO_TYPE_IDS) == 1) {
        for (size_t i = 0; i < type_count; ++i) {
            if (Word16(&types[i * 2]) == QAFILTER_FILE_TYPE_ID) reads_database = true;
        }
    }
    if (!reads_database) {
        *error = std::string(kNotAFilter) + " (it does not list file type " +
                 std::to_string(QAFILTER_FILE_TYPE_ID) + ")";
        return false;
    }

    // Starts as nulls, so that an entry the library leaves unfilled is caught by the check below.
    FylRoutine table[QAFILTER_RTN_FULL_COUNT] = {};
    get_rtns(table, QAFILTER_RTN_FULL_COUNT);
    FilterRoutines& r = routines_;
    r.stream_open = Entry<FylStreamOpenRoutine>(table, QAFILTER_RTN_STREAM_OPEN);
    r.stream_section = Entry<FylStreamSectionRoutine>(table, QAFILTER_RTN_STREAM_SECTION);
    r.stream_read = Entry<FylStreamReadRoutine>(table, QAFILTER_RTN_STREAM_READ);
    r.stream_tell = Entry<FylStreamTellRoutine>(table, QAFILTER_RTN_STREAM_TELL);
    r.stream_seek = Entry<FylStreamSeekRoutine>(table, QAFILTER_RTN_STREAM_SEEK);
    r.get_info = Entry<FylGetInfoRoutine>(table, QAFILTER_RTN_GET_INFO);
    r.get_data = Entry<FylGetDataRoutine>(table, QAFILTER_RTN_GET_DATA);
    r.set_data = Entry<FylSetDataRoutine>(table, QAFILTER_RTN_SET_DATA);
    r.local_up = Entry<FylLocalUpRoutine>(table, QAFILTER_RTN_LOCAL_UP);
    r.local_down = Entry<FylLocalDownRoutine>(table, QAFILTER_RTN_LOCAL_DOWN);
    r.alloc_proc = Entry<FylAllocProcRoutine>(table, QAFILTER_RTN_ALLOC_PROC);
    r.free_proc = Entry<FylFreeProcRoutine>(table, QAFILTER_RTN_FREE_PROC);
    r.set_user = Entry<FylSetUserRoutine>(table, QAFILTER_RTN_SET_USER);
    r.set_so_rtn = Entry<FylSetSoRtnRoutine>(table, QAFILTER_RTN_SET_SO_RTN);
    // stream_tell, stream_seek, get_data and set_data are not required: they may be null after a
    // successful Load, and a caller must test them before use.
    if (!r.stream_open || !r.stream_section || !r.stream_read || !r.get_info || !r.local_up ||
        !r.local_down || !r.alloc_proc || !r.free_proc || !r.set_user || !r.set_so_rtn) {
        *error = "the filter's routine table lacks an entry point that a host needs";
        return false;
    }
    return true;
#else
    (void)path;
    *error = "outside filter libraries are not supported on this platform";
    return false;
#endif
}

// ---- Values -------------------------------------------------------------

namespace {

using qafilter::RecordValue;
using qafilter::TextForm;
using qafilter::ValueRecord;

// outText holds at most 251 characters: no piece is longer, whatever its length says.
constexpr uint32_t kLongestPiece = 251;

// 0x00010000 means no more pieces, 0x00010001 means more.
bool MorePieces(uint32_t more) { return (more & 0xFFFF) != 0; }  // only the low half counts

}  // namespace

OutsideValues::OutsideValues(qafilter::RecordReceiver* receiver)
    : receiver_(receiver), record_(std::make_unique<ValueRecord>()) {}

// The open value is ended first so that it counts in the record it belongs to, and the values go
// to the receiver before the break that closes them. Any other code ends the open text but leaves
// the values held, and is answered 0.
int32_t OutsideValues::OnBreak(uint32_t code, uint32_t /*argument*/) {
    EndOpen();
    if (code == QAFILTER_BREAK_RECORD) {
        if (record_->count > 0) HandOver();
        receiver_->EndRecord(0);
        return 1;  // one record per read
    }
    if (code == QAFILTER_BREAK_SECTION) {
        if (record_->count > 0) HandOver();
        receiver_->EndSection(0);
        return 1;
    }
    return 0;
}

// A null text still takes a place among the values, with the form kNone and length 0, so the
// values after it keep their order.
void OutsideValues::OnValue(const char* text) {
    Begin(text == nullptr ? TextForm::kNone : TextForm::kWhole);
    if (text != nullptr) Append(text, std::strlen(text));
    EndOpen();
}

void OutsideValues::OnText(const char* text, uint32_t length, uint32_t more) {
    Begin(TextForm::kPieces);
    if (text != nullptr) Append(text, length < kLongestPiece ? length : kLongestPiece);
    if (!MorePieces(more)) EndOpen();
}

// With no value open, as after a break, the piece starts a new value instead of being written to a
// slot that was never begun.
void OutsideValues::OnTextMore(const char* text, uint32_t length, uint32_t more) {
    if (!open_) Begin(TextForm::kPieces);
    if (text != nullptr) Append(text, length < kLongestPiece ? length : kLongestPiece);
    if (!MorePieces(more)) EndOpen();
}

void OutsideValues::Flush() {
    EndOpen();
    if (record_->count > 0) HandOver();
}

// A new value, with room for a byte of text and its NUL.
void OutsideValues::Begin(TextForm form) {
    // Must come first: it advances count, which picks the slot used below.
    EndOpen();
    if (record_->count == qafilter::kRecordValueRoom ||
        record_->textsUsed + 2 > qafilter::kRecordTextRoom) {
        HandOver();
    }
    // The slot is filled but not yet counted; EndOpen counts it, or Append when it splits the
    // text.
    RecordValue& value = record_->values[record_->count];
    value = RecordValue{};
    value.field = -1;
    value.kind = qafilter::KindNone;
    value.form = form;
    value.ends = true;
    value.text = record_->textsUsed;
    open_ = true;
}

// Appends to the open value's text, the room kept for its NUL; where the
// room ends, the text goes on in the next part.
void OutsideValues::Append(const char* bytes, size_t length) {
    while (length > 0) {
        // Cannot wrap below zero: Begin leaves at least two bytes free and each copy takes at most
        // `room`. Were the whole room 100 bytes with 90 used, 20 more would go as 9 here and 11 in
        // the next part.
        const size_t room = qafilter::kRecordTextRoom - 1 - record_->textsUsed;
        if (room == 0) {
            RecordValue& value = record_->values[record_->count];
            // Counted before the hand-over, or the receiver would miss this part. The value stays
            // open and moves to slot 0 of the emptied record. A text over three parts has `ends`
            // false on the first two and `continued` true on the last two.
            value.ends = false;
            const RecordValue begun = value;
            ++record_->count;
            HandOver();
            RecordValue& next = record_->values[0];
            next = begun;
            next.continued = true;
            next.ends = true;
            next.text = 0;
            next.textLength = 0;
            continue;
        }
        const size_t taken = length < room ? length : room;
        std::memcpy(record_->texts + record_->textsUsed, bytes, taken);
        record_->textsUsed += static_cast<uint32_t>(taken);
        record_->values[record_->count].textLength += static_cast<uint32_t>(taken);
        bytes += taken;
        length -= taken;
    }
}

// Does nothing when no value is open, so callers need not check. The NUL always fits, because
// Append stops one byte short of the room, and textLength does not include it.
void OutsideValues::EndOpen() {
    if (!open_) return;
    open_ = false;
    record_->texts[record_->textsUsed++] = '\0';
    ++record_->count;
}

// The same record is refilled afterwards, so what the receiver reads through the reference holds
// only during the call. Only the counters are reset; Begin clears each slot as it is reused.
void OutsideValues::HandOver() {
    receiver_->TakeValues(*record_);
    record_->count = 0;
    record_->textsUsed = 0;
    record_->storedUsed = 0;
}

}  // namespace qareader
