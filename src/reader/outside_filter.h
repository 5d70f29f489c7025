// outside_filter.h -- a filter library loaded at run time, checked and reached through its table
//
// The library must identify itself as a reader of Q&A Database files (its
// save size, its file types) before any of its routines is used, as a host
// engine checks a filter it loads.  Loading needs the platform's dynamic
// loader (dlopen); elsewhere it fails as not supported.
#pragma once

#include <string>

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

}  // namespace qareader
