/* qafilter.h -- the C interface of the Q&A Database file filter
 *
 * A host loads the filter library, allocates one document record per
 * database, binds its file object to it, installs its output routines and
 * then drives the stream entry points: open, section, read.  Every entry
 * point that works on a document takes the document record last; the stream
 * entry points take the stream handle first.  All routines, the filter's and
 * the host's, use the platform's default C calling convention, so the caller
 * cleans the stack.
 */
#ifndef QAFILTER_H
#define QAFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QAFILTER_CALL __cdecl
#else
#define QAFILTER_CALL
#endif

#if defined(QAFILTER_BUILDING)
#if defined(_WIN32)
#define QAFILTER_API __declspec(dllexport)
#else
#define QAFILTER_API __attribute__((visibility("default")))
#endif
#else
#define QAFILTER_API
#endif

/* The document record and the input stream: opaque to hosts. */
typedef struct Proc Proc;
typedef struct InputBuffer InputBuffer;

/* The host's file object.  The filter calls only the second, fourth and fifth
 * fields; each routine returns 0 for success. */
typedef struct HostFile HostFile;
typedef int32_t(QAFILTER_CALL* HostReadRoutine)(HostFile* file, void* buffer, uint32_t size,
                                                uint32_t* countOut);
typedef int32_t(QAFILTER_CALL* HostSeekRoutine)(HostFile* file, uint32_t origin, uint32_t offset);
typedef int32_t(QAFILTER_CALL* HostTellRoutine)(HostFile* file, uint32_t* positionOut);
struct HostFile {
    void* hostData;          /* the host's own */
    HostReadRoutine read;    /* up to size bytes, the count stored; 0 at the end of the file */
    void* hostExtra;         /* the host's own */
    HostSeekRoutine seek;    /* origin 0 = from the start, 2 = from the end */
    HostTellRoutine tell;    /* the current position */
};

/* Any routine address, as the routine table and the output slots hold it. */
typedef void(QAFILTER_CALL* FylRoutine)(void);

/* Output-routine slots: the host installs its routines with FylSetSoRtn. */
enum {
    QAFILTER_SLOT_FIRST = 1,
    QAFILTER_SLOT_EMIT_BREAK = 5,
    QAFILTER_SLOT_EMIT_VALUE = 9,
    QAFILTER_SLOT_EMIT_TEXT = 10,
    QAFILTER_SLOT_EMIT_TEXT_MORE = 11,
    QAFILTER_SLOT_BEGIN_FIELD_LIST = 13,
    QAFILTER_SLOT_EMIT_FIELD_INFO = 15,
    QAFILTER_SLOT_END_FIELD_LIST = 17,
    QAFILTER_SLOT_DECLARE_SECTION = 18,
    QAFILTER_SLOT_LAST = 107,
    QAFILTER_SLOT_COUNT = 107
};

/* Codes of EmitBreak. */
enum { QAFILTER_BREAK_SECTION = 2, QAFILTER_BREAK_RECORD = 5 };

/* The field description handed to EmitFieldInfo (68 bytes, little-endian). */
typedef struct FieldInfoRecord {
    uint32_t size;        /* 68 */
    uint32_t tag;         /* 15 */
    char name[40];        /* NUL-terminated, at most 39 characters */
    uint32_t valueClass;  /* 12 for a text field, 11 for every other kind */
    uint32_t reserved52;  /* 0 */
    uint32_t reserved56;  /* 0 */
    uint32_t nonTextSeen; /* 20 once a field that is not text was described */
    uint32_t style;       /* display style 1, 2 or 3 */
} FieldInfoRecord;

#ifdef __cplusplus
static_assert(sizeof(FieldInfoRecord) == 68, "FieldInfoRecord is 68 bytes");
#else
_Static_assert(sizeof(FieldInfoRecord) == 68, "FieldInfoRecord is 68 bytes");
#endif

enum { QAFILTER_FIELD_TEXT = 12, QAFILTER_FIELD_OTHER = 11, QAFILTER_FIELD_NON_TEXT_SEEN = 20 };

/* The host's output routines, by slot.  Every one returns a 32-bit value;
 * only EmitBreak's answer is used (a non-zero answer ends FylStreamRead).
 * user1 and user2 are the values given to FylSetUser. */
