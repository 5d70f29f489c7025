/* qawriter.h -- the writers of Q&A Database records
 *
 * A writer writes one output in one format: an aligned table for a terminal,
 * CSV, TSV, JSON lines, a JSON document, an SQLite database or a spreadsheet
 * workbook.  It takes its columns when it is made and then the records, each
 * as the values the reader gives (qareader_record_values): the record just
 * read, one at a time (qawriter_write_values, qawriter_write_current), or a
 * whole database in one call (qawriter_write_database).  Values are written as
 * the database shows them or, with QAWRITER_VALUES_TYPED, as what they hold.
 *
 * A failure is a status and a message kept on the writer, never printed.
 * What a format could not hold as given (a date before a spreadsheet's
 * calendar, a number longer than SQLite keeps exactly), the values kept as
 * text and the damage the reader met are counted and said as warnings, as
 * data.
 *
 * An output named by a path is written to a temporary file beside it that
 * qawriter_finish renames into place, so that no failure, interrupt or kill
 * leaves a partial file under the target's name.
 *
 * A writer serves one thread at a time; writers share nothing but the
 * process's list of temporary files.  Texts returned by a writer stay valid
 * until the next call on it.
 *
 * Versioning: QAWRITER_VERSION_MAJOR changes when the interface changes
 * incompatibly (and with it the shared library's version).
 */
#ifndef QAWRITER_H
#define QAWRITER_H

#include <stddef.h>
#include <stdint.h>

#include "qareader.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QAWRITER_BUILDING)
#define QAWRITER_API __attribute__((visibility("default")))
#else
#define QAWRITER_API
#endif

#define QAWRITER_VERSION_MAJOR 1
#define QAWRITER_VERSION_MINOR 2
#define QAWRITER_VERSION_PATCH 0

/* "1.0.0" and 10000 (major * 10000 + minor * 100 + patch) of the loaded library. */
QAWRITER_API const char* qawriter_version(void);
QAWRITER_API int qawriter_version_number(void);

/* ---- Status codes ------------------------------------------------------ */

typedef enum qawriter_status {
    QAWRITER_OK = 0,
    QAWRITER_ERROR_ARGUMENT = -1,     /* a null pointer, an unknown format, a bad option or
                                         column, a call out of order */
    QAWRITER_ERROR_NO_MEMORY = -2,
    QAWRITER_ERROR_WRITE = -3,        /* the output could not be written (a full disk, an
                                         error of SQLite or of the workbook's library) */
    QAWRITER_ERROR_EXISTS = -4,       /* the output exists and replacing it was not asked for */
    QAWRITER_ERROR_REFUSED = -5,      /* an output that is never written: the database being
                                         read, a directory, a link to nothing, a stream for a
                                         format that needs a file, anything new under /dev,
                                         anything under /proc but the process's descriptors */
    QAWRITER_ERROR_NO_COLUMNS = -6,   /* SQLite: a table needs a column */
    QAWRITER_ERROR_TOO_MANY_COLUMNS = -7,  /* SQLite: more columns than a table holds */
    QAWRITER_ERROR_UNAVAILABLE = -8,  /* the library was built without the format */
    QAWRITER_ERROR_BROKEN_PIPE = -9,  /* the reader of the output went away (EPIPE) */
    QAWRITER_ERROR_STOPPED = -10,     /* the options' stop routine asked to stop */
    QAWRITER_ERROR_READ = -11,        /* qawriter_write_database: reading the database failed
                                         (its status: qawriter_read_status; the message: the
                                         reader's, or for damage met while strict the damage) */
    QAWRITER_ERROR_SERVER = -12       /* (since 1.2) a database server refused or failed: the
                                         message quotes it, with the record and field it names;
                                         nothing the writer did there is left */
} qawriter_status;

/* A fixed English text for a status ("the output exists", ...). */
QAWRITER_API const char* qawriter_status_text(int status);

/* ---- Formats ----------------------------------------------------------- */

