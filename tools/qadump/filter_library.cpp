// filter_library.cpp -- dlopen, FylGetInfo and FylGetRtns
#include "filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qadump {

namespace {

// Finds the filter library, loads it and accepts it only after it has identified itself.
// DefaultPath looks for it relative to the running program; Load opens a path, checks the save
// size and the listed file types through FylGetInfo, then copies the needed entry points out of
// the table that FylGetRtns fills. The routines may be called only after Load has returned true
// and while this object lives.
constexpr char kNotAFilter[] = "the library does not identify itself as a Q&A Database filter";

// Copying avoids a misaligned read, as the bytes come from plain byte buffers.
uint16_t Word16(const uint8_t* bytes) {
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);  // the filter writes in the platform's order
    return value;
}

std::string StampText(const char* bytes, size_t capacity) {
    return std::string(bytes, strnlen(bytes, capacity));
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// Unloading leaves the pointers in routines_ dangling, so every Document that uses them must be
// destroyed first. This also closes a library that loaded but failed a later check in Load.
FilterLibrary::~FilterLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::string FilterLibrary::DefaultPath() {
    std::string directory = ".";
    char executable[4096];
    // One byte is held back because readlink adds no NUL. If it fails, the search starts from the
    // current directory.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
        executable[length] = '\0';
        const char* slash = std::strrchr(executable, '/');
        if (slash != nullptr) directory.assign(executable, static_cast<size_t>(slash - executable));
    }
    const std::string library_directories[] = {directory + "/" + QADUMP_LIBDIR_FROM_BINDIR,
                                               directory + "/../lib"};
    const char* names[] = {QADUMP_FILTER_LINKER_NAME, QADUMP_FILTER_SONAME};
    for (const std::string& library_directory : library_directories) {
        for (const char* name : names) {
            std::string candidate = library_directory + "/" + name;
            if (!Exists(candidate)) continue;
            char resolved[PATH_MAX];
            // Only the directory is resolved, which folds away "..", while the file keeps the name
            // it was found under, even if that is a symbolic link.
            return realpath(library_directory.c_str(), resolved) != nullptr
                       ? std::string(resolved) + "/" + name
                       : candidate;
        }
    }
    // Nothing was found, but the first candidate is returned all the same, so that Load has a
    // definite path to fail on.
    return library_directories[0] + "/" + names[0];
}

bool FilterLibrary::Load(const std::string& path, std::string* error) {
    path_ = path;
    // Clears any older error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // filter's symbols from serving libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        std::string reason = dlerror();
        // dlerror names the path first; the message names it already.
        if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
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

    uint8_t item[16] = {};
    if (get_info(item, QAFILTER_INFO_SAVE_SIZE) != 1 || Word16(item) != QAFILTER_SAVE_DATA_SIZE) {
        *error = std::string(kNotAFilter) + " (its save size is " + std::to_string(Word16(item)) +
                 ", not " + std::to_string(QAFILTER_SAVE_DATA_SIZE) + ")";
        return false;
    }
    // Wipes the save size, so that it cannot be taken for the type count.
    std::memset(item, 0, sizeof item);
    uint16_t type_count = 0;
    if (get_info(item, QAFILTER_INFO_TYPE_COUNT) == 1) type_count = Word16(item);
    // Two bytes per id and two spare: a count of 3 gives 8 bytes. The buffer is never empty, even
    // for a count of 0.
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
    char date[16] = {};
    char time[16] = {};
    // The stamps are optional: without an answer they stay empty and loading goes on. The limits
    // fit "Dec 25 2026" (11 characters) and "09:55:00" (8), each with its NUL.
    if (get_info(date, QAFILTER_INFO_BUILD_DATE) == 1) build_date_ = StampText(date, 12);
    if (get_info(time, QAFILTER_INFO_BUILD_TIME) == 1) build_time_ = StampText(time, 9);

    // Starts out all null, so an entry that the filter leaves unfilled is caught by the check
    // below rather than called.
    FylRoutine table[QAFILTER_RTN_FULL_COUNT] = {};
    get_rtns(table, QAFILTER_RTN_FULL_COUNT);
    routines_.stream_open = reinterpret_cast<FylStreamOpenRoutine>(table[QAFILTER_RTN_STREAM_OPEN]);
    routines_.stream_section =
        reinterpret_cast<FylStreamSectionRoutine>(table[QAFILTER_RTN_STREAM_SECTION]);
    routines_.stream_read = reinterpret_cast<FylStreamReadRoutine>(table[QAFILTER_RTN_STREAM_READ]);
    routines_.get_info = reinterpret_cast<FylGetInfoRoutine>(table[QAFILTER_RTN_GET_INFO]);
    routines_.local_up = reinterpret_cast<FylLocalUpRoutine>(table[QAFILTER_RTN_LOCAL_UP]);
    routines_.local_down = reinterpret_cast<FylLocalDownRoutine>(table[QAFILTER_RTN_LOCAL_DOWN]);
    routines_.alloc_proc = reinterpret_cast<FylAllocProcRoutine>(table[QAFILTER_RTN_ALLOC_PROC]);
    routines_.free_proc = reinterpret_cast<FylFreeProcRoutine>(table[QAFILTER_RTN_FREE_PROC]);
    routines_.set_user = reinterpret_cast<FylSetUserRoutine>(table[QAFILTER_RTN_SET_USER]);
    routines_.set_so_rtn = reinterpret_cast<FylSetSoRtnRoutine>(table[QAFILTER_RTN_SET_SO_RTN]);
    const FilterRoutines& r = routines_;
    if (!r.stream_open || !r.stream_section || !r.stream_read || !r.get_info || !r.local_up ||
        !r.local_down || !r.alloc_proc || !r.free_proc || !r.set_user || !r.set_so_rtn) {
        *error = "the filter's routine table lacks an entry point that a host needs";
        return false;
    }
    return true;
}

}  // namespace qadump
