/* qareader.h -- the typed reader of Q&A Database files
 *
 * The reader opens a database (from a path, from memory or through the
 * caller's read and seek routines), describes its settings and fields and
 * reads its records one at a time.  Each value comes both as the database
 * shows it (the display text, UTF-8) and as what it holds: an exact decimal,
 * an ISO 8601 date, a 24-hour time or a text.  A value that does not parse as
 * its field's kind is never guessed at: it keeps its display text and is
 * marked "kept as text" with a reason.  Damage (a file that ends inside a
 * record, a chain or a value table that points past the data, a file that
 * ends early or changes while it is read) is reported, never fatal.
 *
 * Handles are opaque.  One database handle serves one thread at a time;
 * different handles are independent.  Texts returned by the reader stay valid
 * until the next call on the same handle that reads, seeks or closes.
 *
 * Versioning: QAREADER_VERSION_MAJOR changes when the interface changes
 * incompatibly (and with it the shared library's version); qareader_version()
 * gives the version of the library actually loaded.  A minor version only
 * adds: calls, constants, and members at the end of structs that the caller
 * hands over with their size (struct_size), so that a caller built against
 * an older header keeps working with a newer library.
 */
#ifndef QAREADER_H
#define QAREADER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QAREADER_BUILDING)
#if defined(_WIN32)
#define QAREADER_API __declspec(dllexport)
#else
#define QAREADER_API __attribute__((visibility("default")))
#endif
#else
#define QAREADER_API
#endif

#define QAREADER_VERSION_MAJOR 1
#define QAREADER_VERSION_MINOR 4
#define QAREADER_VERSION_PATCH 0

/* "1.4.0" and 10400 (major * 10000 + minor * 100 + patch) of the loaded library. */
QAREADER_API const char* qareader_version(void);
QAREADER_API int qareader_version_number(void);

/* ---- Status codes ------------------------------------------------------ */

typedef enum qareader_status {
    QAREADER_OK = 0,
    QAREADER_END = 1,                /* no further record */
    QAREADER_ERROR_ARGUMENT = -1,    /* a null handle, a bad index or option */
    QAREADER_ERROR_NO_MEMORY = -2,
    QAREADER_ERROR_IO = -3,          /* the file could not be opened or read */
    QAREADER_ERROR_NOT_A_DATABASE = -4,
    QAREADER_ERROR_TOO_LARGE = -5,   /* 4 GiB or more: the format's offsets are 32-bit */
    QAREADER_ERROR_EMPTY = -6,       /* a file of no bytes */
    QAREADER_ERROR_ENCODING = -7,    /* an unknown code page */
    QAREADER_ERROR_FILTER = -8,      /* an outside filter library could not be used */
    QAREADER_ERROR_DAMAGED = -9      /* damage met while strict */
} qareader_status;

/* A fixed English text for a status ("not a Q&A Database", ...). */
QAREADER_API const char* qareader_status_text(int status);

/* ---- Opening ----------------------------------------------------------- */

typedef struct qareader_database qareader_database;

/* The caller's file: read up to `size` bytes at the current position,
 * storing the count (0 at the end of the file), and seek to an absolute
 * offset.  Each returns 0 for success.  `size_bytes` is the file's size: a
 * file whose reads end before it is damage (QAREADER_DAMAGE_FILE_CHANGED). */
typedef struct qareader_io {
    void* context;
    int (*read)(void* context, void* buffer, size_t size, size_t* count);
    int (*seek)(void* context, uint64_t offset);
    uint64_t size_bytes;
} qareader_io;

/* Options for opening; a null options pointer takes every default.  Start
 * from qareader_options_init, so that options added later keep defaults
 * (a struct_size below this version's size is refused as an argument error). */