typedef enum qawriter_format {
    QAWRITER_FORMAT_TABLE = 1,       /* aligned columns for a terminal */
    QAWRITER_FORMAT_CSV = 2,         /* RFC 4180 */
    QAWRITER_FORMAT_TSV = 3,         /* tab-separated, with backslash escapes */
    QAWRITER_FORMAT_JSON_LINES = 4,  /* one object per record */
    QAWRITER_FORMAT_JSON = 5,        /* the settings, the fields and the records */
    QAWRITER_FORMAT_SQLITE = 6,      /* a table of the records and one of their fields */
    QAWRITER_FORMAT_XLSX = 7,        /* a workbook of typed cells */
    QAWRITER_FORMAT_HOST = 8,        /* the host's own: the writer writes no record; the host
                                        writes its bytes with qawriter_write_bytes (to the
                                        output opened as for a text format, or none), and the
                                        writer counts records and values kept as text as for
                                        any format */
    QAWRITER_FORMAT_SQL = 9,         /* (since 1.2) SQL statements: CREATE TABLE and INSERTs of
                                        many rows in one transaction, for the options'
                                        dialect; a stream */
    QAWRITER_FORMAT_POSTGRESQL = 10  /* (since 1.2) a table and its field table on a
                                        PostgreSQL server, loaded in one transaction with
                                        COPY (qawriter_open_server); needs a build with
                                        libpq */
} qawriter_format;

/* "table", "csv", "tsv", "jsonl", "json", "sqlite", "xlsx", "host", "sql",
 * "postgresql"; "" for others. */
QAWRITER_API const char* qawriter_format_name(int format);
/* 1 when this library writes the format (workbooks need a build with libxlsxwriter). */
QAWRITER_API int qawriter_format_available(int format);
/* 1 for the formats written by seeking (SQLite, workbooks): their output must be
 * a path to a regular file, never a descriptor, a device, a FIFO or a sink. */
QAWRITER_API int qawriter_format_needs_file(int format);

/* ---- Options ----------------------------------------------------------- */

typedef enum qawriter_values {
    QAWRITER_VALUES_DISPLAY = 0,  /* the display texts, as the database shows its values */
    QAWRITER_VALUES_TYPED = 1     /* numbers as exact decimals (JSON numbers, SQLite numbers),
                                     dates and times in ISO 8601; a value kept as text is its
                                     display text */
} qawriter_values;

/* Options of a writer; start from qawriter_options_init, so that options
 * added later keep their defaults (a struct_size below this version's size
 * is refused as an argument error). */
typedef struct qawriter_options {
    uint32_t struct_size;  /* sizeof(qawriter_options) */
    int format;            /* a qawriter_format; QAWRITER_FORMAT_CSV by default */
    int values;            /* a qawriter_values; QAWRITER_VALUES_DISPLAY by default */
    /* CSV and TSV */
    int header;            /* non-zero (the default): a first row of column names */
    int delimiter;         /* a byte; 0 (the default): the format's own, ',' or a tab */
    int crlf;              /* non-zero: lines end with CR LF */
    int formula_guard;     /* non-zero: a ' before each text, and column name, that a
                              spreadsheet would run as a formula (it begins with =, +, -, @,
                              a tab or a CR, after any NULs and blanks); values of numbers,
                              money, dates and times are left as they are */
    /* The table */
    size_t table_width;    /* the width to fit, in terminal columns; 0: no limit */
    /* SQLite and workbooks */
    const char* table_name;  /* SQLite: the table to create (its field table is
                                "<table>_fields"); a workbook: the sheets' name; null:
                                "Records" */
    const char* title;     /* a workbook's title property (the database's file name); null:
                              none */
    /* An output named by a path (qawriter_open_path) */
    int replace;           /* non-zero: an existing file may be replaced */
    const char* input_path;  /* the database being read, which is never written over under
                                any name (itself, a link to it, a descriptor on it); null:
                                none */
    int input_fd;          /* or the database being read as a descriptor (standard input);
                              -1 (the default): none */
    int durable;           /* non-zero: the file and its rename reach the disk before
                              qawriter_finish returns */
    int keep_abandoned;    /* non-zero: the temporary files that ended processes left beside
                              the target are not looked for (by default they are removed, once
                              per directory and process) */
    /* Stopping: asked between records; also, with errno EINTR, while a FIFO
     * waits for its reader and before each write to a stream (also after a
     * signal cut one short), any of which may wait long for a reader: a host
     * that answers only from time to time should answer these at once.  A
     * non-zero answer stops with QAWRITER_ERROR_STOPPED.  Null: never. */
    int (*stop)(void* context);
    void* stop_context;
    /* (since 1.2) SQL statements and PostgreSQL.  A host built with an older
     * header passes a smaller struct_size: these then keep their defaults. */
    int dialect;               /* SQL: a qawriter_dialect; QAWRITER_DIALECT_POSTGRESQL by
                                  default */
    const char* conninfo;      /* PostgreSQL: the connection as libpq takes it (a
                                  postgresql:// URI or "key=value ..."); null or "": libpq's
                                  environment alone (PGHOST, PGDATABASE, ...) */
    const char* schema_name;   /* PostgreSQL: the schema of the tables; null or "": the first
                                  of the search_path */
    int if_exists;             /* PostgreSQL: a qawriter_if_exists; QAWRITER_IF_EXISTS_FAIL by
                                  default */
    const char* load_mark;     /* PostgreSQL: the comment of a table it creates; null: none */
} qawriter_options;

