// outside_filter.h -- a filter library loaded at run time, checked and reached through its table
//
// The library must identify itself as a reader of Q&A Database files (its
// save size, its file types) before any of its routines is used, as a host
// engine checks a filter it loads.  Loading needs the platform's dynamic
// loader (dlopen); elsewhere it fails as not supported.
//
// Such a filter sends its values through the host's output routines, and
// OutsideValues gathers them into the records that the reader's own filter
// hands over whole: display texts only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/value_record.h"
#include "reader/filter_routines.h"

namespace qareader {

class OutsideFilter {
public:
    OutsideFilter() = default;
    ~OutsideFilter();  // unloads the library
    OutsideFilter(const OutsideFilter&) = delete;
    OutsideFilter& operator=(const OutsideFilter&) = delete;

    // Loads the library at `path`, checks its identification and takes its
    // entry points from its routine table.  On failure `error` says what went
    // wrong, without the path.  Throws std::bad_alloc.
    bool Load(const char* path, std::string* error);

    const FilterRoutines& routines() const { return routines_; }

private:
    void* handle_ = nullptr;
    FilterRoutines routines_;
};

// The output routines of values and breaks for an outside filter: each value
// in the order it comes, into a ValueRecord handed to the receiver at every
// record and section break (answered 1), when its room fills and at Flush.
// A value's field and kind are not known (field -1, KindNone) and it lies
// nowhere known.  A text of pieces keeps at most 251 bytes of each piece, what
// the filter's outText holds; a further piece with no first one begins a text.
class OutsideValues {
public:
    // Throws std::bad_alloc.
    explicit OutsideValues(qafilter::RecordReceiver* receiver);

    int32_t OnBreak(uint32_t code, uint32_t argument);
    void OnValue(const char* text);
    void OnText(const char* text, uint32_t length, uint32_t more);
    void OnTextMore(const char* text, uint32_t length, uint32_t more);
    // Ends a text still open and hands over what is held: after a read.
    void Flush();

private:
    void Begin(qafilter::TextForm form);
    void Append(const char* bytes, size_t length);
    void EndOpen();
    void HandOver();

    qafilter::RecordReceiver* receiver_;
    std::unique_ptr<qafilter::ValueRecord> record_;
    bool open_ = false;  // the last value's text may go on
};

}  // namespace qareader