typedef struct qareader_options {
    uint32_t struct_size;     /* sizeof(qareader_options) */
    const char* encoding;     /* the database's code page; null for "CP437".
                                 CP437 and CP850 (and their aliases IBM437,
                                 437, ...) are built in; other names need a
                                 build with iconv. */
    const char* filter_path;  /* null: the reader's own filter.  Otherwise an
                                 outside filter library (POSIX only, else
                                 QAREADER_ERROR_FILTER), driven through its
                                 routine table: display texts only.  Its
                                 fields are of kind TEXT or OTHER, with
                                 decimals and grouping 0; every setting is
                                 -1 and the currency symbol ""; its values
                                 are TEXT, or KEPT_AS_TEXT with
                                 QAREADER_REASON_NO_TYPE, without stored
                                 bytes; the only damage detected is a
                                 changed file (QAREADER_DAMAGE_FILE_CHANGED)
                                 and a record too long; positions
                                 need its table's save and restore entries. */
    int strict;               /* non-zero: damage ends reading with
                                 QAREADER_ERROR_DAMAGED */
    int display_only;         /* non-zero: display texts only, for a caller
                                 that wants no typed values: they are not
                                 computed (a text value is TEXT, any other
                                 value not null KEPT_AS_TEXT with
                                 QAREADER_REASON_NO_TYPE, not counted), which
                                 saves their cost */
} qareader_options;

QAREADER_API void qareader_options_init(qareader_options* options);

/* Details of a failed open: the status again, the system's error number for
 * QAREADER_ERROR_IO (else 0) and a one-line message without the path. */
typedef struct qareader_error {
    int status;
    int system_error;
    char message[256];
} qareader_error;

/* Each returns QAREADER_OK and a handle in *database, or a failure status,
 * *database null and (when `error` is not null) the details.  The memory
 * buffer and the io routines must outlive the handle.  A file that ends
 * early or changes while it is opened is QAREADER_ERROR_IO. */
QAREADER_API int qareader_open_path(const char* path, const qareader_options* options,
                                    qareader_database** database, qareader_error* error);
QAREADER_API int qareader_open_memory(const void* data, size_t size,
                                      const qareader_options* options,
                                      qareader_database** database, qareader_error* error);
QAREADER_API int qareader_open_io(const qareader_io* io, const qareader_options* options,
                                  qareader_database** database, qareader_error* error);
QAREADER_API void qareader_close(qareader_database* database);

/* The message of the last failure on the handle ("" when none): for example
 * "read error: input/output error" after QAREADER_ERROR_IO. */
QAREADER_API const char* qareader_error_message(const qareader_database* database);

/* ---- The database ------------------------------------------------------ */

typedef enum qareader_layout { QAREADER_LAYOUT_OLDER = 1, QAREADER_LAYOUT_NEWER = 2 } qareader_layout;

typedef enum qareader_setting {
    QAREADER_SETTING_LAYOUT = 1,              /* a qareader_layout */
    QAREADER_SETTING_VERSION = 2,             /* the stored layout version */
    QAREADER_SETTING_DATE_FORMAT = 3,         /* the stored code, 0 to 255 (1 to 20 named) */
    QAREADER_SETTING_TIME_FORMAT = 4,         /* stored code: 1 = 12-hour, 3 = 24-hour with '.',
                                                 other = 24-hour with ':' */
    QAREADER_SETTING_CURRENCY_CHAR = 5,       /* the stored byte, 0 for none */
    QAREADER_SETTING_CURRENCY_PLACEMENT = 6,  /* 1 before the amount, 2 after, other none */
    QAREADER_SETTING_CURRENCY_BLANK = 7,      /* 1 = a blank between symbol and amount */
    QAREADER_SETTING_DECIMAL_CONVENTION = 8,  /* 2 = comma as the decimal mark */
    QAREADER_SETTING_MONEY_DECIMALS = 9       /* places shown for money */
} qareader_setting;

/* A setting's value, or -1 for an unknown setting (and for every setting
 * under an outside filter). */
QAREADER_API int qareader_setting_value(const qareader_database* database, int setting);
/* The stored currency character in UTF-8 ("" when it is 0).  Whether it is
 * shown depends on QAREADER_SETTING_CURRENCY_PLACEMENT. */
QAREADER_API const char* qareader_currency_symbol(const qareader_database* database);
/* The format name the filter reports ("Q&A Database"). */
QAREADER_API const char* qareader_format_name(const qareader_database* database);
/* The code page in use, as the options named it ("CP437" by default). */
QAREADER_API const char* qareader_encoding(const qareader_database* database);
/* The file's size in bytes. */
QAREADER_API uint64_t qareader_file_size(const qareader_database* database);

/* ---- Fields ------------------------------------------------------------ */