/* The SQL that QAWRITER_FORMAT_SQL writes: its quoting, literals and types. */
typedef enum qawriter_dialect {
    QAWRITER_DIALECT_POSTGRESQL = 0,
    QAWRITER_DIALECT_SQLITE = 1,  /* the types and values of QAWRITER_FORMAT_SQLITE */
    QAWRITER_DIALECT_MYSQL = 2
} qawriter_dialect;

/* What QAWRITER_FORMAT_POSTGRESQL does with a table (or its field table) of
 * the name it is to create. */
typedef enum qawriter_if_exists {
    QAWRITER_IF_EXISTS_FAIL = 0,     /* fails, leaving it as it is */
    QAWRITER_IF_EXISTS_REPLACE = 1,  /* drops both, in the same transaction */
    QAWRITER_IF_EXISTS_APPEND = 2    /* adds the records to a table of the same columns, which
                                        must hold the values as they are */
} qawriter_if_exists;

QAWRITER_API void qawriter_options_init(qawriter_options* options);

/* (since 1.2) Whether a writer with `options` declares its columns from a
 * first reading of the records (qawriter_plan_record): SQL statements of
 * the PostgreSQL and MySQL dialects and PostgreSQL, under typed values. */
QAWRITER_API int qawriter_options_need_plan(const qawriter_options* options);

/* Whether a database read for a writer with `options` needs typed values
 * (qareader_options.display_only left 0): typed values, a workbook (whose
 * cells are typed whatever `values` says) and the formula guard (which must
 * know the values kept as text) do. */
QAWRITER_API int qawriter_options_need_typed(const qawriter_options* options);

/* ---- Columns ----------------------------------------------------------- */

/* One column of the output: a field under a name. */
typedef struct qawriter_column {
    const char* name;         /* UTF-8, as the output names the column */
    const char* stored_name;  /* UTF-8, the field's name as stored (null: `name`) */
    int field;                /* the index of its value in a record's values, from 0 */
    int kind;                 /* a qareader_kind */
    int decimals;             /* as qareader_field_decimals */
    int grouping;             /* as qareader_field_grouping */
    int style;                /* as qareader_field_style */
} qawriter_column;

/* Field `field` of `database` as a column under its unique column name.  The
 * texts are the database's, valid while it is open.  QAWRITER_OK, or
 * QAWRITER_ERROR_ARGUMENT for a bad index. */
QAWRITER_API int qawriter_column_of(const qareader_database* database, int field,
                                    qawriter_column* column);

/* ---- Writers ----------------------------------------------------------- */

typedef struct qawriter_writer qawriter_writer;

/* Makes a writer in *writer.  `database` (may be null) gives the display
 * settings that the JSON document, the SQLite field table and a workbook's
 * number formats keep; `columns` (`count` of them, copied) are the columns,
 * or, when null, every field of `database` in order (none without one).  Returns QAWRITER_OK, or
 * QAWRITER_ERROR_ARGUMENT, QAWRITER_ERROR_NO_MEMORY or
 * QAWRITER_ERROR_UNAVAILABLE with *writer null. */
QAWRITER_API int qawriter_new(const qawriter_options* options, const qareader_database* database,
                              const qawriter_column* columns, int count,
                              qawriter_writer** writer);
/* Frees the writer; an output not finished is removed (a temporary file) or
 * left as far as it was written (a descriptor or sink). */
QAWRITER_API void qawriter_free(qawriter_writer* writer);

/* The host's routine that takes the bytes of a stream: all `size` of them.
 * It returns 0, or an errno value (EPIPE when its reader went away; EINTR
 * ends the output as stopped, QAWRITER_ERROR_STOPPED). */
typedef struct qawriter_sink {
    void* context;
    int (*write)(void* context, const void* data, size_t size);
} qawriter_sink;