typedef int32_t(QAFILTER_CALL* EmitBreakRoutine)(uint32_t code, uint32_t argument, uint32_t user1,
                                                 uint32_t user2);
typedef int32_t(QAFILTER_CALL* EmitValueRoutine)(const char* text, uint32_t user1, uint32_t user2);
typedef int32_t(QAFILTER_CALL* EmitTextRoutine)(const char* text, uint32_t length, uint32_t more,
                                                uint32_t user1, uint32_t user2);
typedef int32_t(QAFILTER_CALL* FieldListRoutine)(uint32_t user1, uint32_t user2);
typedef int32_t(QAFILTER_CALL* EmitFieldInfoRoutine)(const FieldInfoRecord* info, uint32_t user1,
                                                     uint32_t user2);
typedef int32_t(QAFILTER_CALL* DeclareSectionRoutine)(uint32_t kind, uint32_t argument2,
                                                      uint32_t argument3, uint32_t user1,
                                                      uint32_t user2);

/* The start of the FileInfoRecord that FylStreamOpen fills (21 bytes). */
enum { QAFILTER_FILE_INFO_SIZE = 21, QAFILTER_FILE_CLASS = 122, QAFILTER_FILE_VERSION = 0x10100 };

/* Items of FylGetInfo. */
enum {
    QAFILTER_INFO_SAVE_SIZE = 1,   /* u16: 16, the bytes of FylGetData's save */
    QAFILTER_INFO_VALUE_2 = 2,     /* u16: 2200 */
    QAFILTER_INFO_VALUE_3 = 3,     /* u16: 144 */
    QAFILTER_INFO_VALUE_4 = 4,     /* u16: 400 */
    QAFILTER_INFO_VALUE_5 = 5,     /* u16: 440 */
    QAFILTER_INFO_TYPE_COUNT = 6,  /* u16: number of file types */
    QAFILTER_INFO_TYPE_IDS = 7,    /* u16 per file type */
    QAFILTER_INFO_BUILD_DATE = 8,  /* 12 bytes: "Mmm dd yyyy" */
    QAFILTER_INFO_BUILD_TIME = 9,  /* 9 bytes: "hh:mm:ss" */
    QAFILTER_INFO_VALUE_10 = 10,   /* u16: 0 */
    QAFILTER_INFO_VALUE_11 = 11,   /* u16: 0 */
    QAFILTER_INFO_SIGNATURE = 12,  /* u32: the filter's signature */
    QAFILTER_INFO_VALUE_13 = 13    /* u32: 0 */
};
enum { QAFILTER_FILE_TYPE_ID = 1208, QAFILTER_SAVE_DATA_SIZE = 16 };

/* Entries of the routine table that FylGetRtns fills. */
enum {
    QAFILTER_RTN_STREAM_OPEN = 0,
    QAFILTER_RTN_STREAM_SECTION = 1,
    QAFILTER_RTN_STREAM_READ = 2,
    QAFILTER_RTN_STREAM_TELL = 3,
    QAFILTER_RTN_STREAM_SEEK = 4,
    QAFILTER_RTN_GET_INFO = 5,
    QAFILTER_RTN_GET_DATA = 6,
    QAFILTER_RTN_SET_DATA = 7,
    QAFILTER_RTN_LOCAL_UP = 8,
    QAFILTER_RTN_LOCAL_DOWN = 9,
    QAFILTER_RTN_ALLOC_PROC = 10,
    QAFILTER_RTN_FREE_PROC = 11,
    QAFILTER_RTN_SET_USER = 12,
    QAFILTER_RTN_SET_SO_RTN = 13,
    QAFILTER_RTN_EMPTY_14 = 14,
    QAFILTER_RTN_STREAM_READ_RECORD = 17,
    QAFILTER_RTN_EMPTY_18 = 18,
    QAFILTER_RTN_MIN_COUNT = 18,
    QAFILTER_RTN_FULL_COUNT = 22
};