typedef enum qareader_kind {
    QAREADER_KIND_TEXT = 1,        /* text, sent in pieces */
    QAREADER_KIND_WHOLE_TEXT = 2,  /* text sent whole, cut at 251 characters */
    QAREADER_KIND_NUMBER = 3,
    QAREADER_KIND_MONEY = 4,
    QAREADER_KIND_DATE = 5,
    QAREADER_KIND_TIME = 6,
    QAREADER_KIND_RAW = 7,         /* any other kind: the stored bytes as they are */
    QAREADER_KIND_OTHER = 8        /* not text, as an outside filter describes it */
} qareader_kind;

/* "text", "whole text", "number", "money", "date", "time", "raw", "other". */
QAREADER_API const char* qareader_kind_name(int kind);

#define QAREADER_DECIMALS_AS_STORED (-1)

QAREADER_API int qareader_field_count(const qareader_database* database);
/* Field `index` from 0.  Names are UTF-8: the stored name, and the unique
 * column name ("Field 7" for an empty name, "Name_2" for a repeated one,
 * compared without regard to ASCII case).  For an index out of range the
 * names are null and the numbers QAREADER_ERROR_ARGUMENT (which for the
 * decimals is QAREADER_DECIMALS_AS_STORED too: check the index first). */
QAREADER_API const char* qareader_field_name(const qareader_database* database, int index);
QAREADER_API const char* qareader_field_column_name(const qareader_database* database, int index);
QAREADER_API int qareader_field_kind(const qareader_database* database, int index);
QAREADER_API int qareader_field_style(const qareader_database* database, int index);
/* Places shown for a number field (QAREADER_DECIMALS_AS_STORED for as many as
 * stored); for money the database's money decimals; 0 for other kinds. */
QAREADER_API int qareader_field_decimals(const qareader_database* database, int index);
/* 1 when the integer digits are grouped by threes. */
QAREADER_API int qareader_field_grouping(const qareader_database* database, int index);

/* ---- How a field shows its values (since 1.3) ----------------------------- */

/* Each field's display as data, so that a host shows a typed value as the
 * database does (a spreadsheet's number format, a strftime format) without
 * the rules of the display texts.  With the value's data (below, whose
 * stored_* members and flags tell what the display takes from the stored
 * text), each rule gives exactly the display text of a typed value.
 *
 * Numbers and money: the stored sign (stored_sign); for money placed before
 * the amount, the symbol and, when currency_blank, a blank; the integer
 * digits as stored (stored_integer_digits of them: the decimal's integer
 * digits behind the leading zeros stored, none for a value stored as ".5"),
 * grouped by threes with group_separator when grouping is 1; the decimal
 * mark when decimals is above 0 (for QAREADER_DECIMALS_AS_STORED, when
 * QAREADER_DATA_STORED_MARK); the decimals cut, never rounded, or padded with
 * '0' to `decimals` places (as stored: the `scale` stored); for money placed
 * after the amount, a blank when currency_blank, and the symbol.  A text
 * longer than 251 characters is cut there.
 *
 * Dates: date_pattern is date_format's display in tokens:
 *   YYYY  the year in four digits
 *   YY    the last two digits of a year 1900 to 1999; any other year in four
 *   MMMM  the month's English name         MMM  its first three letters
 *   MM    the month in two digits, or in one when it was stored in one
 *         (QAREADER_DATA_SHORT_MONTH)      M    the month without a leading 0
 *   DD, D the day, as MM and M (QAREADER_DATA_SHORT_DAY)
 * Every other character stands for itself.  For example "MM/DD/YYYY" (code
 * 9: 02/05/1998), "MMM D, YYYY" (code 1: Feb 5, 1998), "DD.MM.YY" (code 17:
 * 05.02.98), "MMMM  D, YYYY" (code 11: February  5, 1998, the name followed
 * by two blanks).
 *
 * Times: time_pattern in tokens:
 *   H   the hour 0 to 23 without a leading zero; 24 for a time stored as
 *       24:00 (QAREADER_DATA_HOUR_24)
 *   h   the hour 1 to 12 without a leading zero
 *   mm  the minutes in two digits
 *   a   "am" or "pm"; but "N" at 12:00 (noon) and "M" for a time stored as
 *       24:00 (midnight)
 * Every other character stands for itself: "H:mm", "H.mm" or "h:mm a".
 */