/* Opens the output, once per writer, and writes what comes before the
 * records (a header row, the field list, an SQLite table).
 *
 * qawriter_open_path: `path`'s symbolic links are followed one at a time.
 * A regular file, or a new one, is written to a temporary file beside it,
 * ".NAME.PROGRAM-PID-TOKEN.partial" (qawriter_set_program), renamed onto it
 * by qawriter_finish (a link to a file stays a link); one of the process's
 * descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written where it
 * stands; a character device or a FIFO is opened and written.
 * QAWRITER_ERROR_EXISTS for an existing file (or a block device) without
 * `replace`; QAWRITER_ERROR_REFUSED as that status says.
 *
 * qawriter_open_fd: a descriptor, written from where it stands and never
 * closed; refused when it is open on the options' input_path.
 * qawriter_open_sink: the host's routine.  Neither for a format that needs a
 * file. */
QAWRITER_API int qawriter_open_path(qawriter_writer* writer, const char* path);
QAWRITER_API int qawriter_open_fd(qawriter_writer* writer, int fd);
QAWRITER_API int qawriter_open_sink(qawriter_writer* writer, const qawriter_sink* sink);

/* Writes one record: values[k] is value k as qareader_record_values gives it
 * (a column's value is values[column.field]; null when that is `count` or
 * more).  `record` is the record's number, as warnings name it
 * (qareader_record_index for a record just read).  The texts need live only
 * until the call returns.  A QAWRITER_FORMAT_HOST writer needs no output
 * opened for it. */
QAWRITER_API int qawriter_write_values(qawriter_writer* writer,
                                       const qareader_value_parts* values, int count,
                                       uint64_t record);
/* (since 1.1) As qawriter_write_values, with each value's data: data[k] as
 * qareader_record_data gives value k, its elements `data_size` bytes apart
 * (sizeof(qareader_data) as the caller's header declares it).  The SQLite
 * writer under typed values and the workbook writer take numbers, dates and
 * times from it; the others need none.  Null data: they are taken from the
 * typed texts, as qawriter_write_values does. */
QAWRITER_API int qawriter_write_record(qawriter_writer* writer,
                                       const qareader_value_parts* values,
                                       const qareader_data* data, size_t data_size, int count,
                                       uint64_t record);
/* The record `database` has just read, with its data. */
QAWRITER_API int qawriter_write_current(qawriter_writer* writer,
                                        const qareader_database* database);

/* No limit: every record. */
#define QAWRITER_ALL_RECORDS UINT64_MAX

/* Reads the records that follow in `database` (from its start after
 * qareader_rewind) and writes them: the first `offset` are passed over, the
 * next `limit` written; the stop routine is asked before each.  Ends at the
 * last record, at the limit or at a failure; in each case the damage the
 * reader met is added to the warnings (before the others).  Returns
 * QAWRITER_OK, QAWRITER_ERROR_READ with the reader's message, or the
 * writer's failure. */
QAWRITER_API int qawriter_write_database(qawriter_writer* writer, qareader_database* database,
                                         uint64_t offset, uint64_t limit);

/* (since 1.2) The first reading, for a writer that declares its columns from
 * the values (qawriter_options_need_plan): each record that will be written,
 * as qawriter_write_record takes it (the data, or null to take it from the
 * typed texts), before the first record is written and, for PostgreSQL,
 * before qawriter_open_server.  For other writers it does nothing. */
QAWRITER_API int qawriter_plan_record(qawriter_writer* writer, const qareader_value_parts* values,
                                      const qareader_data* data, size_t data_size, int count);
/* The same for the records qawriter_write_database(writer, database, offset,
 * limit) would write; `database` is then rewound (qareader_rewind).  Returns
 * QAWRITER_OK, QAWRITER_ERROR_READ with the reader's message, or
 * QAWRITER_ERROR_STOPPED. */
QAWRITER_API int qawriter_plan_database(qawriter_writer* writer, qareader_database* database,
                                        uint64_t offset, uint64_t limit);

/* (since 1.2) QAWRITER_FORMAT_POSTGRESQL's output: connects with the
 * options' conninfo, finds the schema, and within one transaction takes the
 * table's advisory lock, creates the table and its field table "<table>_fields"
 * (or drops or appends, as if_exists says) and starts the copy of the
 * records.  qawriter_finish commits; a failure anywhere, or freeing the
 * writer before, leaves the server as it was.  QAWRITER_ERROR_SERVER with
 * the server's words (a table that exists: also under if_exists fail). */
QAWRITER_API int qawriter_open_server(qawriter_writer* writer);
/* The bytes sent to the server so far (0 for other formats).  A server that
 * refuses a record is heard between batches of records: the copy then stops,
 * long before the last record is sent. */