/* Entry points. */
QAFILTER_API Proc* QAFILTER_CALL FylAllocProc(void);
QAFILTER_API void QAFILTER_CALL FylFreeProc(Proc* proc);
QAFILTER_API void QAFILTER_CALL FylLocalUp(HostFile* hostFile, InputBuffer** streamOut, Proc* proc);
QAFILTER_API void QAFILTER_CALL FylLocalDown(InputBuffer* stream, HostFile** hostFileOut);
QAFILTER_API void QAFILTER_CALL FylSetSoRtn(int16_t index, FylRoutine routine, Proc* proc);
QAFILTER_API void QAFILTER_CALL FylSetUser(uint32_t value1, uint32_t value2, Proc* proc);
QAFILTER_API void QAFILTER_CALL FylGetData(void* saveOut, Proc* proc);
QAFILTER_API void QAFILTER_CALL FylSetData(const void* saveIn, Proc* proc);
QAFILTER_API int16_t QAFILTER_CALL FylStreamTell(InputBuffer* stream, Proc* proc);
QAFILTER_API int16_t QAFILTER_CALL FylStreamSeek(InputBuffer* stream, Proc* proc);
QAFILTER_API int32_t QAFILTER_CALL FylGetInfo(void* infoOut, uint16_t item);
QAFILTER_API void QAFILTER_CALL FylGetRtns(FylRoutine* table, uint16_t count);
QAFILTER_API int16_t QAFILTER_CALL FylStreamOpen(InputBuffer* stream, uint32_t hostValue1,
                                                 uint32_t hostValue2, void* fileInfo, Proc* proc);
QAFILTER_API int16_t QAFILTER_CALL FylStreamSection(InputBuffer* stream, Proc* proc);
QAFILTER_API int16_t QAFILTER_CALL FylStreamRead(InputBuffer* stream, Proc* proc);
QAFILTER_API int32_t QAFILTER_CALL FylStreamReadRecord(InputBuffer* stream, uint32_t position,
                                                       Proc* proc);

/* The empty routine, under its four names: it does nothing. */
QAFILTER_API void QAFILTER_CALL FylDoSpecial(void);
QAFILTER_API void QAFILTER_CALL FylGetSectionData(void);
QAFILTER_API void QAFILTER_CALL FylSetSectionData(void);
QAFILTER_API void QAFILTER_CALL FylStreamClose(void);

/* Entry-point types, for hosts that resolve the library at run time. */
typedef Proc*(QAFILTER_CALL* FylAllocProcRoutine)(void);
typedef void(QAFILTER_CALL* FylFreeProcRoutine)(Proc*);
typedef void(QAFILTER_CALL* FylLocalUpRoutine)(HostFile*, InputBuffer**, Proc*);
typedef void(QAFILTER_CALL* FylLocalDownRoutine)(InputBuffer*, HostFile**);
typedef void(QAFILTER_CALL* FylSetSoRtnRoutine)(int16_t, FylRoutine, Proc*);
typedef void(QAFILTER_CALL* FylSetUserRoutine)(uint32_t, uint32_t, Proc*);
typedef void(QAFILTER_CALL* FylGetDataRoutine)(void*, Proc*);
typedef void(QAFILTER_CALL* FylSetDataRoutine)(const void*, Proc*);
typedef int16_t(QAFILTER_CALL* FylStreamTellRoutine)(InputBuffer*, Proc*);
typedef int16_t(QAFILTER_CALL* FylStreamSeekRoutine)(InputBuffer*, Proc*);
typedef int32_t(QAFILTER_CALL* FylGetInfoRoutine)(void*, uint16_t);
typedef void(QAFILTER_CALL* FylGetRtnsRoutine)(FylRoutine*, uint16_t);
typedef int16_t(QAFILTER_CALL* FylStreamOpenRoutine)(InputBuffer*, uint32_t, uint32_t, void*, Proc*);
typedef int16_t(QAFILTER_CALL* FylStreamSectionRoutine)(InputBuffer*, Proc*);
typedef int16_t(QAFILTER_CALL* FylStreamReadRoutine)(InputBuffer*, Proc*);
typedef int32_t(QAFILTER_CALL* FylStreamReadRecordRoutine)(InputBuffer*, uint32_t, Proc*);

#ifdef __cplusplus
}
#endif

#endif /* QAFILTER_H */