typedef enum qareader_currency_place {
    QAREADER_CURRENCY_NONE = 0,    /* no symbol shown */
    QAREADER_CURRENCY_BEFORE = 1,  /* after the sign, before the digits */
    QAREADER_CURRENCY_AFTER = 2
} qareader_currency_place;

/* Members that do not belong to the field's kind are 0, their texts "". */
typedef struct qareader_display {
    int32_t kind;               /* a qareader_kind, as qareader_field_kind */
    /* Numbers and money. */
    int32_t decimals;           /* as qareader_field_decimals */
    int32_t grouping;           /* 1: integer digits grouped by threes */
    char decimal_mark;          /* '.' or ',' */
    char group_separator;       /* ',' or, with the decimal comma, '.' */
    /* Money. */
    int32_t currency_place;     /* a qareader_currency_place */
    int32_t currency_blank;     /* 1: a blank between the symbol and the amount */
    const char* currency_symbol;  /* UTF-8; "" for QAREADER_CURRENCY_NONE */
    /* Dates. */
    int32_t date_format;        /* the stored code, 0 to 255 */
    int32_t date_format_shown;  /* the named format (1 to 20) the code shows as:
                                   0 as 9, above 20 as 16 */
    const char* date_pattern;
    /* Times. */
    int32_t time_format;        /* the stored code */
    int32_t twelve_hour;        /* 1: 12-hour with am and pm */
    char time_separator;        /* ':' or '.' */
    const char* time_pattern;
} qareader_display;

/* Fills `display` for field `index`.  `struct_size` is sizeof(qareader_display)
 * as the caller's header declares it: members a library does not know are
 * zeroed, a size below this version's is an argument error.  Returns
 * QAREADER_OK, or QAREADER_ERROR_ARGUMENT for a null database or display, a
 * bad index or a bad size.  The texts live as long as the handle. */
QAREADER_API int qareader_field_display(const qareader_database* database, int index,
                                        qareader_display* display, size_t struct_size);

/* (since 1.4) `display` as qareader_field_display fills it for a field of
 * `kind` QAREADER_KIND_DATE in a database whose date format code is `code`,
 * or of kind QAREADER_KIND_TIME whose time format code is `code`: for a host
 * that holds the codes without a field of the kind (a database's settings in
 * words, a field table).  Returns QAREADER_OK, or QAREADER_ERROR_ARGUMENT for
 * another kind, a negative code, a null display or a bad size.  The texts
 * are static. */
QAREADER_API int qareader_format_display(int kind, int code, qareader_display* display,
                                         size_t struct_size);

/* ---- Records ----------------------------------------------------------- */

/* Reads the next record: QAREADER_OK, QAREADER_END after the last, or a
 * failure (QAREADER_ERROR_DAMAGED only when strict).  With a failure the
 * values of the record just read stay readable (the damaged one too), and
 * every further call gives the same failure until qareader_seek or
 * qareader_rewind.  A read error of the file is QAREADER_ERROR_IO. */
QAREADER_API int qareader_next(qareader_database* database);
/* Records read so far; the record just read is number qareader_record_index
 * (records are numbered from 1).  After a seek: the records before the
 * position, and no record is current (every value is null).  A record block
 * too short for its value table (QAREADER_DAMAGE_BLOCK_TOO_SHORT) is no
 * record: the records after it are numbered on without it, by qareader_next
 * and qareader_skip alike. */
QAREADER_API uint64_t qareader_record_index(const qareader_database* database);

typedef enum qareader_type {
    QAREADER_TYPE_NULL = 0,     /* no value: an empty number, money, date or time */
    QAREADER_TYPE_TEXT = 1,     /* the UTF-8 text (possibly empty); also a raw value */
    QAREADER_TYPE_DECIMAL = 2,  /* optional '-', digits, optionally '.' and the stored decimals */
    QAREADER_TYPE_DATE = 3,     /* YYYY-MM-DD */
    QAREADER_TYPE_TIME = 4,     /* HH:MM, 24-hour */
    QAREADER_TYPE_KEPT_AS_TEXT = 5  /* did not parse as its kind: only the display text */
} qareader_type;