QAWRITER_API uint64_t qawriter_bytes_sent(const qawriter_writer* writer);

/* QAWRITER_FORMAT_HOST: appends bytes to the output (buffered). */
QAWRITER_API int qawriter_write_bytes(qawriter_writer* writer, const void* data, size_t size);
/* Writes out what a stream's buffer holds. */
QAWRITER_API int qawriter_flush(qawriter_writer* writer);

/* Writes what comes after the records and completes the output: a temporary
 * file is renamed into place.  QAWRITER_OK means the output is complete. */
QAWRITER_API int qawriter_finish(qawriter_writer* writer);

/* The message of the writer's failure ("" when none): one line without the
 * output's name, e.g. "write error: no space left on device". */
QAWRITER_API const char* qawriter_error_message(const qawriter_writer* writer);
/* The status of the writer's failure (QAWRITER_OK when none), and the
 * system's error number behind it (else 0). */
QAWRITER_API int qawriter_error_status(const qawriter_writer* writer);
QAWRITER_API int qawriter_system_error(const qawriter_writer* writer);

/* Records written so far. */
QAWRITER_API uint64_t qawriter_records_written(const qawriter_writer* writer);

/* ---- The reader's failure (since 1.2) --------------------------------- */

/* What qawriter_write_database met reading the database, for a host that
 * words a read failure otherwise than its own (an exception of another
 * class, another exit status): after QAWRITER_ERROR_READ, the status that
 * qareader_next gave (QAREADER_ERROR_IO for a file that could not be read,
 * QAREADER_ERROR_DAMAGED for damage met while strict, a changed file among
 * it, QAREADER_ERROR_NO_MEMORY, ...), whose words are qawriter_error_message;
 * QAREADER_OK when reading has not failed, whatever the writer's own failure.
 * A host that reads the records itself (qawriter_write_current) has
 * qareader_next's status already.  QAREADER_ERROR_ARGUMENT for a null writer. */
QAWRITER_API int qawriter_read_status(const qawriter_writer* writer);

/* A count as the warnings word it, for a host's messages in the same words:
 * "1 record", "12,345 records" (`singular` for 1, else `plural`), or the
 * number alone, "12,345", when `plural` is null.  See "Texts" below for
 * `buffer`. */
QAWRITER_API size_t qawriter_count_text(uint64_t count, const char* singular,
                                        const char* plural, char* buffer, size_t size);

/* ---- Warnings ---------------------------------------------------------- */

typedef enum qawriter_warning_kind {
    QAWRITER_WARNING_DAMAGE = 1,           /* damage the reader met: `detail` is the
                                              qareader_damage kind, `count` the records */
    QAWRITER_WARNING_KEPT_AS_TEXT = 2,     /* under typed values (and in workbooks), values
                                              of a column that did not read as its kind:
                                              `detail` has bit r set for each
                                              qareader_reason r met */
    QAWRITER_WARNING_INEXACT_NUMBERS = 3,  /* SQLite: numbers longer than an SQLite number
                                              holds exactly, kept as exact decimal text in
                                              a BLOB */
    QAWRITER_WARNING_EARLY_DATES = 4,      /* workbook: dates before 1900-03-01 written as text */
    QAWRITER_WARNING_LONG_NUMBERS = 5,     /* workbook: numbers of more than 15 significant
                                              digits written as text */
    QAWRITER_WARNING_CUT_TEXTS = 6,        /* workbook: texts longer than a cell, cut there */
    QAWRITER_WARNING_MORE_SHEETS = 7,      /* workbook: more records than a sheet holds;
                                              `count` further sheets */
    QAWRITER_WARNING_TEXT_COLUMN = 8,      /* (since 1.2) SQL and PostgreSQL: a column of
                                              numbers, dates or times with `count` values
                                              kept as text, declared as text */
    QAWRITER_WARNING_WIDE_NUMBERS = 9,     /* SQL for MySQL: numbers wider than DECIMAL
                                              holds, a text column of their exact decimals */
    QAWRITER_WARNING_NUL_REPLACED = 10     /* PostgreSQL (and its SQL): `count` texts holding
                                              NULs, which its text cannot hold, each NUL
                                              written as U+FFFD */
} qawriter_warning_kind;

typedef struct qawriter_warning {
    int kind;               /* a qawriter_warning_kind */
    int column;             /* the column's index among the writer's, or -1 */
    int detail;             /* as the kind says, else 0 */
    uint64_t count;         /* values, records or sheets concerned */
    uint64_t first_record;  /* DAMAGE and KEPT_AS_TEXT: the first record concerned */
    const char* text;       /* one line without a subject, e.g. "field \"Total\": 2 values
                               kept as text (not a number), the first in record 7" */
} qawriter_warning;

