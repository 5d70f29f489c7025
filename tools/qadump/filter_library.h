// filter_library.h -- the filter loaded at run time, and its routine table
//
// qadump reaches the filter only as a host engine does: it loads the library,
// checks that it identifies itself as a reader of Q&A Database files, and from
// then on calls every entry point through the table that FylGetRtns fills.
#pragma once

#include <cstdint>
#include <string>

#include "qafilter.h"

namespace qadump {

// The entry points qadump calls, taken from the routine table.
struct FilterRoutines {
    FylStreamOpenRoutine stream_open = nullptr;
    FylStreamSectionRoutine stream_section = nullptr;
    FylStreamReadRoutine stream_read = nullptr;
    FylGetInfoRoutine get_info = nullptr;
    FylLocalUpRoutine local_up = nullptr;
    FylLocalDownRoutine local_down = nullptr;
    FylAllocProcRoutine alloc_proc = nullptr;
    FylFreeProcRoutine free_proc = nullptr;
    FylSetUserRoutine set_user = nullptr;
    FylSetSoRtnRoutine set_so_rtn = nullptr;
};

class FilterLibrary {
public:
    FilterLibrary() = default;
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    // Loads the library at `path` and checks its identification.  On failure
    // `error` says what went wrong (the path is not part of it).
    bool Load(const std::string& path, std::string* error);

    const FilterRoutines& routines() const { return routines_; }
    const std::string& path() const { return path_; }
    const std::string& build_date() const { return build_date_; }
    const std::string& build_time() const { return build_time_; }

    // The library beside the running program: ../lib/ from its directory
    // (in the build tree and where it is installed).
    static std::string DefaultPath();

private:
    void* handle_ = nullptr;
    std::string path_;
    FilterRoutines routines_;
    std::string build_date_;
    std::string build_time_;
};

}  // namespace qadump