typedef enum qareader_reason {
    QAREADER_REASON_NONE = 0,
    QAREADER_REASON_NOT_A_NUMBER = 1,
    QAREADER_REASON_BAD_YEAR = 2,
    QAREADER_REASON_BAD_MONTH = 3,
    QAREADER_REASON_BAD_DAY = 4,
    QAREADER_REASON_NOT_A_DATE = 5,
    QAREADER_REASON_BAD_HOUR = 6,
    QAREADER_REASON_BAD_MINUTES = 7,
    QAREADER_REASON_NOT_A_TIME = 8,
    QAREADER_REASON_TOO_LONG = 9,      /* longer than the reader keeps */
    QAREADER_REASON_NO_TYPE = 10,      /* "other" as an outside filter describes it
                                          (not counted as kept as text) */
    QAREADER_REASON_OTHER_FIELD = 11   /* from a field of another kind than its
                                          column's (a record that shows only every
                                          second field sends field 2k as value k) */
} qareader_reason;

/* "not a number", "bad month", ... ("" for none). */
QAREADER_API const char* qareader_reason_text(int reason);

/* Of value `index` (a field number) in the record just read.  The values
 * are in the order the filter sends them: value k belongs to field k.  A
 * bad index gives QAREADER_ERROR_ARGUMENT, null texts and 0. */
QAREADER_API int qareader_value_type(const qareader_database* database, int index);
/* The display text, byte for byte what the filter showed, in UTF-8; null for
 * QAREADER_TYPE_NULL.  `length` (may be null) receives its byte count. */
QAREADER_API const char* qareader_value_display(const qareader_database* database, int index,
                                                size_t* length);
/* The typed text (the decimal, date, time or text); null for
 * QAREADER_TYPE_NULL and QAREADER_TYPE_KEPT_AS_TEXT. */
QAREADER_API const char* qareader_value_typed(const qareader_database* database, int index,
                                              size_t* length);
/* For QAREADER_TYPE_DECIMAL: 1 when the decimal has no '.'. */
QAREADER_API int qareader_value_is_integer(const qareader_database* database, int index);
/* For QAREADER_TYPE_KEPT_AS_TEXT: a qareader_reason. */
QAREADER_API int qareader_value_reason(const qareader_database* database, int index);
/* The stored bytes of a number, money, date, time or raw value, as the
 * filter read them (in the database's code page; at most 99 bytes, up to a
 * stored NUL); null for a text and for a null value. */
QAREADER_API const char* qareader_value_stored(const qareader_database* database, int index,
                                               size_t* length);

/* All of value `index` at once, as the accessors above give it: for a caller
 * that wants every part of every value, one call instead of five.  Returns
 * QAREADER_OK, or QAREADER_ERROR_ARGUMENT for a bad index (`value` then
 * describes a null value). */
typedef struct qareader_value_parts {
    int type;             /* a qareader_type */
    int reason;           /* a qareader_reason, for QAREADER_TYPE_KEPT_AS_TEXT */
    int integer;          /* 1 for a decimal without '.' */
    const char* display;  /* as qareader_value_display: null for a null value */
    size_t display_length;
    const char* typed;    /* as qareader_value_typed */
    size_t typed_length;
} qareader_value_parts;

QAREADER_API int qareader_value(const qareader_database* database, int index,
                                qareader_value_parts* value);

/* Every value of the record just read at once (since 1.1): values[k] as
 * qareader_value gives value k, for k from 0 to n - 1, where n is the smaller
 * of `count` and the field count.  Returns n, or QAREADER_ERROR_ARGUMENT for
 * a null database, a negative count, or null values with a count above 0.
 * For a caller that takes every value of every record: one call a record. */
QAREADER_API int qareader_record_values(const qareader_database* database,
                                        qareader_value_parts* values, int count);

/* Values of field `index` kept as text so far (each record counted once,
 * however often it is read again). */
QAREADER_API uint64_t qareader_kept_as_text_count(const qareader_database* database, int index);
/* Bytes of the code page that did not convert to UTF-8 (each became U+FFFD). */
QAREADER_API uint64_t qareader_replaced_bytes(const qareader_database* database);

/* ---- Values as data (since 1.3) -------------------------------------------- */

