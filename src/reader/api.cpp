// api.cpp -- the C interface: handles, statuses and texts over Database
//
// No C++ exception leaves these functions: running out of memory becomes
// QAREADER_ERROR_NO_MEMORY.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "qareader.h"
#include "reader/code_pages.h"
#include "reader/database.h"
#include "reader/display_format.h"
#include "reader/value_data.h"

// Wraps the C++ reader in plain C functions working on two opaque handles. The three open
// functions differ in where the bytes come from; each passes a small source maker to one shared
// Open, which builds the handle and fills the caller's error struct. After that a caller steps
// with qareader_next and reads values by index, singly or a record at a time, as display text,
// typed text, stored bytes or numbers. These calls look up a Value or Field and turn a missing one
// into a fallback result instead of dereferencing it. The encoder handle at the end is independent
// of any database and keeps its last result inside itself.
struct qareader_database {
    qareader::Database database;
};

namespace {

using qareader::Database;
using qareader::Field;
using qareader::Value;

constexpr char kVersionText[] = "1.4.0";
// Compilation stops when the version macros move without the text above, so both have to be
// changed together.
static_assert(QAREADER_VERSION_MAJOR == 1 && QAREADER_VERSION_MINOR == 4 &&
                  QAREADER_VERSION_PATCH == 0,
              "kVersionText names the version");

// Failures are reported through here where no Database has an error of its own to copy. A null
// `error` means the caller wants just the returned status, so callers of this function need not
// test for it.
void SetError(qareader_error* error, int status, const char* message, int system_error = 0) {
    if (error == nullptr) return;
    *error = qareader_error{};
    error->status = status;
    error->system_error = system_error;
    // The struct was zeroed above and the copy stops one byte short of the array, so the last byte
    // stays zero: a message that is too long is cut but still terminated.
    std::strncpy(error->message, message, sizeof error->message - 1);
}

// The options to open with: the caller's, or every default.
bool TakeOptions(const qareader_options* given, qareader_options* options) {
    // Defaults go in first, so a null `given` leaves a complete set and the copies below overwrite
    // it member by member.
    qareader_options_init(options);
    if (given == nullptr) return true;
    // A caller built against this version or a later one; fields added later
    // lie behind the ones read here.
    if (given->struct_size < sizeof(qareader_options)) return false;
    // Members are copied one by one and struct_size is not, so `options` keeps this library's own
    // size even when the caller's struct is larger.
    options->encoding = given->encoding;
    options->filter_path = given->filter_path;
    options->strict = given->strict;
    options->display_only = given->display_only;
    return true;
}

// The shared path of the three open functions. `make_source` is called with a SourceOpening and
// returns the source, or null after noting there why it failed. The handle is stored in
// `*database` as the last step, so on any failure the caller finds null there and has nothing to
// close.
template <typename MakeSource>
int Open(const qareader_options* given, qareader_database** database, qareader_error* error,
         MakeSource make_source) {
    // Checked before anything is built: without a place for the handle, an opened database could
    // not be given back or closed.
    if (database == nullptr) {
        SetError(error, QAREADER_ERROR_ARGUMENT, "no place for the handle");
        return QAREADER_ERROR_ARGUMENT;
    }
    *database = nullptr;
    qareader_options options;
    if (!TakeOptions(given, &options)) {
        SetError(error, QAREADER_ERROR_ARGUMENT, "the options are of an unknown size");
        return QAREADER_ERROR_ARGUMENT;
    }
    // Declared outside the try block so that the handler can delete it. It is still null if memory
    // ran out while the source was being made, and deleting null does nothing.
    qareader_database* opened = nullptr;
    try {
        qareader::SourceOpening opening;
        // Made inside the try block, so that running out of memory while the source is built is
        // caught below as well.
        std::unique_ptr<qareader::Source> source = make_source(&opening);
        if (!source) {
            SetError(error, opening.status, opening.message.c_str(), opening.system_error);
            return opening.status;
        }
        opened = new qareader_database;
        // The Database takes over the source here, so deleting the handle is the one cleanup
        // needed from now on.
        const int status = opened->database.Open(std::move(source), options);
        if (status != QAREADER_OK) {
            // The error lives in the Database, so it has to be copied out before the handle is
            // deleted on the next line.
            if (error != nullptr) *error = opened->database.error();
            delete opened;
            return status;
        }
    } catch (const std::bad_alloc&) {
        delete opened;
        SetError(error, QAREADER_ERROR_NO_MEMORY, "out of memory");
        return QAREADER_ERROR_NO_MEMORY;
    }
    // Clears whatever an earlier failed call left in the caller's struct, so that a reused one
    // does not show an old message after a success.
    if (error != nullptr) *error = qareader_error{};
    *database = opened;
    return QAREADER_OK;
}

// The common lookup of the value functions. A null handle and an index for which value() finds
// nothing both come back as null, so callers have a single case to test.
const Value* ValueOf(const qareader_database* database, int index) {
    return database == nullptr ? nullptr : database->database.value(index);
}

// Every part of a value, each written once: this runs for every value.
void FillParts(const Database& database, const Value& value, qareader_value_parts* parts) {
    // A null value has its whole struct zeroed, because the members set one by one further down
    // would otherwise keep what the caller's array held from the record before.
    if (value.type == QAREADER_TYPE_NULL) {
        *parts = qareader_value_parts{};
        parts->type = QAREADER_TYPE_NULL;
        return;
    }
    parts->type = value.type;
    parts->reason = value.reason;
    parts->display = database.display_text(value);
    parts->display_length = value.display_length;
    // Text that did not fit its field's type still has a display text and a reason, but no typed
    // form: `typed` is null rather than an empty text.
    if (value.type == QAREADER_TYPE_KEPT_AS_TEXT) {
        parts->integer = 0;
        parts->typed = nullptr;
        parts->typed_length = 0;
        return;
    }
    // The integer flag has a meaning just for decimals; for other types it is forced to 0 whatever
    // the value holds.
    parts->integer = value.type == QAREADER_TYPE_DECIMAL && value.integer ? 1 : 0;
    parts->typed = database.typed_text(value);
    // When the typed text is the display text itself, its length is kept once, in display_length,
    // and typed_length must not be used in its place.
    parts->typed_length = value.typed_is_display ? value.display_length : value.typed_length;
}

// The sizes of the structs of version 1.3, the smallest a caller may hand
// over; members added later lie behind them.
constexpr size_t kValueDataSize13 = sizeof(qareader_data);
constexpr size_t kDisplaySize13 = sizeof(qareader_display);

// Copies `filled` into the caller's struct of `size` bytes (at least this
// version's): the members it knows, and zeros for those it does not.
template <typename Struct>
void Hand(const Struct& filled, Struct* out, size_t size) {
    // A caller built against the same struct takes this short way. Below it, `size` must be
    // larger: a smaller one would make the subtraction in the memset wrap round to a huge count,
    // which is why callers compare struct_size with the minimum first.
    if (size == sizeof(Struct)) {
        *out = filled;
        return;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::memcpy(bytes, &filled, sizeof(Struct));
    // With a caller's struct 16 bytes longer than this one, those last 16 bytes become zero, so
    // members unknown here read as zero instead of as leftover memory.
    std::memset(bytes + sizeof(Struct), 0, size - sizeof(Struct));
}

// The typed text of a decimal, date or time.
std::string_view TypedView(const Database& database, const Value& value) {
    return std::string_view(database.typed_text(value), value.typed_length);
}

// Gathers what FillValueData needs for one value. The views stay empty for types other than
// decimal, date and time, and `stored` also stays empty when the value has no stored bytes. The
// views point at the reader's own text; nothing is copied here.
void FillData(const Database& database, const Value& value, qareader_data* data) {
    std::string_view typed;
    std::string_view stored;
    if (value.type == QAREADER_TYPE_DECIMAL || value.type == QAREADER_TYPE_DATE ||
        value.type == QAREADER_TYPE_TIME) {
        typed = std::string_view(database.typed_text(value), value.typed_length);
        if (value.has_stored) {
            stored = std::string_view(database.stored_bytes(value), value.stored_length);
        }
    }
    qareader::FillValueData(value.type, value.reason, typed, stored, data);
}

// Reports the length if the caller asked for it and passes the pointer through, so that a function
// can return both in one statement.
const char* Text(const char* text, size_t length, size_t* length_out) {
    if (length_out != nullptr) *length_out = length;
    return text;
}

// The counterpart for a missing text: a null pointer with length 0. A caller can thus tell no text
// from an empty text, which has length 0 but a pointer.
const char* NoText(size_t* length_out) {
    if (length_out != nullptr) *length_out = 0;
    return nullptr;
}

}  // namespace

extern "C" {

QAREADER_API const char* qareader_version(void) { return kVersionText; }

QAREADER_API int qareader_version_number(void) {
    // Two decimal digits each for minor and patch: 1.4.0 gives 1 * 10000 + 4 * 100 + 0 = 10400.
    // Numbers compare in version order as long as minor and patch stay below 100.
    return QAREADER_VERSION_MAJOR * 10000 + QAREADER_VERSION_MINOR * 100 + QAREADER_VERSION_PATCH;
}

// The returned texts are string literals, so they outlive any handle and must not be freed. A
// status without a case of its own still gets a text, not null.
QAREADER_API const char* qareader_status_text(int status) {
    switch (status) {
        case QAREADER_OK: return "success";
        case QAREADER_END: return "no further record";
        case QAREADER_ERROR_ARGUMENT: return "bad argument";
        case QAREADER_ERROR_NO_MEMORY: return "out of memory";
        case QAREADER_ERROR_IO: return "the file could not be opened or read";
        case QAREADER_ERROR_NOT_A_DATABASE: return "not a Q&A Database";
        case QAREADER_ERROR_TOO_LARGE: return "file is 4 GiB or larger";
        case QAREADER_ERROR_EMPTY: return "empty file";
        case QAREADER_ERROR_ENCODING: return "unknown code page";
        case QAREADER_ERROR_FILTER: return "the filter library could not be used";
        case QAREADER_ERROR_DAMAGED: return "the database is damaged";
        default: return "unknown status";
    }
}

// Zeroes the struct and records its size, which TakeOptions compares before it reads the other
// members. A caller that fills in options without setting struct_size, here or by hand, risks
// having them refused.
QAREADER_API void qareader_options_init(qareader_options* options) {
    if (options == nullptr) return;
    *options = qareader_options{};
    options->struct_size = sizeof(qareader_options);
}

QAREADER_API int qareader_open_path(const char* path, const qareader_options* options,
                                    qareader_database** database, qareader_error* error) {
    // Tested before Open because the path would otherwise first be used inside the source maker.
    // The handle is set to null here too, so this early return leaves the caller in the same state
    // as a failure in Open.
    if (path == nullptr) {
        if (database != nullptr) *database = nullptr;
        SetError(error, QAREADER_ERROR_ARGUMENT, "no path");
        return QAREADER_ERROR_ARGUMENT;
    }
    // The lambda keeps just the pointer. That is enough, since Open calls it before returning and
    // does not store it.
    return Open(options, database, error, [path](qareader::SourceOpening* opening) {
        return qareader::OpenPathSource(path, opening);
    });
}

QAREADER_API int qareader_open_memory(const void* data, size_t size,
                                      const qareader_options* options, qareader_database** database,
                                      qareader_error* error) {
    // Neither `data` nor `size` is examined here; OpenMemorySource decides what it accepts and
    // reports a refusal through `opening`.
    return Open(options, database, error, [data, size](qareader::SourceOpening* opening) {
        return qareader::OpenMemorySource(data, size, opening);
    });
}

QAREADER_API int qareader_open_io(const qareader_io* io, const qareader_options* options,
                                  qareader_database** database, qareader_error* error) {
    // The lambda below dereferences `io`, so null has to be turned away first.
    if (io == nullptr) {
        if (database != nullptr) *database = nullptr;
        SetError(error, QAREADER_ERROR_ARGUMENT, "no io routines");
        return QAREADER_ERROR_ARGUMENT;
    }
    return Open(options, database, error, [io](qareader::SourceOpening* opening) {
        return qareader::OpenIoSource(*io, opening);
    });
}

// The handle holds its Database by value, so this ends both. A null handle is allowed, as deleting
// null does nothing.
QAREADER_API void qareader_close(qareader_database* database) { delete database; }

QAREADER_API const char* qareader_error_message(const qareader_database* database) {
    return database == nullptr ? "" : database->database.message();
}

// A null handle gives -1 here, where the text getters that follow give an empty string.
QAREADER_API int qareader_setting_value(const qareader_database* database, int setting) {
    return database == nullptr ? -1 : database->database.setting(setting);
}

QAREADER_API const char* qareader_currency_symbol(const qareader_database* database) {
    return database == nullptr ? "" : database->database.currency_symbol().c_str();
}

QAREADER_API const char* qareader_format_name(const qareader_database* database) {
    return database == nullptr ? "" : database->database.format_name().c_str();
}

QAREADER_API const char* qareader_encoding(const qareader_database* database) {
    return database == nullptr ? "" : database->database.encoding().c_str();
}

QAREADER_API uint64_t qareader_file_size(const qareader_database* database) {
    return database == nullptr ? 0 : database->database.file_size();
}

// Names are fixed literals for use without a handle. An unknown kind gives an empty string, so the
// result can be printed without a null test.
QAREADER_API const char* qareader_kind_name(int kind) {
    switch (kind) {
        case QAREADER_KIND_TEXT: return "text";
        case QAREADER_KIND_WHOLE_TEXT: return "whole text";
        case QAREADER_KIND_NUMBER: return "number";
        case QAREADER_KIND_MONEY: return "money";
        case QAREADER_KIND_DATE: return "date";
        case QAREADER_KIND_TIME: return "time";
        case QAREADER_KIND_RAW: return "raw";
        case QAREADER_KIND_OTHER: return "other";
        default: return "";
    }
}

QAREADER_API int qareader_field_count(const qareader_database* database) {
    return database == nullptr ? QAREADER_ERROR_ARGUMENT : database->database.field_count();
}

// A null handle and an index that field() does not know both end as a null name. The other field
// functions use the same lookup and differ in what they return for it.
QAREADER_API const char* qareader_field_name(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? nullptr : field->name.c_str();
}

QAREADER_API const char* qareader_field_column_name(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? nullptr : field->column_name.c_str();
}

// Failure shares the return value with the kind, so compare the result with
// QAREADER_ERROR_ARGUMENT before using it as one.
QAREADER_API int qareader_field_kind(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? QAREADER_ERROR_ARGUMENT : field->kind;
}

QAREADER_API int qareader_field_style(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? QAREADER_ERROR_ARGUMENT : field->style;
}

QAREADER_API int qareader_field_decimals(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    // QAREADER_DECIMALS_AS_STORED is -1 too: a bad index is told by the kind.
    return field == nullptr ? QAREADER_ERROR_ARGUMENT : field->decimals;
}

QAREADER_API int qareader_field_grouping(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? QAREADER_ERROR_ARGUMENT : field->grouping;
}

// Combines the field's own kind, decimals and grouping with the settings of the whole file, since
// how a value is shown depends on both. `struct_size` is the size of the caller's struct, which
// may be larger than this version's.
QAREADER_API int qareader_field_display(const qareader_database* database, int index,
                                        qareader_display* display, size_t struct_size) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    if (field == nullptr || display == nullptr || struct_size < kDisplaySize13) {
        return QAREADER_ERROR_ARGUMENT;
    }
    // A null handle has already returned above, because it makes `field` null.
    const Database& reader = database->database;
    qareader::DisplaySettings settings;
    settings.date_format = reader.setting(QAREADER_SETTING_DATE_FORMAT);
    settings.time_format = reader.setting(QAREADER_SETTING_TIME_FORMAT);
    settings.currency_char = reader.setting(QAREADER_SETTING_CURRENCY_CHAR);
    settings.currency_placement = reader.setting(QAREADER_SETTING_CURRENCY_PLACEMENT);
    settings.currency_blank = reader.setting(QAREADER_SETTING_CURRENCY_BLANK);
    settings.decimal_convention = reader.setting(QAREADER_SETTING_DECIMAL_CONVENTION);
    settings.currency_symbol = reader.currency_symbol().c_str();
    qareader_display filled;
    qareader::FillFieldDisplay(field->kind, field->decimals, field->grouping, settings, &filled);
    // The struct is filled locally and copied over at the end, so FillFieldDisplay can work with
    // this version's layout whatever size the caller's struct has.
    Hand(filled, display, struct_size);
    return QAREADER_OK;
}

// Describes a date or time format by its code, without a database. Other kinds are refused, since
// their display depends on more than one code.
QAREADER_API int qareader_format_display(int kind, int code, qareader_display* display,
                                         size_t struct_size) {
    if ((kind != QAREADER_KIND_DATE && kind != QAREADER_KIND_TIME) || code < 0 ||
        display == nullptr || struct_size < kDisplaySize13) {
        return QAREADER_ERROR_ARGUMENT;
    }
    qareader::DisplaySettings settings;
    // The code goes into the one setting that belongs to the kind; decimals and grouping are
    // passed as 0.
    if (kind == QAREADER_KIND_DATE) {
        settings.date_format = code;
    } else {
        settings.time_format = code;
    }
    qareader_display filled;
    qareader::FillFieldDisplay(kind, 0, 0, settings, &filled);
    Hand(filled, display, struct_size);
    return QAREADER_OK;
}

// Hands on the status of Next() unchanged, so a reading loop has to tell QAREADER_END, which means
// no further record, from the errors.
QAREADER_API int qareader_next(qareader_database* database) {
    if (database == nullptr) return QAREADER_ERROR_ARGUMENT;
    return database->database.Next();
}

QAREADER_API uint64_t qareader_record_index(const qareader_database* database) {
    return database == nullptr ? 0 : database->database.record_index();
}

// No reason and an unknown reason both give an empty string, so the text alone does not tell them
// apart.
QAREADER_API const char* qareader_reason_text(int reason) {
    switch (reason) {
        case QAREADER_REASON_NONE: return "";
        case QAREADER_REASON_NOT_A_NUMBER: return "not a number";
        case QAREADER_REASON_BAD_YEAR: return "bad year";
        case QAREADER_REASON_BAD_MONTH: return "bad month";
        case QAREADER_REASON_BAD_DAY: return "bad day";
        case QAREADER_REASON_NOT_A_DATE: return "not a date";
        case QAREADER_REASON_BAD_HOUR: return "bad hour";
        case QAREADER_REASON_BAD_MINUTES: return "bad minutes";
        case QAREADER_REASON_NOT_A_TIME: return "not a time";
        case QAREADER_REASON_TOO_LONG: return "too long";
        case QAREADER_REASON_NO_TYPE: return "no type";
        case QAREADER_REASON_OTHER_FIELD: return "from a field of another kind";
        default: return "";
    }
}

QAREADER_API int qareader_value_type(const qareader_database* database, int index) {
    const Value* value = ValueOf(database, index);
    return value == nullptr ? QAREADER_ERROR_ARGUMENT : value->type;
}

// A null value has no display text and gives a null pointer, as does a bad index;
// qareader_value_type tells the two cases apart.
QAREADER_API const char* qareader_value_display(const qareader_database* database, int index,
                                                size_t* length) {
    const Value* value = ValueOf(database, index);
    if (value == nullptr || value->type == QAREADER_TYPE_NULL) return NoText(length);
    return Text(database->database.display_text(*value), value->display_length, length);
}

// Unlike the display text, this is also missing for a value kept as text. Such a value in a date
// field, for example, gives its text through qareader_value_display and null here.
QAREADER_API const char* qareader_value_typed(const qareader_database* database, int index,
                                              size_t* length) {
    const Value* value = ValueOf(database, index);
    if (value == nullptr || value->type == QAREADER_TYPE_NULL ||
        value->type == QAREADER_TYPE_KEPT_AS_TEXT) {
        return NoText(length);
    }
    const size_t typed_length =
        value->typed_is_display ? value->display_length : value->typed_length;
    return Text(database->database.typed_text(*value), typed_length, length);
}

QAREADER_API int qareader_value_is_integer(const qareader_database* database, int index) {
    const Value* value = ValueOf(database, index);
    return value != nullptr && value->type == QAREADER_TYPE_DECIMAL && value->integer ? 1 : 0;
}

// A bad index gives QAREADER_REASON_NONE, the same as a value with nothing to explain, so this
// function does not report a wrong index.
QAREADER_API int qareader_value_reason(const qareader_database* database, int index) {
    const Value* value = ValueOf(database, index);
    return value == nullptr ? QAREADER_REASON_NONE : value->reason;
}

// Fetches in one call what the separate value functions return. On a bad index the struct is
// zeroed as well as the error returned, so no parts of an earlier value remain in it.
QAREADER_API int qareader_value(const qareader_database* database, int index,
                                qareader_value_parts* parts) {
    if (parts == nullptr) return QAREADER_ERROR_ARGUMENT;
    const Value* value = ValueOf(database, index);
    if (value == nullptr) {
        *parts = qareader_value_parts{};
        return QAREADER_ERROR_ARGUMENT;
    }
    FillParts(database->database, *value, parts);
    return QAREADER_OK;
}

QAREADER_API int qareader_record_values(const qareader_database* database,
                                        qareader_value_parts* values, int count) {
    // A null array is accepted with a count of 0. The negative test has to come before the cast
    // below, which would turn -1 into a huge size.
    if (database == nullptr || count < 0 || (values == nullptr && count > 0)) {
        return QAREADER_ERROR_ARGUMENT;
    }
    const Database& reader = database->database;
    // The smaller of the two counts is written and returned: with room for 10 and 7 values in the
    // record, 7 structs are filled and the last 3 are left as they were.
    const size_t filled = std::min(static_cast<size_t>(count), reader.value_count());
    const Value* value = reader.values();
    for (size_t i = 0; i < filled; ++i) FillParts(reader, value[i], &values[i]);
    return static_cast<int>(filled);
}

QAREADER_API int qareader_value_data(const qareader_database* database, int index,
                                     qareader_data* data, size_t struct_size) {
    if (database == nullptr || data == nullptr || struct_size < kValueDataSize13) {
        return QAREADER_ERROR_ARGUMENT;
    }
    const Value* value = ValueOf(database, index);
    qareader_data filled;
    // With matching sizes the caller's struct is filled directly, which saves a copy; otherwise
    // `filled` serves as a stand-by and Hand copies it over.
    qareader_data* const out = struct_size == sizeof(qareader_data) ? data : &filled;
    if (value == nullptr) {
        // An unknown index still fills the caller's struct, as a null value, although the call
        // returns an error. A null handle or too small a size returns earlier and leaves it
        // untouched.
        qareader::FillValueData(QAREADER_TYPE_NULL, QAREADER_REASON_NONE, {}, {}, out);
    } else {
        FillData(database->database, *value, out);
    }
    if (out != data) Hand(filled, data, struct_size);
    return value == nullptr ? QAREADER_ERROR_ARGUMENT : QAREADER_OK;
}

// Returns 1 or 0, not a status. `value` gets 0 whenever the result is 0, so a stored 0 is told
// from a failure by the return value alone.
QAREADER_API int qareader_value_int64(const qareader_database* database, int index,
                                      int64_t* value) {
    int64_t held = 0;
    const Value* found = ValueOf(database, index);
    // The order of the tests matters: `found` is checked before its type, and a non-null `found`
    // means the handle is not null when it is dereferenced.
    const bool fits = found != nullptr && found->type == QAREADER_TYPE_DECIMAL &&
                      qareader::DecimalInt64(TypedView(database->database, *found), &held);
    if (value != nullptr) *value = fits ? held : 0;
    return fits ? 1 : 0;
}

QAREADER_API double qareader_value_double(const qareader_database* database, int index) {
    const Value* found = ValueOf(database, index);
    if (found == nullptr || found->type != QAREADER_TYPE_DECIMAL) {
        // NaN marks a missing value, as any ordinary number could be a real one. It compares
        // unequal even to itself, so test for it with isnan.
        return std::numeric_limits<double>::quiet_NaN();
    }
    return qareader::DecimalDouble(TypedView(database->database, *found));
}

// Each of the four results may be null if it is not wanted. The return value is 1 for a date and 0
// otherwise, and in the second case the requested results are set to 0.
QAREADER_API int qareader_value_date(const qareader_database* database, int index, int32_t* days,
                                     int32_t* year, int32_t* month, int32_t* day) {
    int32_t parts[4] = {};
    const Value* found = ValueOf(database, index);
    const bool date = found != nullptr && found->type == QAREADER_TYPE_DATE &&
                      qareader::DateData(TypedView(database->database, *found), &parts[0],
                                         &parts[1], &parts[2], &parts[3]);
    int32_t* const outs[4] = {days, year, month, day};
    for (int i = 0; i < 4; ++i) {
        // `parts` is passed on only if the whole conversion succeeded, so numbers written before a
        // failure do not reach the caller.
        if (outs[i] != nullptr) *outs[i] = date ? parts[i] : 0;
    }
    return date ? 1 : 0;
}

// Since -1 marks a value that is not a time, 0 remains free as a result.
QAREADER_API int32_t qareader_value_minutes(const qareader_database* database, int index) {
    const Value* found = ValueOf(database, index);
    if (found == nullptr || found->type != QAREADER_TYPE_TIME) return -1;
    return qareader::TimeMinutes(TypedView(database->database, *found));
}

QAREADER_API int qareader_record_data(const qareader_database* database, qareader_data* values,
                                      int count, size_t struct_size) {
    if (database == nullptr || count < 0 || (values == nullptr && count > 0) ||
        struct_size < kValueDataSize13) {
        return QAREADER_ERROR_ARGUMENT;
    }
    const Database& reader = database->database;
    const size_t filled = std::min(static_cast<size_t>(count), reader.value_count());
    const Value* value = reader.values();
    auto* out = reinterpret_cast<unsigned char*>(values);
    // Steps by the caller's struct size, not by this library's: the third struct starts at 2 *
    // struct_size. Indexing `values` directly would land inside the wrong struct for a caller with
    // a larger one.
    for (size_t i = 0; i < filled; ++i, out += struct_size) {
        auto* data = reinterpret_cast<qareader_data*>(out);
        if (struct_size == sizeof(qareader_data)) {
            FillData(reader, value[i], data);
        } else {
            // The value is built in this version's layout first; Hand then zeroes the rest of the
            // caller's larger struct.
            qareader_data one;
            FillData(reader, value[i], &one);
            Hand(one, data, struct_size);
        }
    }
    return static_cast<int>(filled);
}

// Gives the bytes kept from the file, with their length. A value without them gives null, whatever
// its type.
QAREADER_API const char* qareader_value_stored(const qareader_database* database, int index,
                                               size_t* length) {
    const Value* value = ValueOf(database, index);
    if (value == nullptr || !value->has_stored) return NoText(length);
    return Text(database->database.stored_bytes(*value), value->stored_length, length);
}

// The count belongs to one field. A bad index gives 0 too, so it looks like a field with nothing
// kept as text.
QAREADER_API uint64_t qareader_kept_as_text_count(const qareader_database* database, int index) {
    const Field* field = database == nullptr ? nullptr : database->database.field(index);
    return field == nullptr ? 0 : field->kept_as_text;
}

QAREADER_API uint64_t qareader_replaced_bytes(const qareader_database* database) {
    return database == nullptr ? 0 : database->database.replaced_bytes();
}

// Writes the place to `position`, for a later qareader_seek. The result is the Database's own
// status and should be checked before the position is used.
QAREADER_API int qareader_tell(const qareader_database* database, qareader_position* position) {
    if (database == nullptr || position == nullptr) return QAREADER_ERROR_ARGUMENT;
    return database->database.Tell(position);
}

QAREADER_API int qareader_seek(qareader_database* database, const qareader_position* position) {
    if (database == nullptr || position == nullptr) return QAREADER_ERROR_ARGUMENT;
    return database->database.Seek(*position);
}

QAREADER_API int qareader_rewind(qareader_database* database) {
    if (database == nullptr) return QAREADER_ERROR_ARGUMENT;
    return database->database.Rewind();
}

QAREADER_API const char* qareader_damage_text(int kind) {
    switch (kind) {
        case QAREADER_DAMAGE_FILE_ENDS_IN_RECORD: return "the file ends inside a record";
        case QAREADER_DAMAGE_CHAIN_PAST_END:
            return "the block chain points past the end of the file";
        case QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK: return "a value lies outside its record's block";
        case QAREADER_DAMAGE_FILE_CHANGED:
            return "the file ended early or changed while it was read";
        case QAREADER_DAMAGE_RECORD_TOO_LONG:
            return "a record's texts are longer than a record can hold and were cut";
        case QAREADER_DAMAGE_BLOCK_TOO_SHORT:
            return "a record block is too short for its value table and was passed over";
        default: return "";
    }
}

// With a database its own message for the kind is returned; without one the general text stands
// in, so the result is usable either way.
QAREADER_API const char* qareader_damage_message(const qareader_database* database, int kind) {
    return database == nullptr ? qareader_damage_text(kind)
                               : database->database.damage_message(kind);
}

QAREADER_API uint64_t qareader_damage_count(const qareader_database* database, int kind) {
    return database == nullptr ? 0 : database->database.damage_count(kind);
}

// A null handle gives 0, so use qareader_damage_count to learn whether there was damage of this
// kind at all.
QAREADER_API uint64_t qareader_damage_first_record(const qareader_database* database, int kind) {
    return database == nullptr ? 0 : database->database.damage_first_record(kind);
}

}  // extern "C"