/* The warnings so far: the damage (after qawriter_write_database), then per
 * column the values kept as text, then what the format could not hold
 * (QAWRITER_ERROR_NO_MEMORY when they could not be listed). */
QAWRITER_API int qawriter_warning_count(const qawriter_writer* writer);
/* Warning `index` into *warning: QAWRITER_OK, QAWRITER_ERROR_ARGUMENT or
 * QAWRITER_ERROR_NO_MEMORY. */
QAWRITER_API int qawriter_warning_at(const qawriter_writer* writer, int index,
                                  qawriter_warning* warning);

/* The text of a warning of `kind` about `count` values of the column named
 * `column`, for a host that counts them itself (a writer of its own format
 * that stores values as SQLite does): QAWRITER_WARNING_INEXACT_NUMBERS,
 * _EARLY_DATES, _LONG_NUMBERS, _CUT_TEXTS.  See "Texts" below for `buffer`. */
QAWRITER_API size_t qawriter_warning_text(int kind, const char* column, uint64_t count,
                                          char* buffer, size_t size);

/* The damage of `kind` (a qareader_damage) that `database` has met, as a
 * warning says it: "the file ends inside a record (1 record affected, the
 * first is record 3)"; "" when there is none. */
QAWRITER_API size_t qawriter_damage_text(const qareader_database* database, int kind,
                                         char* buffer, size_t size);

/* ---- Texts ------------------------------------------------------------- *
 * The functions that return a text write it into `buffer` as snprintf does:
 * at most size - 1 bytes and a NUL (nothing when size is 0).  They return the
 * text's whole length; when that is `size` or more, call again with more
 * room.  SIZE_MAX: there was no memory to make the text. */

/* `text` as a JSON string in quotes.  Quotes, backslashes and characters
 * below U+0020 are escaped (as \u00XX unless QAWRITER_JSON_SHORT_ESCAPES);
 * the rest is copied.  At most 6 * size_in + 2 bytes. */
#define QAWRITER_JSON_SHORT_ESCAPES 1   /* \n, \r, \t, \b and \f */
#define QAWRITER_JSON_ESCAPE_DELETE 2   /* U+007F as \u007f */
#define QAWRITER_JSON_BYTES_AS_SURROGATES 4  /* a byte that is not UTF-8 as the lone
                                                surrogate \udcXX, as Python's
                                                surrogateescape reads it back */
QAWRITER_API size_t qawriter_json_string(const char* text, size_t size_in, int flags,
                                         char* buffer, size_t size);

/* `text` as a terminal shows it safely: control characters as their symbols
 * (U+2400 on, U+2421 for DEL), C1 controls and bytes that are not UTF-8 as
 * U+FFFD.  At most 3 * size_in bytes. */
QAWRITER_API size_t qawriter_printable(const char* text, size_t size_in, char* buffer,
                                       size_t size);

/* The length (1 to 4) of the well-formed UTF-8 character at `text` (of
 * `size` bytes) with its code point in *code, or 0 where the bytes are not
 * one (a stray or missing continuation byte, an overlong form, a surrogate,
 * past U+10FFFF). */
QAWRITER_API int qawriter_utf8_decode(const char* text, size_t size, uint32_t* code);
/* Writes the UTF-8 form of `code` (below U+110000) into `out`; returns its
 * length, 1 to 4 (0 for a code past U+10FFFF). */
QAWRITER_API int qawriter_utf8_encode(uint32_t code, char out[4]);

/* ---- The database's display settings, in words ------------------------- */

/* The settings the reader gives (qareader_setting_value), as the outputs
 * that keep them read them. */
typedef struct qawriter_display {
    int known;               /* 0 when the reader cannot say (an outside filter) */
    int layout;              /* a qareader_layout */
    int version;
    int date_format;         /* the stored codes */
    int time_format;
    const char* currency_symbol;  /* UTF-8, "" for none; the database's, valid while it is open */
    int currency_placement;  /* 1 before the amount, 2 after, other none */
    int currency_blank;      /* 1: a blank between symbol and amount */
    int decimal_comma;       /* 1: a comma as the decimal mark */
    int money_decimals;
} qawriter_display;

QAWRITER_API void qawriter_display_of(const qareader_database* database, qawriter_display* display);