/* Flags of qareader_data. */
#define QAREADER_DATA_INT64 0x1u        /* a decimal without '.' that int64 holds */
#define QAREADER_DATA_NEGATIVE 0x2u     /* a decimal below zero */
#define QAREADER_DATA_STORED_MARK 0x4u  /* a decimal stored with a '.' ("1234." too) */
#define QAREADER_DATA_SHORT_MONTH 0x8u  /* a date whose month was stored in one digit */
#define QAREADER_DATA_SHORT_DAY 0x10u   /* a date whose day was stored in one digit */
#define QAREADER_DATA_HOUR_24 0x20u     /* a time stored as 24:00 (its minutes are 0) */

/* What a value holds, as numbers a host uses without parsing its texts.  It
 * is what the typed text says (qareader_value_typed): the same value, never
 * another reading of the display.  Members that do not belong to the value's
 * type are 0 and null.
 *
 * A decimal (QAREADER_TYPE_DECIMAL) is its sign, integer_digits, and the
 * `scale` fraction_digits after the point: "-1234.50" is NEGATIVE, "1234"
 * and "50", scale 2, precision 6.  The two digit runs are views of the typed
 * text (no NUL ends them), valid as long as it. */
typedef struct qareader_data {
    int32_t type;    /* a qareader_type, as qareader_value_type */
    int32_t reason;  /* a qareader_reason for QAREADER_TYPE_KEPT_AS_TEXT, else 0 */
    uint32_t flags;  /* QAREADER_DATA_... */
    /* Decimals. */
    int32_t scale;                /* digits after the point; 0 without one */
    int64_t int64;                /* the value, with QAREADER_DATA_INT64 */
    double number;                /* the nearest double (ties to even); above 15
                                     significant digits it may not give them back */
    const char* integer_digits;   /* without leading zeros; "0" for none */
    size_t integer_length;
    const char* fraction_digits;  /* `scale` digits, trailing zeros kept */
    int32_t precision;            /* significant digits: from the first that is
                                     not 0 to the last (0 for zero) */
    int32_t stored_integer_digits;  /* integer digits as stored, leading zeros
                                       kept: 0 for ".5", 3 for "007" */
    /* Dates: the proleptic Gregorian calendar. */
    int32_t days;   /* from 1970-01-01; negative before */
    int32_t year;   /* 1 to 9999 */
    int32_t month;  /* 1 to 12 */
    int32_t day;    /* 1 to 31 */
    /* Times. */
    int32_t minutes;  /* after midnight, 0 to 1439 */
    /* Numbers and money. */
    char stored_sign;  /* '-' or '+' as stored, else 0: what the display shows
                          ("-0" is stored negative but is the decimal 0) */
} qareader_data;

/* The data of value `index` of the record just read.  `struct_size` is
 * sizeof(qareader_data) as the caller's header declares it: members a
 * library does not know are zeroed, a size below this version's is an
 * argument error.  Returns QAREADER_OK, or QAREADER_ERROR_ARGUMENT for a bad
 * index (`data` then describes a null value), a null database or data, or a
 * bad size. */
QAREADER_API int qareader_value_data(const qareader_database* database, int index,
                                     qareader_data* data, size_t struct_size);

/* One piece of the data of value `index` at a time, for a host that needs
 * only that piece: each call computes no more than its piece. */
/* For a decimal that QAREADER_DATA_INT64 marks: 1, and its value in *value;
 * otherwise 0, and 0 in *value (which may be null). */
QAREADER_API int qareader_value_int64(const qareader_database* database, int index,
                                      int64_t* value);
/* For a decimal: the nearest double, as qareader_data's number; otherwise NaN. */
QAREADER_API double qareader_value_double(const qareader_database* database, int index);
/* For a date: 1, and its days from 1970-01-01, year, month and day (each
 * pointer may be null); otherwise 0, and zeros. */
QAREADER_API int qareader_value_date(const qareader_database* database, int index,
                                     int32_t* days, int32_t* year, int32_t* month,
                                     int32_t* day);
/* For a time: its minutes after midnight; otherwise -1. */
QAREADER_API int32_t qareader_value_minutes(const qareader_database* database, int index);

/* The data of every value of the record just read at once: values[k] as
 * qareader_value_data gives value k, for k from 0 to n - 1, where n is the
 * smaller of `count` and the field count; the array's elements are
 * `struct_size` bytes apart.  Returns n, or QAREADER_ERROR_ARGUMENT for a
 * null database, a negative count, null values with a count above 0, or a
 * bad size. */
