/* viewer.c -- the reader as the browser's worker drives it
 *
 * The worker holds one database.  The file stays in the page's File object:
 * the reader's read routine calls, synchronously, into the worker's
 * JavaScript, which copies the asked-for bytes out of the File (worker.js,
 * readAt); seeking only moves the offset kept here.  The first pass counts the records and keeps a saved
 * reading position before every kBlock-th record, so that any record is
 * reached by one seek and fewer than kBlock reads.
 */
#include <emscripten.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qareader.h"
#include "qawriter.h"

/* Records between two kept positions; the page fetches rows in blocks of
 * this size. */
enum { kBlock = 256 };

/* Copies up to `size` bytes at `offset` of the file into `buffer` and
 * returns the count (0 at the end), or -1 when the file could not be read. */
EM_JS(int, viewer_read_at, (void* buffer, size_t size, double offset), {
    return Module.readAt(buffer, size, offset);
});

static qareader_database* database;
static qareader_error open_error;
static uint64_t file_offset;

static qareader_position* kept;   /* kept[b]: before record b * kBlock */
static size_t kept_count;
static size_t kept_capacity;
static qareader_position scan_position;  /* where the first pass goes on */
static int scan_done;
static uint64_t scanned;

/* A buffer that grows as bytes are put into it. */
struct bytes {
    unsigned char* data;
    size_t size;
    size_t capacity;
};

/* Makes room in `b` for `more` bytes after its size, doubling from `first`;
 * 0 without memory (or when the size would not fit in a size_t). */
static int bytes_reserve(struct bytes* b, size_t more, size_t first) {
    if (more <= b->capacity - b->size) return 1;
    if (more > SIZE_MAX / 2 - b->size) return 0;
    size_t capacity = b->capacity == 0 ? first : b->capacity;
    while (capacity < b->size + more) capacity *= 2;
    unsigned char* grown = realloc(b->data, capacity);
    if (grown == NULL) return 0;
    b->data = grown;
    b->capacity = capacity;
    return 1;
}

/* The record viewer_next_packed read, packed for the page. */
static struct bytes packed;

/* The read-ahead of each task that reads straight through the file (the
 * first pass, an export), kept in this memory and filled by the worker
 * between slices: the reads it holds are copied here without a call out to
 * JavaScript, and so without a JavaScript buffer for each. */
enum { kAheads = 2 };
static struct {
    unsigned char* bytes;
    size_t capacity;
    uint64_t start;   /* the file offset of bytes[0] */
    size_t length;    /* bytes held */
} aheads[kAheads];
static int active_ahead = -1;

static int read_file(void* context, void* buffer, size_t size, size_t* count) {
    (void)context;
    unsigned char* to = buffer;
    size_t done = 0;
    while (done < size) {
        if (active_ahead >= 0) {
            const uint64_t start = aheads[active_ahead].start;
            const size_t length = aheads[active_ahead].length;
            if (file_offset >= start && file_offset < start + length) {
                size_t from = (size_t)(file_offset - start);
                size_t n = size - done < length - from ? size - done : length - from;
                memcpy(to + done, aheads[active_ahead].bytes + from, n);
                done += n;
                file_offset += n;
                continue;
            }
        }
        int got = viewer_read_at(to + done, size - done, (double)file_offset);
        if (got < 0) return -1;
        if (got == 0) break;
        done += (size_t)got;
        file_offset += (uint64_t)got;
    }
    *count = done;
    return 0;
}

/* Gives read-ahead `slot` room for `capacity` bytes, holding nothing;
 * returns where the worker writes them, or NULL without memory. */
EMSCRIPTEN_KEEPALIVE unsigned char* viewer_ahead_reserve(int slot, int capacity) {
    if (slot < 0 || slot >= kAheads || capacity <= 0) return NULL;
    if (aheads[slot].capacity < (size_t)capacity) {
        free(aheads[slot].bytes);
        aheads[slot].bytes = malloc((size_t)capacity);
        aheads[slot].capacity = aheads[slot].bytes == NULL ? 0 : (size_t)capacity;
    }
    aheads[slot].length = 0;
    return aheads[slot].bytes;
}