// ---- Text into a code page ----------------------------------------------

struct qareader_encoder {
    // Opened once with its code page by qareader_encoder_open, then used again for each text.
    qareader::Encoder encoder;
    std::string bytes;    // the last text converted
    std::string message;  // why the last one did not convert
    // Set when Encode refuses a text and reset at the start of each call. A bad argument or lack
    // of memory leaves it at none; the returned status tells those.
    int fault = QAREADER_ENCODE_FAULT_NONE;
    bool out_of_memory = false;  // its message, which could not be kept
};

namespace {

// Translates the C++ enumeration into the constants of the C interface, so the two can be numbered
// independently. kNone leaves the switch and reaches the return below.
int FaultOf(qareader::Encoder::Fault fault) {
    switch (fault) {
        case qareader::Encoder::Fault::kNotUtf8: return QAREADER_ENCODE_FAULT_NOT_UTF8;
        case qareader::Encoder::Fault::kNoForm: return QAREADER_ENCODE_FAULT_NO_FORM;
        case qareader::Encoder::Fault::kNone: break;
    }
    return QAREADER_ENCODE_FAULT_NONE;
}

}  // namespace

extern "C" {

// Follows the same pattern as opening a database: the handle is null until success, and a
// half-made encoder is deleted on both failure paths. A null `encoding` selects CP437.
QAREADER_API int qareader_encoder_open(const char* encoding, qareader_encoder** encoder,
                                       qareader_error* error) {
    if (encoder == nullptr) {
        SetError(error, QAREADER_ERROR_ARGUMENT, "no place for the handle");
        return QAREADER_ERROR_ARGUMENT;
    }
    *encoder = nullptr;
    qareader_encoder* opened = nullptr;
    try {
        opened = new qareader_encoder;
        std::string reason;
        if (!opened->encoder.Open(encoding != nullptr ? encoding : "CP437", &reason)) {
            SetError(error, QAREADER_ERROR_ENCODING, reason.c_str());
            delete opened;
            return QAREADER_ERROR_ENCODING;
        }
    } catch (const std::bad_alloc&) {
        delete opened;
        SetError(error, QAREADER_ERROR_NO_MEMORY, "out of memory");
        return QAREADER_ERROR_NO_MEMORY;
    }
    if (error != nullptr) *error = qareader_error{};
    *encoder = opened;
    return QAREADER_OK;
}

QAREADER_API void qareader_encoder_close(qareader_encoder* encoder) { delete encoder; }

// Converts one text and lends out the result. `*bytes` points into the encoder, so it holds until
// the next call with the same encoder or its closing; copy the bytes to keep them longer. Both
// outputs are cleared first and set again after success, so a failure leaves null and 0.
QAREADER_API int qareader_encode(qareader_encoder* encoder, const char* text, size_t length,
                                 const char** bytes, size_t* bytes_length) {
    if (bytes != nullptr) *bytes = nullptr;
    if (bytes_length != nullptr) *bytes_length = 0;
    if (encoder == nullptr) return QAREADER_ERROR_ARGUMENT;
    // What the last call left is cleared before the arguments are checked, so that fault and
    // message describe this call even if it is refused.
    encoder->message.clear();
    encoder->fault = QAREADER_ENCODE_FAULT_NONE;
    encoder->out_of_memory = false;
    if (bytes == nullptr || bytes_length == nullptr || (text == nullptr && length > 0)) {
        encoder->message = "bad argument";  // short enough to be kept in place
        return QAREADER_ERROR_ARGUMENT;
    }
    try {
        // A null `text` is allowed with length 0 and is replaced by an empty literal, so Encode
        // does not receive a null pointer.
        const std::string_view utf8 = length > 0 ? std::string_view(text, length) : "";
        if (!encoder->encoder.Encode(utf8, &encoder->bytes, &encoder->message)) {
            encoder->fault = FaultOf(encoder->encoder.fault());
            return QAREADER_ERROR_ENCODING;
        }
    } catch (const std::bad_alloc&) {
        // Just a flag is set, because storing a message could need memory again and throw out of
        // the handler.
        encoder->out_of_memory = true;
        return QAREADER_ERROR_NO_MEMORY;
    }
    *bytes = encoder->bytes.c_str();
    *bytes_length = encoder->bytes.size();
    return QAREADER_OK;
}

QAREADER_API int qareader_encoder_fault(const qareader_encoder* encoder) {
    return encoder == nullptr ? QAREADER_ENCODE_FAULT_NONE : encoder->fault;
}

// The flag is looked at first, since after running out of memory `message` may be empty or
// incomplete. The pointer leads into the encoder, and the next qareader_encode changes the text.
QAREADER_API const char* qareader_encoder_message(const qareader_encoder* encoder) {
    if (encoder == nullptr) return "";
    return encoder->out_of_memory ? "out of memory" : encoder->message.c_str();
}

}  // extern "C"

// ---- Reading less ---------------------------------------------------------

extern "C" {

// `made` and `count` go to ChooseFields unexamined; here just the handle is tested.
QAREADER_API int qareader_choose_fields(qareader_database* database, const unsigned char* made,
                                        int count) {
    if (database == nullptr) return QAREADER_ERROR_ARGUMENT;
    return database->database.ChooseFields(made, count);
}

QAREADER_API int qareader_skip(qareader_database* database, uint64_t count, uint64_t* skipped) {
    // Starts at 0 so that `skipped` gets a defined number even with a null handle. It is handed
    // over whatever the status, so a caller should read both: the count for how far it got, the
    // status for why it ended.
    uint64_t passed = 0;
    const int status =
        database == nullptr ? QAREADER_ERROR_ARGUMENT : database->database.Skip(count, &passed);
    if (skipped != nullptr) *skipped = passed;
    return status;
}

}  // extern "C"