QAREADER_API int qareader_record_data(const qareader_database* database,
                                      qareader_data* values, int count,
                                      size_t struct_size);

/* ---- Reading positions ------------------------------------------------- */

/* A saved position: before the record that qareader_next reads next. */
typedef struct qareader_position {
    uint8_t filter_state[16];  /* the filter's saved reading position */
    uint64_t record_index;     /* records read before it */
} qareader_position;

/* Each returns QAREADER_OK, or QAREADER_ERROR_FILTER when an outside
 * filter cannot save and restore positions.  Reading from a restored
 * position gives exactly the records that followed it. */
QAREADER_API int qareader_tell(const qareader_database* database, qareader_position* position);
QAREADER_API int qareader_seek(qareader_database* database, const qareader_position* position);
/* Back to the first record. */
QAREADER_API int qareader_rewind(qareader_database* database);

/* ---- Damage ------------------------------------------------------------ */

typedef enum qareader_damage {
    QAREADER_DAMAGE_FILE_ENDS_IN_RECORD = 1,  /* the file ends inside a record or a value */
    QAREADER_DAMAGE_CHAIN_PAST_END = 2,       /* the block chain points past the end of the file */
    QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK = 3,  /* a value table entry points outside its block */
    QAREADER_DAMAGE_FILE_CHANGED = 4,         /* (since 1.2) the file ended early or changed
                                                 while it was read: a read gave fewer bytes
                                                 than its size at open, or (a path) its size
                                                 or time of change differ when reading ends */
    QAREADER_DAMAGE_RECORD_TOO_LONG = 5,      /* (since 1.2) a record's texts are longer than
                                                 a record can hold (QAREADER_RECORD_TEXT_LIMIT,
                                                 or twice its block) */
    QAREADER_DAMAGE_BLOCK_TOO_SHORT = 6       /* (since 1.4) a record block is too short for
                                                 its record's value table: it holds no record
                                                 and was passed over */
} qareader_damage;
#define QAREADER_DAMAGE_KINDS 6

/* The stored bytes that the texts of one record keep together: a record
 * block holds at most 65,535 bytes, so a sound record never comes near. */
#define QAREADER_RECORD_TEXT_LIMIT 131072

/* "the file ends inside a record", ...; "" for a kind beyond the last. */
QAREADER_API const char* qareader_damage_text(int kind);
/* (since 1.2) The text of damage of `kind` as met in this database: for
 * QAREADER_DAMAGE_FILE_CHANGED the kind's text and what was found ("...:
 * reading found its end at byte 4096 of the 8192 it had when opened"); for
 * the other kinds qareader_damage_text. */
QAREADER_API const char* qareader_damage_message(const qareader_database* database, int kind);
/* Records affected by damage of `kind` so far (0: none; each record counted
 * once, however often it is read again), and the number of the first, as
 * qareader_record_index numbers it (0: none; the chain's damage counts the
 * record read before the chain's end; a changed file's, counted once, the
 * record being read when the change was found, or the last one read when
 * it was found at the end; blocks too short for their value table count
 * each block passed over, with the record read after it, or after the last
 * record the last one).  Damage changes no value but a text: a record block
 * owns the bytes from its header to the next one in the chain, and a text
 * shows none past them or past the end of the file (a text that begins
 * outside its block is empty); the texts of a record stop at twice its
 * block's bytes together (QAREADER_RECORD_TEXT_LIMIT at most), so that no
 * record takes more memory than a sound one can, and no byte of the file is
 * shown by two records. */
QAREADER_API uint64_t qareader_damage_count(const qareader_database* database, int kind);
QAREADER_API uint64_t qareader_damage_first_record(const qareader_database* database, int kind);

/* ---- Text into a code page (since 1.3) -------------------------------- */

/* For hosts that write databases: UTF-8 converted into a database's code
 * page by the same tables (or iconv) that the reader reads it back with, so
 * that what is written reads back as it was given.  An encoder serves one
 * thread at a time; different encoders are independent. */
typedef struct qareader_encoder qareader_encoder;

/* Why a text did not convert. */
typedef enum qareader_encode_fault {
    QAREADER_ENCODE_FAULT_NONE = 0,
    QAREADER_ENCODE_FAULT_NOT_UTF8 = 1,  /* a byte that does not begin a UTF-8 character */
    QAREADER_ENCODE_FAULT_NO_FORM = 2    /* a character that the code page has no byte for */
} qareader_encode_fault;