typedef enum qawriter_display_item {
    QAWRITER_DISPLAY_LAYOUT = 1,              /* "older", "newer" or "unknown" */
    QAWRITER_DISPLAY_DATE_EXAMPLE = 2,        /* February 5, 1998 as shown: "Feb 5, 1998" */
    QAWRITER_DISPLAY_DATE_WORDS = 3,          /* "Feb 5, 1998 (format 1)", "02/05/1998
                                                 (format 0, shown as format 9)" */
    QAWRITER_DISPLAY_TIME_CLOCK = 4,          /* "12-hour", "24-hour", "24-hour with a dot" */
    QAWRITER_DISPLAY_TIME_EXAMPLE = 5,        /* 13:05 as shown: "1:05 pm" */
    QAWRITER_DISPLAY_CURRENCY_PLACEMENT = 6,  /* "before", "after" or "none" */
    QAWRITER_DISPLAY_MONEY_EXAMPLE = 7,       /* 1234.5 as money, grouped: "$1,234.50" */
    QAWRITER_DISPLAY_NUMBER_EXAMPLE = 8,      /* 1234.5 as a number as stored, grouped */
    QAWRITER_DISPLAY_SETTINGS_JSON = 9        /* the settings as the JSON object that the JSON
                                                 document begins with */
} qawriter_display_item;

/* One of the items above ("" for an unknown item, and for every item of
 * settings that are not known but the layout). */
QAWRITER_API size_t qawriter_display_text(const qawriter_display* display, int item,
                                          char* buffer, size_t size);

/* ---- SQLite's columns and values --------------------------------------- */

/* The declared SQLite type of a column of `kind` and `decimals` under
 * `values`: "TEXT" for display values; under typed values "INTEGER" for a
 * number without decimals, "REAL" for other numbers and money, "TEXT" else. */
QAWRITER_API const char* qawriter_sqlite_type(int kind, int decimals, int values);

typedef enum qawriter_sqlite_storage {
    QAWRITER_SQLITE_NULL = 0,
    QAWRITER_SQLITE_INTEGER = 1,
    QAWRITER_SQLITE_REAL = 2,
    QAWRITER_SQLITE_TEXT = 3,
    QAWRITER_SQLITE_BLOB = 4
} qawriter_sqlite_storage;

/* What SQLite is given for one value. */
typedef struct qawriter_sqlite_value {
    int storage;          /* a qawriter_sqlite_storage */
    int64_t integer;
    double real;
    const char* bytes;    /* TEXT and BLOB: the value's own text (not NUL-terminated) */
    size_t size;
    int inexact;          /* 1: a number longer than SQLite holds exactly, kept as a BLOB of
                             its exact decimal text */
} qawriter_sqlite_value;

/* The SQLite value of `value` in a column of `kind` and `decimals` under
 * `values`, as the SQLite export binds it.  A typed number is an integer when
 * it is whole and fits (in a REAL column only when a double holds it
 * exactly), else a double when a double holds its digits exactly, else a BLOB
 * of its exact decimal text; a text in an INTEGER or REAL column that SQLite
 * would read as a number is a BLOB of its bytes. */
QAWRITER_API int qawriter_sqlite_value_of(const qareader_value_parts* value, int kind,
                                          int decimals, int values,
                                          qawriter_sqlite_value* result);
/* (since 1.1) The same, from the value's data (qareader_value_data) rather
 * than its typed text. */
QAWRITER_API int qawriter_sqlite_value_of_data(const qareader_value_parts* value,
                                               const qareader_data* data, int kind,
                                               int decimals, int values,
                                               qawriter_sqlite_value* result);

/* ---- The field table --------------------------------------------------- */

/* The columns of the table "<table>_fields" that an SQLite export writes
 * beside its table: one row per column with its name, stored name, number,
 * kind, decimals, grouping, style, SQL type and an example value, and the
 * database's display settings. */
#define QAWRITER_FIELD_TABLE_WIDTH 17

typedef enum qawriter_cell_type {
    QAWRITER_CELL_TEXT = 1,
    QAWRITER_CELL_INTEGER = 2,
    QAWRITER_CELL_FLAG = 3,              /* 0 or 1 */
    QAWRITER_CELL_INTEGER_OR_TEXT = 4    /* decimals: a number, or "as stored" */
} qawriter_cell_type;

/* The name of the field table's column `index` ("column", "name", ...; null
 * for a bad index), and in *type (may be null) a qawriter_cell_type. */
QAWRITER_API const char* qawriter_field_table_heading(int index, int* type);