/* Read-ahead `slot` now holds `length` bytes of the file from `start`. */
EMSCRIPTEN_KEEPALIVE void viewer_ahead_set(int slot, double start, int length) {
    if (slot < 0 || slot >= kAheads) return;
    aheads[slot].start = start > 0 ? (uint64_t)start : 0; /* NaN too: no conversion out of range */
    aheads[slot].length = length < 0 || (size_t)length > aheads[slot].capacity ? 0 : (size_t)length;
}

/* The read-ahead the reader's reads use from now on; -1 for none. */
EMSCRIPTEN_KEEPALIVE void viewer_ahead_select(int slot) {
    active_ahead = slot >= 0 && slot < kAheads ? slot : -1;
}

EMSCRIPTEN_KEEPALIVE void viewer_ahead_release(int slot) {
    if (slot < 0 || slot >= kAheads) return;
    if (active_ahead == slot) active_ahead = -1;
    free(aheads[slot].bytes);
    aheads[slot].bytes = NULL;
    aheads[slot].capacity = aheads[slot].length = 0;
}

/* Where the reader's next read starts. */
EMSCRIPTEN_KEEPALIVE double viewer_file_offset(void) { return (double)file_offset; }

static int seek_file(void* context, uint64_t offset) {
    (void)context;
    file_offset = offset;
    return 0;
}

static void export_end(void);

static void forget(void) {
    export_end();
    if (database != NULL) qareader_close(database);
    database = NULL;
    free(kept);
    kept = NULL;
    kept_count = kept_capacity = 0;
    scan_done = 0;
    scanned = 0;
}

/* Opens the page's file of `size` bytes with the code page `encoding`;
 * returns a qareader_status.  On failure viewer_open_message tells why. */