/* Opens an encoder into the code page `encoding`, named as for
 * qareader_options.encoding (null for "CP437").  Returns QAREADER_OK and a
 * handle in *encoder, or QAREADER_ERROR_ENCODING (a name neither built in nor
 * known to iconv), QAREADER_ERROR_NO_MEMORY or QAREADER_ERROR_ARGUMENT (a
 * null `encoder`), *encoder null and (when `error` is not null) the details:
 * "unknown code page \"X\"". */
QAREADER_API int qareader_encoder_open(const char* encoding, qareader_encoder** encoder,
                                       qareader_error* error);
QAREADER_API void qareader_encoder_close(qareader_encoder* encoder);

/* Converts `length` bytes of UTF-8 at `text` (null for none when `length` is
 * 0).  Returns QAREADER_OK with the bytes in the code page in *bytes and
 * their count in *bytes_length (a NUL follows them; U+0000 in the text is a
 * NUL among them), valid until the next call on the encoder.  A text that
 * does not convert as a whole gives QAREADER_ERROR_ENCODING, *bytes null and
 * *bytes_length 0: qareader_encoder_fault says why, qareader_encoder_message
 * in words, naming the first byte or character at fault ("byte 233 does not
 * begin a UTF-8 character"; "\"X\" has no form in code page CP437", with the
 * character X in UTF-8).  QAREADER_ERROR_ARGUMENT for a null encoder, `bytes`
 * or `bytes_length`, or a null text of a length above 0;
 * QAREADER_ERROR_NO_MEMORY. */
QAREADER_API int qareader_encode(qareader_encoder* encoder, const char* text, size_t length,
                                 const char** bytes, size_t* bytes_length);

/* The qareader_encode_fault of the last qareader_encode on the encoder
 * (QAREADER_ENCODE_FAULT_NONE after a success, or for a null encoder). */
QAREADER_API int qareader_encoder_fault(const qareader_encoder* encoder);
/* The message of the last failure on the encoder ("" when none). */
QAREADER_API const char* qareader_encoder_message(const qareader_encoder* encoder);

/* ---- Reading less (since 1.3) ----------------------------------------- */

/* For a caller that wants only some of the values, or none: a query that
 * counts records, sums one column or starts at the millionth record.  Both
 * calls give, for the values they make, exactly what a full read gives, and
 * the same record numbers and positions.  Under an outside filter
 * (qareader_options.filter_path) every value is made, and records are passed
 * over by reading them. */

/* Chooses the fields whose values qareader_next makes: field k when
 * k < count and made[k] is not 0; a null `made` makes every field again (the
 * default).  The values of the other fields are not rendered, converted or
 * typed: their accessors give a null value (QAREADER_TYPE_NULL), and damage
 * inside them (a value outside its block or past the end of the file, a
 * text too long) is not looked for, counted, or met by strict; the damage of
 * the record itself (its value table past the end of the file), of the
 * chain and a changed file still is.  A choice of no field makes no value
 * and reads no value table.  The record just read is left without values
 * (all null).  Returns QAREADER_OK, or QAREADER_ERROR_ARGUMENT for a null
 * database or a negative count. */
QAREADER_API int qareader_choose_fields(qareader_database* database, const unsigned char* made,
                                        int count);

/* Moves past up to `count` records without making any value: only the chain
 * of blocks is followed.  *skipped (may be null) receives the records passed
 * over.  Returns QAREADER_OK when all `count` were, QAREADER_END when the
 * records ran out first, or a failure as qareader_next gives it (a read
 * error; QAREADER_ERROR_DAMAGED when strict and the chain points past the end
 * of the file or the file changed).  Afterwards qareader_record_index counts
 * the records passed over, qareader_tell is the position before the next
 * record, and no record is current (every value is null).  A record passed
 * over is not looked at: its own damage is neither looked for nor counted
 * (the chain's end and a changed file are).  It passes over the blocks
 * too short for their value table as qareader_next does, without counting
 * them. */
QAREADER_API int qareader_skip(qareader_database* database, uint64_t count, uint64_t* skipped);

#ifdef __cplusplus
}
#endif

#endif /* QAREADER_H */
