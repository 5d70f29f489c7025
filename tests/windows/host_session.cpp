// host_session.cpp -- the session both hosts run: exports, routine table, items, databases
#include "host_session.h"

#include <cstring>
#include <string>

#include "file_host.h"
#include "recording_host.h"

namespace qahost {

// Runs one host session over a set of entry points and prints what comes back, so that two builds
// can be compared by their output. RunSession checks the exports, lets the filter fill a routine
// table, prints the identification items and casts the entries it needs into a Table; a missing
// export or needed entry ends the session early. ReadDocument then gives each database its own
// record, stream and RecordingHost, whose log is printed and emptied along the way. The paging
// state is local to ReadDocument and changes in its break callback, while the filter is still
// inside a call.
const char* const kExportNames[kExportCount] = {
    "FylAllocProc",        "FylDoSpecial",     "FylFreeProc",       "FylGetData",
    "FylGetInfo",          "FylGetRtns",       "FylGetSectionData", "FylLocalDown",
    "FylLocalUp",          "FylSetData",       "FylSetSectionData", "FylSetSoRtn",
    "FylSetUser",          "FylStreamClose",   "FylStreamOpen",     "FylStreamRead",
    "FylStreamReadRecord", "FylStreamSection", "FylStreamSeek",     "FylStreamTell",
};

namespace {

using Exports = FylRoutine[kExportCount];

// Ordinals count from 1, so the routine is at exports[5], matching the sixth name above.
constexpr int kGetRtnsOrdinal = 6;
constexpr int kTableSize = 24;        // two entries more than FylGetRtns may write
constexpr uint16_t kTableCount = 22;  // the count of a host with room for every entry
constexpr int kPageRecords = 3;       // a record break answered 1 ends a page
constexpr int kMostReads = 100000;    // more pages than any sample database has
// Buffers are filled with this value before a call; if the first byte past the expected size has
// changed, the filter wrote too much.
constexpr uint8_t kUntouchedByte = 0xEE;

// Stands in the host's routine table where FylGetRtns writes nothing.
void QAFILTER_CALL Untouched(void) {}

// Gives the first name when several exports share an address, and null for an address that is no
// export.
const char* ExportName(const Exports& exports, FylRoutine routine) {
    for (int i = 0; i < kExportCount; ++i) {
        if (exports[i] == routine) return kExportNames[i];
    }
    return nullptr;
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Printing only the last path component keeps the output the same wherever the databases lie; both
// kinds of separator count.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    return name;
}

// Clearing after printing makes each block of lines belong to the calls made since the last one.
void PrintLog(qatest::RecordingHost& host, std::FILE* out) {
    for (const std::string& line : host.log) std::fprintf(out, "  %s\n", line.c_str());
    host.Clear();
}

int PrintExports(const Exports& exports, std::FILE* out) {
    int failed = 0;
    for (int i = 0; i < kExportCount; ++i) {
        if (exports[i] == nullptr) {
            std::fprintf(out, "export %d %s missing\n", i + 1, kExportNames[i]);
            failed = 1;
            continue;
        }
        const char* first = ExportName(exports, exports[i]);
        // Comparing pointers is enough, because ExportName returns an element of kExportNames
        // itself. A different pointer means that an earlier export has the same address.
        if (first != kExportNames[i]) {
            std::fprintf(out, "export %d %s = %s\n", i + 1, kExportNames[i], first);
        } else {
            std::fprintf(out, "export %d %s\n", i + 1, kExportNames[i]);
        }
    }
    return failed;
}

// Fills the host's table and names each entry; entries 0 to 17 must be filled.
int FillTable(const Exports& exports, FylRoutine (&table)[kTableSize], std::FILE* out) {
    for (FylRoutine& entry : table) entry = &Untouched;
    auto getRtns = reinterpret_cast<FylGetRtnsRoutine>(exports[kGetRtnsOrdinal - 1]);
    getRtns(table, kTableCount);
    int failed = 0;
    for (int i = 0; i < kTableSize; ++i) {
        const char* name = table[i] == nullptr      ? "null"
                           : table[i] == &Untouched ? "untouched"
                                                    : ExportName(exports, table[i]);
        if (name == nullptr) name = "unknown";
        std::fprintf(out, "rtn %d %s\n", i, name);
        // Entries 15 and 16 are printed but not required. A required entry must be one of the
        // exports, so one that is null or still holds Untouched fails as well.
        bool needed = i <= QAFILTER_RTN_STREAM_READ_RECORD && i != 15 && i != 16;
        if (needed && ExportName(exports, table[i]) == nullptr) failed = 1;
    }
    return failed;
}

// The bytes each item writes; item 7 writes one identifier per file type.
size_t InfoSize(uint16_t item, uint16_t typeCount) {
    switch (item) {
        case QAFILTER_INFO_TYPE_IDS: return size_t{2} * typeCount;
        case QAFILTER_INFO_BUILD_DATE: return 12;
        case QAFILTER_INFO_BUILD_TIME: return 9;
        case QAFILTER_INFO_SIGNATURE:
        case QAFILTER_INFO_VALUE_13: return 4;
        // Items 0 and 14 lie outside the range and get size 0, so PrintInfo then checks the very
        // first byte of the buffer and reports a change there.
        default: return item >= 1 && item <= 13 ? 2 : 0;
    }
}

void PrintInfo(FylGetInfoRoutine getInfo, std::FILE* out) {
    uint16_t typeCount = 0;
    for (uint16_t item = 0; item <= 14; ++item) {
        uint8_t buffer[64];
        std::memset(buffer, kUntouchedByte, sizeof buffer);
        int32_t result = getInfo(buffer, item);
        size_t size = InfoSize(item, typeCount);
        if (item == QAFILTER_INFO_TYPE_COUNT) {
            // The count arrives low byte first: 02 00 gives 2, and the identifier list is then
            // taken as 4 bytes. The count item has to be asked for before the list, since
            // typeCount is 0 until then.
            typeCount = static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
        }
        std::string shown;
        if (item == QAFILTER_INFO_BUILD_DATE || item == QAFILTER_INFO_BUILD_TIME) {
            // The stamps differ from build to build; their shape does not.
            const void* nul = std::memchr(buffer, 0, size);
            // The distance to the NUL is the text length: in a 12-byte stamp with the NUL at index
            // 11, this prints 11 characters.
            shown = nul == nullptr ? "no NUL"
                                   : std::to_string(static_cast<const uint8_t*>(nul) - buffer) +
                                         " characters and NUL";
        } else {
            shown = Hex(buffer, size);
        }
        bool restUntouched = buffer[size] == kUntouchedByte;
        std::fprintf(out, "info %u -> %d %s%s\n", static_cast<unsigned>(item),
                     static_cast<int>(result), shown.c_str(),
                     restUntouched ? "" : " and more bytes written");
    }
}

// Holds the entries ReadDocument calls with their real signatures, since a routine has to be cast
// back from the common FylRoutine type before it is called.
struct Table {
    FylStreamOpenRoutine open;
    FylStreamSectionRoutine section;
    FylStreamReadRoutine read;
    FylStreamTellRoutine tell;
    FylStreamSeekRoutine seek;
    FylGetDataRoutine getData;
    FylSetDataRoutine setData;
    FylLocalUpRoutine localUp;
    FylLocalDownRoutine localDown;
    FylAllocProcRoutine allocProc;
    FylFreeProcRoutine freeProc;
    FylSetUserRoutine setUser;
    FylSetSoRtnRoutine setSoRtn;
    FylStreamReadRecordRoutine readRecord;
};

Table TypedTable(const FylRoutine (&table)[kTableSize]) {
    Table typed;
    typed.open = reinterpret_cast<FylStreamOpenRoutine>(table[QAFILTER_RTN_STREAM_OPEN]);
    typed.section = reinterpret_cast<FylStreamSectionRoutine>(table[QAFILTER_RTN_STREAM_SECTION]);
    typed.read = reinterpret_cast<FylStreamReadRoutine>(table[QAFILTER_RTN_STREAM_READ]);
    typed.tell = reinterpret_cast<FylStreamTellRoutine>(table[QAFILTER_RTN_STREAM_TELL]);
    typed.seek = reinterpret_cast<FylStreamSeekRoutine>(table[QAFILTER_RTN_STREAM_SEEK]);
    typed.getData = reinterpret_cast<FylGetDataRoutine>(table[QAFILTER_RTN_GET_DATA]);
    typed.setData = reinterpret_cast<FylSetDataRoutine>(table[QAFILTER_RTN_SET_DATA]);
    typed.localUp = reinterpret_cast<FylLocalUpRoutine>(table[QAFILTER_RTN_LOCAL_UP]);
    typed.localDown = reinterpret_cast<FylLocalDownRoutine>(table[QAFILTER_RTN_LOCAL_DOWN]);
    typed.allocProc = reinterpret_cast<FylAllocProcRoutine>(table[QAFILTER_RTN_ALLOC_PROC]);
    typed.freeProc = reinterpret_cast<FylFreeProcRoutine>(table[QAFILTER_RTN_FREE_PROC]);
    typed.setUser = reinterpret_cast<FylSetUserRoutine>(table[QAFILTER_RTN_SET_USER]);
    typed.setSoRtn = reinterpret_cast<FylSetSoRtnRoutine>(table[QAFILTER_RTN_SET_SO_RTN]);
    typed.readRecord =
        reinterpret_cast<FylStreamReadRecordRoutine>(table[QAFILTER_RTN_STREAM_READ_RECORD]);
    return typed;
}

// Saves the reading position as a host does at the end of a page.
std::string SavePosition(const Table& table, InputBuffer* stream, Proc* proc,
                         uint8_t (&saved)[QAFILTER_SAVE_DATA_SIZE]) {
    // The order matters: getData is given no stream, so the position must already be in the
    // record, and tell is the call that takes both.
    table.tell(stream, proc);
    table.getData(saved, proc);
    return Hex(saved, sizeof saved);
}

int ReadDocument(const Table& table, const char* path, std::FILE* out) {
    std::fprintf(out, "database %s\n", BaseName(path));
    FileHost file;
    if (!file.Open(path)) {
        std::fprintf(out, "cannot open the file\n");
        return 1;
    }
    Proc* proc = table.allocProc();
    if (proc == nullptr) {
        std::fprintf(out, "no document record\n");
        return 1;
    }
    InputBuffer* stream = nullptr;
    table.localUp(file.file(), &stream, proc);
    if (stream == nullptr) {
        std::fprintf(out, "no input stream\n");
        // With no stream there is nothing to unbind, so only the record is freed.
        table.freeProc(proc);
        return 1;
    }

    qatest::RecordingHost host;
    // Install would use the directly linked setters by default; passing the table's own keeps the
    // session on the library under test.
    host.Install(proc, table.setSoRtn, table.setUser);
    int recordBreaks = 0;
    bool sectionEnded = false;
    bool sawRecord = false;
    uint32_t firstRecord = 0;
    // Runs inside RecordingHost::OnBreak, which takes the answer pushed here straight afterwards,
    // so the queue doesn't build up. With three records to a page, breaks 1 and 2 are answered 0
    // and break 3 is answered 1.
    host.on_break = [&](uint32_t code, uint32_t argument) {
        if (code == QAFILTER_BREAK_SECTION) {
            sectionEnded = true;
            return;
        }
        // Only the first record's argument is kept; it is the position given to readRecord at the
        // end.
        if (!sawRecord) firstRecord = argument;
        sawRecord = true;
        ++recordBreaks;
        host.record_answers.push_back(recordBreaks % kPageRecords == 0 ? 1 : 0);
    };

    uint8_t fileInfo[64];
    std::memset(fileInfo, kUntouchedByte, sizeof fileInfo);
    int16_t opened = table.open(stream, 0, 0, fileInfo, proc);
    bool restUntouched = fileInfo[QAFILTER_FILE_INFO_SIZE] == kUntouchedByte;
    std::fprintf(out, "open -> %d, file info %s%s\n", opened,
                 Hex(fileInfo, QAFILTER_FILE_INFO_SIZE).c_str(),
                 restUntouched ? "" : " and more bytes written");
    PrintLog(host, out);

    int failed = 0;
    if (opened == 0) {
        std::fprintf(out, "section -> %d\n", table.section(stream, proc));
        PrintLog(host, out);

        uint8_t saved[QAFILTER_SAVE_DATA_SIZE];
        uint8_t firstPageEnd[QAFILTER_SAVE_DATA_SIZE] = {};
        int reads = 0;
        // The end is recognised by the section break, which sets sectionEnded during a call, and
        // not by the result of read. The limit stops a filter that never sends that break.
        for (; !sectionEnded && reads < kMostReads; ++reads) {
            int16_t result = table.read(stream, proc);
            PrintLog(host, out);
            std::string position = SavePosition(table, stream, proc, saved);
            std::fprintf(out, "read -> %d, saved %s\n", result, position.c_str());
            // `saved` is overwritten at each page, so the first page's end needs its own copy.
            if (reads == 0) std::memcpy(firstPageEnd, saved, sizeof saved);
        }
        if (!sectionEnded) {
            std::fprintf(out, "reading did not reach the end of the section\n");
            failed = 1;
        } else if (reads > 1) {
            // The second page once more, from the position saved after the first.
            table.setData(firstPageEnd, proc);
            int16_t sought = table.seek(stream, proc);
            // Counting starts afresh so that the page has its full length again. If 7 breaks had
            // been counted, the next two would be 8 and 9, and the page would end after two
            // records.
            recordBreaks = 0;
            int16_t result = table.read(stream, proc);
            std::fprintf(out, "restored first page end: seek -> %d, read -> %d\n", sought, result);
            PrintLog(host, out);
        }
        // A separate flag is needed because firstRecord is 0 both before any break and for a
        // record at position 0.
        if (sawRecord) {
            int32_t answer = table.readRecord(stream, firstRecord, proc);
            std::fprintf(out, "read record %u -> %d\n", firstRecord, static_cast<int>(answer));
            PrintLog(host, out);
        }
    }

    // Starting from null means that a localDown which writes nothing also fails the comparison
    // below.
    HostFile* handedBack = nullptr;
    table.localDown(stream, &handedBack);
    if (handedBack != file.file()) {
        std::fprintf(out, "local down handed back another file\n");
        failed = 1;
    }
    // The record goes last, after the stream is unbound; the file and the host are destroyed only
    // when the function returns.
    table.freeProc(proc);
    return failed;
}

}  // namespace

int RunSession(const FylRoutine (&exports)[kExportCount], int databaseCount, char* const* databases,
               std::FILE* out) {
    // This check must come first, because FillTable calls FylGetRtns through the exports without
    // testing it for null.
    if (PrintExports(exports, out) != 0) return 1;
    FylRoutine table[kTableSize];
    if (FillTable(exports, table, out) != 0) return 1;
    PrintInfo(reinterpret_cast<FylGetInfoRoutine>(table[QAFILTER_RTN_GET_INFO]), out);
    Table typed = TypedTable(table);
    int failed = 0;
    // A failed database doesn't stop the loop: the others are still read, and one failure is
    // enough to make the result 1.
    for (int i = 0; i < databaseCount; ++i) failed |= ReadDocument(typed, databases[i], out);
    return failed;
}

}  // namespace qahost