EMSCRIPTEN_KEEPALIVE int viewer_open(double size, const char* encoding) {
    static qareader_io io;
    forget();
    io.context = NULL;
    io.read = read_file;
    io.seek = seek_file;
    io.size_bytes = (uint64_t)size;
    file_offset = 0;
    qareader_options options;
    qareader_options_init(&options);
    options.encoding = encoding;
    memset(&open_error, 0, sizeof open_error);
    int status = qareader_open_io(&io, &options, &database, &open_error);
    if (status != QAREADER_OK) return status;
    qareader_tell(database, &scan_position);
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* viewer_open_message(void) { return open_error.message; }
EMSCRIPTEN_KEEPALIVE qareader_database* viewer_database(void) { return database; }
EMSCRIPTEN_KEEPALIVE void viewer_close(void) { forget(); }
EMSCRIPTEN_KEEPALIVE int viewer_block_size(void) { return kBlock; }

/* Goes on with the first pass for at most `budget` records; returns
 * QAREADER_OK while records remain, QAREADER_END when all are counted, or a
 * failure.  The reading position is the pass's own: other reads in between
 * do not disturb it. */
EMSCRIPTEN_KEEPALIVE int viewer_scan(int budget) {
    if (database == NULL) return QAREADER_ERROR_ARGUMENT;
    if (scan_done) return QAREADER_END;
    int status = qareader_seek(database, &scan_position);
    if (status != QAREADER_OK) return status;
    for (int i = 0; i < budget; ++i) {
        if (scanned % kBlock == 0 && kept_count == scanned / kBlock) {
            if (kept_count == kept_capacity) {
                size_t capacity = kept_capacity == 0 ? 1024 : kept_capacity * 2;
                qareader_position* grown = realloc(kept, capacity * sizeof *kept);
                if (grown == NULL) return QAREADER_ERROR_NO_MEMORY;
                kept = grown;
                kept_capacity = capacity;
            }
            qareader_tell(database, &kept[kept_count++]);
        }
        status = qareader_next(database);
        if (status == QAREADER_END) {
            scan_done = 1;
            break;
        }
        if (status != QAREADER_OK) return status;
        ++scanned;
    }
    qareader_tell(database, &scan_position);
    return scan_done ? QAREADER_END : QAREADER_OK;
}

/* Records the first pass has counted so far. */
EMSCRIPTEN_KEEPALIVE double viewer_scanned(void) { return (double)scanned; }

/* Puts the reading position before record `record` (from 0), whose kept
 * position the first pass must have reached: one seek to it, then the
 * records between read past (fewer than kBlock).  Returns a qareader_status;
 * QAREADER_END when the file ends before the record. */
EMSCRIPTEN_KEEPALIVE int viewer_seek_record(double record) {
    /* Checked as a double first: a negative or NaN one has no integer. */
    if (database == NULL || !(record >= 0) || record >= (double)kept_count * kBlock) {
        return QAREADER_ERROR_ARGUMENT;
    }
    uint64_t index = (uint64_t)record;
    int status = qareader_seek(database, &kept[index / kBlock]);
    for (uint64_t skip = index % kBlock; status == QAREADER_OK && skip > 0; --skip) {
        status = qareader_next(database);
    }
    return status;
}

static int reserve(size_t more) { return bytes_reserve(&packed, more, 4096); }

static int put_text(const char* text, size_t length) {
    if (text == NULL) length = 0;
    if (!reserve(4 + length)) return 0;
    uint32_t size = (uint32_t)length;
    memcpy(packed.data + packed.size, &size, 4);
    if (length > 0) memcpy(packed.data + packed.size + 4, text, length);
    packed.size += 4 + length;
    return 1;
}

/* Room for the values of one record, taken in one call. */
static struct bytes record_parts;

/* The values of the record just read, one per field; null without memory. */
static const qareader_value_parts* record_values(int fields) {
    size_t size = (size_t)fields * sizeof(qareader_value_parts);
    record_parts.size = 0;
    if (!bytes_reserve(&record_parts, size, 64 * sizeof(qareader_value_parts))) return NULL;
    qareader_value_parts* values = (qareader_value_parts*)(void*)record_parts.data;
    if (qareader_record_values(database, values, fields) != fields) return NULL;
    return values;
}

/* Reads the next record and packs each of its values for the page: its
 * qareader_type and reason (for a value kept as text) as two bytes, then the
 * display text and the typed text (none for no value or a value kept as
 * text), each as a 32-bit length and the UTF-8 bytes.  Returns the
 * qareader_next status; the packed bytes are at viewer_packed,
 * viewer_packed_size long, until the next call. */
EMSCRIPTEN_KEEPALIVE int viewer_next_packed(void) {
    if (database == NULL) return QAREADER_ERROR_ARGUMENT;
    int status = qareader_next(database);
    packed.size = 0;
    if (status != QAREADER_OK) return status;
    int fields = qareader_field_count(database);
    const qareader_value_parts* values = record_values(fields);
    if (values == NULL && fields > 0) return QAREADER_ERROR_NO_MEMORY;
    for (int i = 0; i < fields; ++i) {
        /* A reason only for a value kept as text, which has no typed text. */
        const qareader_value_parts* value = &values[i];
        if (!reserve(2)) return QAREADER_ERROR_NO_MEMORY;
        packed.data[packed.size++] = (unsigned char)value->type;
        packed.data[packed.size++] = (unsigned char)value->reason;
        if (!put_text(value->display, value->display_length) ||
            !put_text(value->typed, value->typed_length)) {
            return QAREADER_ERROR_NO_MEMORY;
        }
    }
    return status;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* viewer_packed(void) { return packed.data; }
EMSCRIPTEN_KEEPALIVE int viewer_packed_size(void) { return (int)packed.size; }

/* Reading positions that the worker's longer tasks (an export) keep while
 * they let other requests in. */
enum { kSlots = 2 };
static qareader_position slots[kSlots];

EMSCRIPTEN_KEEPALIVE int viewer_tell(int slot) {
    if (database == NULL || slot < 0 || slot >= kSlots) return QAREADER_ERROR_ARGUMENT;
    return qareader_tell(database, &slots[slot]);
}

EMSCRIPTEN_KEEPALIVE int viewer_seek(int slot) {
    if (database == NULL || slot < 0 || slot >= kSlots) return QAREADER_ERROR_ARGUMENT;
    return qareader_seek(database, &slots[slot]);
}

/* ---- Export ---------------------------------------------------------------
 * CSV and JSON lines, written by the library's writers as qadump writes
 * them, into a buffer that the worker empties between calls. */

enum { kCsv = 0, kJsonLines = 1 };

static struct bytes out;
static qawriter_writer* exporter;
static uint64_t exported;

static int out_write(void* context, const void* data, size_t size) {
    (void)context;
    if (!bytes_reserve(&out, size, (size_t)1 << 16)) return ENOMEM;
    memcpy(out.data + out.size, data, size);
    out.size += size;
    return 0;
}

static void export_end(void) {
    qawriter_free(exporter);
    exporter = NULL;
}

/* The status of a failed writer call, for the worker: the writer's message
 * is at viewer_export_message. */
static int export_failed(void) {
    return qawriter_error_status(exporter) == QAWRITER_ERROR_NO_MEMORY ||
                   qawriter_system_error(exporter) == ENOMEM
               ? QAREADER_ERROR_NO_MEMORY
               : QAREADER_ERROR_ARGUMENT;
}

/* Starts an export of every field in `format` (kCsv or kJsonLines), of the
 * display texts or, when `typed`, the typed values: the CSV header of the
 * column names goes to viewer_out.  Returns a qareader_status. */
EMSCRIPTEN_KEEPALIVE int viewer_export_begin(int format, int typed) {
    export_end();
    out.size = 0;
    exported = 0;
    if (database == NULL || (format != kCsv && format != kJsonLines)) {
        return QAREADER_ERROR_ARGUMENT;
    }
    qawriter_options options;
    qawriter_options_init(&options);
    options.format = format == kCsv ? QAWRITER_FORMAT_CSV : QAWRITER_FORMAT_JSON_LINES;
    options.values = typed ? QAWRITER_VALUES_TYPED : QAWRITER_VALUES_DISPLAY;
    int status = qawriter_new(&options, database, NULL, 0, &exporter);
    if (status != QAWRITER_OK) {
        return status == QAWRITER_ERROR_NO_MEMORY ? QAREADER_ERROR_NO_MEMORY
                                                  : QAREADER_ERROR_ARGUMENT;
    }
    static const qawriter_sink sink = {NULL, out_write};
    if (qawriter_open_sink(exporter, &sink) != QAWRITER_OK ||
        qawriter_flush(exporter) != QAWRITER_OK) {
        return export_failed();
    }
    return QAREADER_OK;
}

/* The text an export gathers before the worker takes it: a call ends once
 * it holds this much, however long the records are. */
enum { kExportBytes = 1 << 20 };

/* Reads and writes up to `budget` records, ending once viewer_out holds
 * kExportBytes; returns the qareader_next status of the last (QAREADER_OK
 * while records remain, QAREADER_END once the export is complete), or the
 * writer's failure.  The text gathers at viewer_out until
 * viewer_out_clear. */
EMSCRIPTEN_KEEPALIVE int viewer_export_next(int budget) {
    if (database == NULL || exporter == NULL) return QAREADER_ERROR_ARGUMENT;
    int status = QAREADER_OK;
    for (int i = 0; i < budget && out.size < kExportBytes; ++i) {
        status = qareader_next(database);
        if (status != QAREADER_OK) break;
        if (qawriter_write_current(exporter, database) != QAWRITER_OK) return export_failed();
        ++exported;
    }
    if (status == QAREADER_END) {
        if (qawriter_finish(exporter) != QAWRITER_OK) return export_failed();
    } else if (qawriter_flush(exporter) != QAWRITER_OK) {
        return export_failed();
    }
    return status;
}

/* Why the export's writer failed; "" when it has not. */
EMSCRIPTEN_KEEPALIVE const char* viewer_export_message(void) {
    return exporter == NULL ? "" : qawriter_error_message(exporter);
}

EMSCRIPTEN_KEEPALIVE const unsigned char* viewer_out(void) { return out.data; }
EMSCRIPTEN_KEEPALIVE int viewer_out_size(void) { return (int)out.size; }
EMSCRIPTEN_KEEPALIVE void viewer_out_clear(void) { out.size = 0; }
/* Records written since viewer_export_begin. */
EMSCRIPTEN_KEEPALIVE double viewer_exported(void) { return (double)exported; }