/* The row of `column` in the field table, with `sql_type` as its SQL type
 * and the settings of `display`: cells[i] points into `buffer`, each a text
 * (integers and flags in decimal digits) or null for NULL.  Returns the bytes
 * the texts need; when that is above `size`, the cells are all null: call
 * again with more room (SIZE_MAX: there was no memory to make the row). */
QAWRITER_API size_t qawriter_field_table_row(const qawriter_display* display,
                                             const qawriter_column* column, const char* sql_type,
                                             const char* cells[QAWRITER_FIELD_TABLE_WIDTH],
                                             char* buffer, size_t size);

/* ---- PostgreSQL servers (since 1.2) ----------------------------------- *
 * A connection for a host that plans loads before it makes writers (which
 * connect on their own): what the server is, its schema, and the tables
 * there. */

typedef struct qawriter_server qawriter_server;

/* Connects with `conninfo` (as the options' conninfo) and finds the schema:
 * `schema_name` fitted to the server's names, or the search_path's first.
 * *server is made unless memory is short (it then stays null); the status is
 * QAWRITER_OK, or QAWRITER_ERROR_SERVER (or QAWRITER_ERROR_UNAVAILABLE) with
 * the message in qawriter_server_error.  Free it with qawriter_server_free. */
QAWRITER_API int qawriter_server_open(const char* conninfo, const char* schema_name,
                                      qawriter_server** server);
QAWRITER_API void qawriter_server_free(qawriter_server* server);
/* One line: why the last call failed ("" when none). */
QAWRITER_API const char* qawriter_server_error(const qawriter_server* server);
/* "host=/run/postgresql port=5432 dbname=archive user=ann": never a password. */
QAWRITER_API const char* qawriter_server_description(const qawriter_server* server);
/* The schema the tables go to. */
QAWRITER_API const char* qawriter_server_schema(const qawriter_server* server);

/* The name the server keeps for the table a writer with table_name `table`
 * creates (`fields` 0), or for its field table (`fields` 1): cut to 63 bytes,
 * the two made unlike.  See "Texts" below. */
QAWRITER_API size_t qawriter_server_table_name(const char* table, int fields, char* buffer,
                                               size_t size);
/* "\"public\".\"orders\" in host=... user=ann": the table named `table` (as the
 * server keeps it) on this server, as messages name it. */
QAWRITER_API size_t qawriter_server_table_text(const qawriter_server* server, const char* table,
                                               char* buffer, size_t size);
/* Whether the table named `table` (as the server keeps it) exists in the
 * schema, in *exists, and its comment in *comment (null when there is none;
 * valid until the next call on the server).  QAWRITER_OK or
 * QAWRITER_ERROR_SERVER. */
QAWRITER_API int qawriter_server_table_comment(qawriter_server* server, const char* table,
                                               int* exists, const char** comment);

/* ---- Temporary files of the process ------------------------------------ */

/* The name of the program in messages ("... which PROGRAM never writes
 * over") and in temporary files' names; "qawriter" unless set.  Set it once,
 * before the first writer. */
QAWRITER_API void qawriter_set_program(const char* name);

/* From now on the names of up to `most` temporary files that exist at once
 * are kept, for qawriter_remove_temporaries.  Call once, before the first
 * writer.  QAWRITER_OK or QAWRITER_ERROR_NO_MEMORY. */
QAWRITER_API int qawriter_track_temporaries(size_t most);
/* Removes every temporary file that exists now: for a signal handler, before
 * the program ends (async-signal-safe). */
QAWRITER_API void qawriter_remove_temporaries(void);
/* Removes the temporary files in the directory that `target`'s temporary
 * files go to that no process holds (their writer has ended and their lock
 * is free), once per directory and process; returns how many it removed, or
 * QAWRITER_ERROR_NO_MEMORY. */
QAWRITER_API int qawriter_remove_abandoned(const char* target);
/* Removes the temporary files of `target` that process `pid`, which has
 * ended, left behind: QAWRITER_OK or QAWRITER_ERROR_NO_MEMORY. */
QAWRITER_API int qawriter_remove_temporaries_of(const char* target, int64_t pid);
/* 1 when `target`, its links followed, names a regular file that exists (a
 * descriptor, a device or a FIFO never holds a finished output), else 0;
 * QAWRITER_ERROR_NO_MEMORY when it could not tell. */
QAWRITER_API int qawriter_names_a_file(const char* target);

#ifdef __cplusplus
}
#endif

#endif /* QAWRITER_H */
