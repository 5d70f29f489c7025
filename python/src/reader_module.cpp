// reader_module.cpp -- qafilter._reader: the typed reader as a Python extension
//
// A read runs in two steps per batch of records.  First, without the GIL and
// under the handle's lock, the reader reads the batch and its texts are
// copied into the batch's arena (the reader's texts only live until its next
// call).  Then, with the GIL, the arena becomes Python objects: tuples or
// dicts of values for records(), or column arrays for DataFrames.  The first
// step of the next batch runs on a helper thread while the caller does the
// second step of the current one.  The GIL is always released before the
// handle's lock is taken or the helper thread is waited for, so a thread that
// waits never holds the GIL (the reader may call a file object's methods, which
// take it).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "qareader.h"
#include "qawriter.h"

namespace py = pybind11;

namespace {

// Set from Python at import: makes the exception for a failed call.
py::object g_error_factory;
py::object g_decimal;
py::object g_na;

// Raises the exception that the Python side builds for a status.
[[noreturn]] void RaiseStatus(int status, int system_error, const std::string& message,
                              const py::object& path) {
    py::object error = g_error_factory(status, system_error, message, path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// Raises an exception kept from a call that could not raise it (with the
// GIL), and forgets it; nothing when none was kept.
void RaiseKept(py::object& kept) {
    if (!kept) return;
    py::object error = std::move(kept);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// A caller's file object read through qareader_io.  The reader calls these
// routines while the GIL is released; each takes the GIL for its Python calls
// and keeps the first exception for the caller of the reader to raise.
//
// Python code never sees the reader's memory: readinto fills a bytearray of
// this object's own, whose bytes are then copied out.  A view of it that the
// file object keeps holds that bytearray alive and reaches nothing else; a
// bytearray that anyone else still holds is never handed out again.
class FileSource {
public:
    FileSource(py::object file, uint64_t size) : file_(std::move(file)) {
        io_.context = this;
        io_.read = &FileSource::Read;
        io_.seek = &FileSource::Seek;
        io_.size_bytes = size;
        py::gil_scoped_acquire gil;
        has_readinto_ = py::hasattr(file_, "readinto");
    }
    ~FileSource() {
        PyGILState_STATE state = PyGILState_Ensure();
        Py_XDECREF(pending_.release().ptr());
        Py_XDECREF(scratch_.release().ptr());
        Py_XDECREF(file_.release().ptr());
        PyGILState_Release(state);
    }

    const qareader_io* io() const { return &io_; }

    // Raises a kept exception, if any (with the GIL).
    void RaisePending() {
        RaiseKept(pending_);
    }

private:
    [[noreturn]] static void Throw(PyObject* type, const std::string& message) {
        PyErr_SetString(type, message.c_str());
        throw py::error_already_set();
    }

    static std::string TypeName(const py::handle& object) { return Py_TYPE(object.ptr())->tp_name; }

    // What a read method returned, as a count of at most `size` bytes.
    static size_t CountOf(const py::object& got, size_t size, const char* method) {
        if (!PyLong_Check(got.ptr())) {
            Throw(PyExc_TypeError,
                  std::string(method) + "() returned " + TypeName(got) + ", not int");
        }
        int overflow = 0;
        const long long count = PyLong_AsLongLongAndOverflow(got.ptr(), &overflow);
        if (count == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
        if (overflow != 0 || count < 0 || static_cast<unsigned long long>(count) > size) {
            Throw(PyExc_ValueError, std::string(method) + "() returned " +
                                        py::repr(got).cast<std::string>() + " for " +
                                        std::to_string(size) + " bytes asked for");
        }
        return static_cast<size_t>(count);
    }

    // False for a non-blocking file with nothing ready.
    bool ReadInto(char* buffer, size_t size, size_t* count) {
        const auto length = static_cast<Py_ssize_t>(size);
        if (!scratch_ || Py_REFCNT(scratch_.ptr()) != 1 ||
            PyByteArray_GET_SIZE(scratch_.ptr()) < length) {
            scratch_ = py::reinterpret_steal<py::object>(
                PyByteArray_FromStringAndSize(nullptr, length));
            if (!scratch_) throw py::error_already_set();
            std::memset(PyByteArray_AS_STRING(scratch_.ptr()), 0, size);
        }
        py::object whole =
            py::reinterpret_steal<py::object>(PyMemoryView_FromObject(scratch_.ptr()));
        if (!whole) throw py::error_already_set();
        py::object view = whole[py::slice(0, length, 1)];
        py::object got = file_.attr("readinto")(view);
        if (got.is_none()) return false;
        *count = CountOf(got, size, "readinto");
        // The bytearray cannot change size while `view` holds it.
        std::memcpy(buffer, PyByteArray_AS_STRING(scratch_.ptr()), *count);
        return true;
    }

    bool ReadBytes(char* buffer, size_t size, size_t* count) {
        py::object data = file_.attr("read")(size);
        if (data.is_none()) return false;
        Py_buffer bytes;
        if (PyObject_GetBuffer(data.ptr(), &bytes, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            Throw(PyExc_TypeError, "read() returned " + TypeName(data) + ", not bytes");
        }
        const auto got = static_cast<size_t>(bytes.len);
        if (got <= size) std::memcpy(buffer, bytes.buf, got);
        PyBuffer_Release(&bytes);
        if (got > size) {
            Throw(PyExc_ValueError, "read() returned " + std::to_string(got) + " bytes for " +
                                        std::to_string(size) + " asked for");
        }
        *count = got;
        return true;
    }

    static int Read(void* context, void* buffer, size_t size, size_t* count) {
        auto* self = static_cast<FileSource*>(context);
        py::gil_scoped_acquire gil;
        *count = 0;
        try {
            char* bytes = static_cast<char*>(buffer);
            const bool ready = self->has_readinto_ ? self->ReadInto(bytes, size, count)
                                                   : self->ReadBytes(bytes, size, count);
            return ready ? 0 : -1;
        } catch (py::error_already_set& error) {
            self->Keep(error);
            return -1;
        }
    }

    static int Seek(void* context, uint64_t offset) {
        auto* self = static_cast<FileSource*>(context);
        py::gil_scoped_acquire gil;
        try {
            self->file_.attr("seek")(offset);
            return 0;
        } catch (py::error_already_set& error) {
            self->Keep(error);
            return -1;
        }
    }

    void Keep(py::error_already_set& error) {
        if (!pending_) pending_ = error.value();
    }

    qareader_io io_{};
    py::object file_;
    py::object pending_;
    py::object scratch_;  // the bytearray readinto fills
    bool has_readinto_ = false;
};

// One open database: the reader's handle and what must outlive it.
class Handle {
public:
    ~Handle() {
        try {
            Close();
        } catch (...) {  // only a lock that cannot be taken; nothing is left to do then
        }
    }

    // Opens a path (bytes in the file system's encoding).
    static std::shared_ptr<Handle> OpenPath(const py::bytes& path, const std::string& encoding,
                                            bool strict, const py::object& shown_path) {
        auto handle = std::make_shared<Handle>();
        std::string native = path;
        handle->native_path_ = native;
        handle->Finish(shown_path, encoding, strict, [&](const qareader_options* options,
                                                         qareader_database** database,
                                                         qareader_error* error) {
            return qareader_open_path(native.c_str(), options, database, error);
        });
        return handle;
    }

    // Opens the bytes of any object with the buffer protocol, held until close.
    static std::shared_ptr<Handle> OpenBuffer(const py::object& data, const std::string& encoding,
                                              bool strict, const py::object& shown_path) {
        auto handle = std::make_shared<Handle>();
        if (PyObject_GetBuffer(data.ptr(), &handle->buffer_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        handle->has_buffer_ = true;
        const void* bytes = handle->buffer_.buf;
        size_t size = static_cast<size_t>(handle->buffer_.len);
        handle->Finish(shown_path, encoding, strict, [&](const qareader_options* options,
                                                         qareader_database** database,
                                                         qareader_error* error) {
            return qareader_open_memory(bytes, size, options, database, error);
        });
        return handle;
    }

    // Opens a file object through its read (or readinto) and seek methods.
    static std::shared_ptr<Handle> OpenFile(const py::object& file, uint64_t size,
                                            const std::string& encoding, bool strict,
                                            const py::object& shown_path) {
        auto handle = std::make_shared<Handle>();
        handle->file_ = std::make_unique<FileSource>(file, size);
        const qareader_io* io = handle->file_->io();
        handle->Finish(shown_path, encoding, strict, [&](const qareader_options* options,
                                                         qareader_database** database,
                                                         qareader_error* error) {
            return qareader_open_io(io, options, database, error);
        });
        return handle;
    }

    // Closes the reader's handle (waiting for a read in another thread to
    // finish its batch), then lets go of the memory or the file object.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (database_ != nullptr) qareader_close(database_);
            database_ = nullptr;
            ++generation_;
        }
        if (has_buffer_) {
            if (Py_IsInitialized()) {
                py::gil_scoped_acquire gil;
                PyBuffer_Release(&buffer_);
            }
            has_buffer_ = false;
        }
        file_.reset();
    }

    bool closed() const { return database_ == nullptr; }

    // The database for a call that only describes it (with the GIL).
    const qareader_database* described() const {
        if (database_ == nullptr) throw py::value_error("the database is closed");
        return database_;
    }

    // Starts a new read: rewinds, and ends every earlier cursor.
    uint64_t StartRead() {
        described();
        int status;
        uint64_t generation;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mutex_);
            generation = ++generation_;
            status = database_ == nullptr ? QAREADER_ERROR_ARGUMENT : qareader_rewind(database_);
        }
        if (status != QAREADER_OK) RaiseFailure(status);
        return generation;
    }

    // The failure of a read or a seek, as an exception (with the GIL).
    [[noreturn]] void RaiseFailure(int status) {
        if (file_) file_->RaisePending();
        std::string message =
            database_ != nullptr ? qareader_error_message(database_) : std::string();
        if (message.empty()) message = qareader_status_text(status);
        RaiseStatus(status, 0, message, path_);
    }

    // Calls `read` with the database under the lock (without the GIL), for
    // the counters that a read on a helper thread may be changing.
    template <typename Read>
    void Counters(Read read) {
        described();
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        if (database_ != nullptr) read(database_);
    }

    std::mutex& mutex() { return mutex_; }
    qareader_database* database() { return database_; }
    // The path the database was opened from ("" for memory or a file object).
    const std::string& native_path() const { return native_path_; }
    // A file object's exception kept during a read, raised (with the GIL).
    void RaisePending() {
        if (file_) file_->RaisePending();
    }
    // Ends every cursor; call under the lock.
    void EndReads() { ++generation_; }
    uint64_t generation() const { return generation_; }
    const py::object& path() const { return path_; }

private:
    template <typename Open>
    void Finish(const py::object& shown_path, const std::string& encoding, bool strict, Open open) {
        path_ = shown_path;
        qareader_options options;
        qareader_options_init(&options);
        options.encoding = encoding.c_str();
        options.strict = strict ? 1 : 0;
        qareader_error error{};
        int status;
        {
            py::gil_scoped_release release;
            status = open(&options, &database_, &error);
        }
        if (status != QAREADER_OK) {
            database_ = nullptr;
            if (file_) file_->RaisePending();
            RaiseStatus(status, error.system_error, error.message, path_);
        }
    }

    qareader_database* database_ = nullptr;
    std::mutex mutex_;
    std::atomic<uint64_t> generation_{0};  // changed under mutex_, read anywhere
    Py_buffer buffer_{};
    bool has_buffer_ = false;
    std::unique_ptr<FileSource> file_;
    py::object path_;
    std::string native_path_;
};

// ---- Batches ---------------------------------------------------------------

// A field's kind and what a typed value of it becomes.
struct ColumnInfo {
    int field;
    int kind;
    int decimals;
};

// One value of a batch: its text in the arena (NUL-terminated there; none
// for a date or a time) and what it holds, from the reader's data.
struct Value {
    uint32_t offset;
    uint32_t length;
    uint8_t type;     // a qareader_type
    uint8_t integer;  // a decimal without '.'
    uint8_t fits;     // a decimal of a whole-number column that int64 holds
    uint8_t month;    // of a date
    uint8_t day;
    int16_t year;
    union {
        int64_t int64;  // a decimal of a whole-number column that fits
        double number;  // a decimal of another column: its nearest double
        int32_t count;  // a date's days from 1970-01-01, a time's minutes after midnight
    };
};

struct Batch {
    std::vector<Value> values;  // records x columns
    std::string arena;
    size_t records = 0;
};

// A number field shown without decimals: its values become int64 (Int64 in a
// DataFrame), its fractions missing.
bool WholeNumbers(const ColumnInfo& column) {
    return column.kind == QAREADER_KIND_NUMBER && column.decimals == 0;
}

// A batch ends at kBatchRecords records, or once its values and texts take
// kBatchBytes (after one record at least): what a batch, and the Python
// objects made of it, take stays the same however much a record holds.  Each
// value counts kValueCost bytes besides its text, about what a small Python
// object takes.
constexpr size_t kBatchRecords = 2048;
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kValueCost = 64;

size_t BatchBytes(const Batch& batch) {
    return batch.arena.size() + batch.values.size() * kValueCost;
}

// Reads up to `wanted` records into `batch` after passing over `*skip`
// records.  Runs without the GIL; the handle's lock is taken here.  Returns
// QAREADER_OK, QAREADER_END when the reader has no further record, or a
// failure.  A handle closed or read anew since `generation` is an argument
// error.
int FillBatch(Handle& handle, uint64_t generation, const std::vector<ColumnInfo>& columns,
              bool display, size_t wanted, uint64_t* skip, Batch& batch) {
    batch.values.clear();
    batch.arena.clear();
    batch.records = 0;
    std::lock_guard<std::mutex> lock(handle.mutex());
    qareader_database* database = handle.database();
    if (database == nullptr || handle.generation() != generation) return QAREADER_ERROR_ARGUMENT;
    for (; *skip > 0; --*skip) {
        int status = qareader_next(database);
        if (status != QAREADER_OK) return status;
    }
    // Every value of a record in one call; the columns pick theirs, and ask
    // for the piece of the data that their typed values become.
    std::vector<qareader_value_parts> parts(static_cast<size_t>(qareader_field_count(database)));
    while (batch.records < wanted && (batch.records == 0 || BatchBytes(batch) < kBatchBytes)) {
        int status = qareader_next(database);
        if (status != QAREADER_OK) return status;
        const int filled =
            qareader_record_values(database, parts.data(), static_cast<int>(parts.size()));
        for (const ColumnInfo& info : columns) {
            const int column = info.field;
            Value value{};
            const char* text = nullptr;
            size_t length = 0;
            if (column >= 0 && column < filled) {
                const qareader_value_parts& part = parts[static_cast<size_t>(column)];
                value.type = static_cast<uint8_t>(part.type);
                if (display || part.type == QAREADER_TYPE_KEPT_AS_TEXT) {
                    text = part.display;
                    length = part.display_length;
                } else {
                    switch (part.type) {
                    case QAREADER_TYPE_DECIMAL:
                        // The exact text too: for Decimal, and integers beyond 64 bits.
                        text = part.typed;
                        length = part.typed_length;
                        value.integer = static_cast<uint8_t>(part.integer);
                        if (WholeNumbers(info)) {
                            value.fits = static_cast<uint8_t>(
                                qareader_value_int64(database, column, &value.int64));
                        } else {
                            value.number = qareader_value_double(database, column);
                        }
                        break;
                    case QAREADER_TYPE_DATE: {
                        int32_t year = 0;
                        int32_t month = 0;
                        int32_t day = 0;
                        qareader_value_date(database, column, &value.count, &year, &month, &day);
                        value.year = static_cast<int16_t>(year);
                        value.month = static_cast<uint8_t>(month);
                        value.day = static_cast<uint8_t>(day);
                        break;
                    }
                    case QAREADER_TYPE_TIME:
                        value.count = qareader_value_minutes(database, column);
                        break;
                    default:  // a text: its typed text is its display
                        text = part.typed;
                        length = part.typed_length;
                        break;
                    }
                }
            }
            if (display && value.type != QAREADER_TYPE_NULL) value.type = QAREADER_TYPE_TEXT;
            value.offset = static_cast<uint32_t>(batch.arena.size());
            value.length = static_cast<uint32_t>(length);
            if (text != nullptr) batch.arena.append(text, length);
            batch.arena.push_back('\0');
            batch.values.push_back(value);
        }
        ++batch.records;
    }
    return QAREADER_OK;
}

// ---- Python values -----------------------------------------------------------

// The bytes of 0x80 and above of an 8-byte word, as their top bits.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Bytes before the first of 0x80 or above (`length` for ASCII text).
size_t AsciiPrefix(const unsigned char* bytes, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const uint64_t high = word & kHighBits;
        if (high != 0) return i + static_cast<size_t>(std::countr_zero(high)) / 8;
    }
    while (i < length && bytes[i] < 0x80) ++i;
    return i;
}

// Decodes UTF-8 whose code points are all below 0x100 into one byte each, to
// `out` (room for `length` + 8 bytes), from `from`, the first byte of 0x80
// or above (the bytes before it copied already).  Returns the code points, or
// -1 for text beyond Latin-1 or not UTF-8.
ptrdiff_t DecodeLatin1(const unsigned char* bytes, size_t length, size_t from, unsigned char* out) {
    size_t i = from;
    unsigned char* put = out + from;
    while (i < length) {
        if (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            std::memcpy(put, &word, 8);  // the ASCII run's bytes; the rest is written over
            const uint64_t high = word & kHighBits;
            if (high == 0) {
                i += 8;
                put += 8;
                continue;
            }
            const size_t run = static_cast<size_t>(std::countr_zero(high)) / 8;
            i += run;
            put += run;
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            *put++ = lead;
            ++i;
            continue;
        }
        // C2 and C3 lead the two-byte sequences of U+0080 to U+00FF.
        if ((lead & 0xFEu) != 0xC2u || i + 1 >= length || (bytes[i + 1] & 0xC0u) != 0x80u) {
            return -1;
        }
        *put++ = static_cast<unsigned char>(((lead & 0x03u) << 6) | (bytes[i + 1] & 0x3Fu));
        i += 2;
    }
    return put - out;
}

// A text's str.  Made at its final size and kind at once: Python's decoder,
// given text not all ASCII, starts an ASCII str, makes it again wider and
// then shrinks it.  Text beyond Latin-1 (and bytes not UTF-8) goes to the
// decoder.  Needs the GIL (the scratch is shared under it).
PyObject* Text(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t ascii = AsciiPrefix(bytes, length);
    PyObject* object = nullptr;
    if (length == 1 || (length == 2 && ascii == 0)) {
        // Python keeps one str of each code point below 0x100; so does the decoder.
        const unsigned lead = bytes[0];
        const unsigned code = length == 1 ? lead : ((lead & 0x1Fu) << 6) | (bytes[1] & 0x3Fu);
        if (length == 1 ? lead < 0x80 : (lead & 0xFEu) == 0xC2u && (bytes[1] & 0xC0u) == 0x80u) {
            object = PyUnicode_FromOrdinal(static_cast<int>(code));
            if (object == nullptr) throw py::error_already_set();
            return object;
        }
    }
    if (ascii == length) {
        object = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
        if (object == nullptr) throw py::error_already_set();
        std::memcpy(PyUnicode_1BYTE_DATA(object), text, length);
        return object;
    }
    static std::vector<unsigned char> scratch;
    if (scratch.size() < length + 8) scratch.resize(length + 8);
    std::memcpy(scratch.data(), bytes, ascii);
    const ptrdiff_t chars = DecodeLatin1(bytes, length, ascii, scratch.data());
    if (chars >= 0) {
        object = PyUnicode_New(chars, 255);
        if (object == nullptr) throw py::error_already_set();
        std::memcpy(PyUnicode_1BYTE_DATA(object), scratch.data(), static_cast<size_t>(chars));
        return object;
    }
    object = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "replace");
    if (object == nullptr) throw py::error_already_set();
    return object;
}

PyObject* NewReference(const py::object& object) {
    PyObject* pointer = object.ptr();
    Py_INCREF(pointer);
    return pointer;
}

// The times of day, each made once: a read gives the same datetime.time
// object (immutable) for every value of the same minute.
class Times {
public:
    Times() = default;
    ~Times() {
        for (PyObject* time : times_) Py_XDECREF(time);
    }
    Times(const Times&) = delete;
    Times& operator=(const Times&) = delete;

    // A new reference to the time `minutes` after midnight (0 to 1439).
    PyObject* At(int32_t minutes) {
        PyObject*& time = times_[static_cast<size_t>(minutes)];
        if (time == nullptr) {
            time = PyTime_FromTime(minutes / 60, minutes % 60, 0, 0);
            if (time == nullptr) throw py::error_already_set();
        }
        Py_INCREF(time);
        return time;
    }

private:
    std::array<PyObject*, size_t{24} * 60> times_{};
};

// The typed value as records() gives it: str, int, Decimal, date, time or None.
PyObject* TypedObject(const ColumnInfo& column, const Value& value, const char* text,
                      Times& times) {
    switch (value.type) {
    case QAREADER_TYPE_NULL:
        Py_RETURN_NONE;
    case QAREADER_TYPE_DECIMAL:
        if (value.integer && column.kind != QAREADER_KIND_MONEY) {
            PyObject* number = value.fits ? PyLong_FromLongLong(value.int64)
                                          : PyLong_FromString(text, nullptr, 10);
            if (number == nullptr) throw py::error_already_set();
            return number;
        } else {
            py::object decimal = g_decimal(py::str(text, value.length));
            return decimal.release().ptr();
        }
    case QAREADER_TYPE_DATE: {
        PyObject* date = PyDate_FromDate(value.year, value.month, value.day);
        if (date == nullptr) throw py::error_already_set();
        return date;
    }
    case QAREADER_TYPE_TIME:
        return times.At(value.count);
    default:  // text, raw, and values kept as text
        return Text(text, value.length);
    }
}

// ---- Columns for DataFrames ---------------------------------------------------

enum class Target { kString, kInt, kFloat, kDecimal, kDate, kTime };

// A one-dimensional NumPy array filled from the front and grown by doubling,
// so that a column is made where the DataFrame takes it: numpy's resize
// reallocates, which moves no bytes of a large array, where a vector would
// copy it at every doubling and once more into the array.  An object array
// holds its references; a slot not yet filled holds what numpy put there
// (None, or 0 after a resize), released as the slot is filled.  Needs the GIL.
template <typename T>
class ArrayBuilder {
public:
    void Append(T value) {
        if (size_ == capacity_) Grow();
        if constexpr (std::is_same_v<T, PyObject*>) Py_XDECREF(data_[size_]);
        data_[size_++] = value;
    }

    // The array of the values appended; the builder is empty after.
    py::array Take() {
        if (!array_) Grow();
        if constexpr (std::is_same_v<T, PyObject*>) {
            // Shrinking drops slots without releasing what they hold.
            for (size_t i = size_; i < capacity_; ++i) {
                Py_XDECREF(data_[i]);
                data_[i] = nullptr;
            }
        }
        array_.resize(std::vector<py::ssize_t>{static_cast<py::ssize_t>(size_)}, false);
        py::array taken = std::move(array_);  // leaves array_ null
        data_ = nullptr;
        size_ = capacity_ = 0;
        return taken;
    }

private:
    static constexpr size_t kFirstCapacity = 4096;

    void Grow() {
        const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(capacity)};
        if (!array_) {
            if constexpr (std::is_same_v<T, PyObject*>) {
                array_ = py::array(py::dtype("O"), shape);
            } else {
                array_ = py::array_t<T>(shape);
            }
        } else {
            array_.resize(shape, false);
        }
        data_ = static_cast<T*>(array_.mutable_data());
        capacity_ = capacity;
    }

    py::array array_ = py::reinterpret_steal<py::array>(py::handle());  // null until grown
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Builds one column of a DataFrame chunk.  A value that the column's dtype
// cannot hold (kept as text, a fraction in a whole-number column, a date
// beyond datetime64[ns]) becomes a missing value and is counted in `unfit`.
class ColumnBuilder {
public:
    // `shared_sets` (a power of two) for a string column: see SharedSets.
    ColumnBuilder(Target target, size_t shared_sets) : target_(target) {
        if (target == Target::kString) {
            shared_.resize(shared_sets * 2);
            set_mask_ = shared_sets - 1;
        }
    }

    // The sets of each string column's cache of shared texts, when `strings`
    // columns are built at once: kSharedSets each for a few columns, fewer for
    // many, so that the caches of a table of a thousand text fields take a few
    // megabytes together, not 800 (each column's made anew for every chunk).
    static size_t SharedSets(size_t strings) {
        const size_t each = strings == 0 ? kSharedSets : kAllSharedSets / strings;
        return std::clamp<size_t>(std::bit_floor(std::max<size_t>(each, 1)), kFewestSharedSets,
                                  kSharedSets);
    }
    // The shared texts' references are counted before objects_ lets go of them.
    ~ColumnBuilder() { SettleShared(); }
    ColumnBuilder(const ColumnBuilder&) = delete;
    ColumnBuilder& operator=(const ColumnBuilder&) = delete;
    ColumnBuilder(ColumnBuilder&& other) noexcept = default;

    void Add(const ColumnInfo& column, const Value& value, const char* text, Times& times) {
        if (value.type == QAREADER_TYPE_KEPT_AS_TEXT) ++kept_;
        switch (target_) {
        case Target::kString:
            objects_.Append(value.type == QAREADER_TYPE_NULL ? NewReference(g_na)
                                                                : SharedText(text, value.length));
            return;
        case Target::kInt: {
            const bool fits = value.type == QAREADER_TYPE_DECIMAL && value.fits;
            if (value.type != QAREADER_TYPE_NULL && !fits) ++unfit_;
            integers_.Append(fits ? value.int64 : 0);
            missing_.Append(fits ? 0 : 1);
            return;
        }
        case Target::kFloat: {
            double number = std::numeric_limits<double>::quiet_NaN();
            if (value.type == QAREADER_TYPE_DECIMAL) {
                number = value.number;
            } else if (value.type != QAREADER_TYPE_NULL) {
                ++unfit_;
            }
            numbers_.Append(number);
            return;
        }
        case Target::kDate: {
            int64_t nanoseconds = std::numeric_limits<int64_t>::min();  // NaT
            if (value.type == QAREADER_TYPE_DATE) {
                const int64_t days = value.count;
                constexpr int64_t kDay = 86400LL * 1000000000LL;
                if (days > std::numeric_limits<int64_t>::min() / kDay &&
                    days < std::numeric_limits<int64_t>::max() / kDay) {
                    nanoseconds = days * kDay;
                } else {
                    ++unfit_;
                }
            } else if (value.type != QAREADER_TYPE_NULL) {
                ++unfit_;
            }
            integers_.Append(nanoseconds);
            return;
        }
        case Target::kDecimal:
        case Target::kTime:
            if (value.type == QAREADER_TYPE_KEPT_AS_TEXT) {
                ++unfit_;
                objects_.Append(NewReference(py::none()));
            } else if (target_ == Target::kDecimal && value.type == QAREADER_TYPE_DECIMAL) {
                objects_.Append(g_decimal(py::str(text, value.length)).release().ptr());
            } else {
                objects_.Append(TypedObject(column, value, text, times));
            }
            return;
        }
    }

    // ("dtype", arrays...), unfit, kept.  Hands over the objects.
    py::tuple Finish() {
        py::object data;
        switch (target_) {
        case Target::kString:
            SettleShared();
            data = py::make_tuple("string", objects_.Take());
            break;
        case Target::kDecimal:
        case Target::kTime:
            data = py::make_tuple("object", objects_.Take());
            break;
        case Target::kInt:
            data = py::make_tuple("Int64", integers_.Take(), missing_.Take());
            break;
        case Target::kFloat:
            data = py::make_tuple("float64", numbers_.Take());
            break;
        case Target::kDate:
            data = py::make_tuple("datetime64[ns]", integers_.Take());
            break;
        }
        return py::make_tuple(data, unfit_, kept_);
    }

private:
    static constexpr size_t kLongestShared = 24;
    static constexpr size_t kSharedSets = 8192;
    static constexpr size_t kAllSharedSets = 65536;  // of all string columns together
    static constexpr size_t kFewestSharedSets = 64;
    static constexpr uint64_t kSharingWindow = 65536;  // look-ups judged together
    static constexpr uint64_t kFewestHits = 4;
    struct SharedEntry {
        PyObject* object = nullptr;  // borrowed from objects_
        Py_ssize_t owed = 0;         // references handed out, not yet counted
        uint8_t length = 0;
        bool recent = false;  // in a set's first entry: that entry was used last
        char bytes[kLongestShared];
    };

    // Short texts repeat (names, cities, streets): a text met lately is the
    // same str object again, as pandas' own CSV reader does, which saves
    // their memory and the making of each.  Two entries a set, the one used
    // less lately replaced, so that two frequent texts of one set do not
    // drive each other out.  A column whose texts seldom repeat (telephone
    // numbers) stops looking them up: a look-up that misses costs more than
    // the text's making saves when a hit is rarer than one in kFewestHits.
    //
    // The entries borrow their objects, which objects_ holds, and count the
    // references they hand out: these are added to an object's count when it
    // leaves the cache or the column is finished, so that neither a hit nor
    // the replacement of a text seen once touches the object's memory.
    // Until then an object's count is below the references in objects_,
    // which nothing but this builder sees.
    PyObject* SharedText(const char* text, size_t length) {
        if (length > kLongestShared || !sharing_) return Text(text, length);
        if (++looked_up_ == kSharingWindow) {
            sharing_ = hits_ * kFewestHits >= kSharingWindow;
            looked_up_ = hits_ = 0;
            if (!sharing_) return Text(text, length);
        }
        const size_t set = ShortHash(text, length) & set_mask_;
        SharedEntry* const ways = &shared_[set * 2];
        for (int way = 0; way < 2; ++way) {
            SharedEntry& entry = ways[way];
            if (entry.object != nullptr && entry.length == length &&
                SameShort(entry.bytes, text, length)) {
                ways[0].recent = way == 0;
                ++entry.owed;
                ++hits_;
                return entry.object;
            }
        }
        PyObject* object = Text(text, length);
        const int way = ways[0].recent ? 1 : 0;
        ways[0].recent = way == 0;
        SharedEntry& entry = ways[way];
        Settle(entry);
        entry.object = object;
        entry.length = static_cast<uint8_t>(length);
        std::memcpy(entry.bytes, text, length);
        return object;
    }

    static void Settle(SharedEntry& entry) {
        if (entry.owed == 0) return;
        Py_SET_REFCNT(entry.object, Py_REFCNT(entry.object) + entry.owed);
        entry.owed = 0;
    }

    // Every reference handed out counted, before objects_ is let go of.
    void SettleShared() {
        for (SharedEntry& entry : shared_) Settle(entry);
    }

    // The bytes of a text of at most kLongestShared bytes as three words, in
    // loads of a fixed size that overlap (a copy or compare of a variable
    // length costs a call of its own): the first and last eight bytes and the
    // eight after the first, for eight bytes and more; below eight, the
    // first and last four, or the first, middle and last byte.  Equal texts
    // of one length give equal words, and texts of one length with equal
    // words are equal.
    struct ShortWords {
        uint64_t head = 0, middle = 0, tail = 0;
    };
    static ShortWords WordsOf(const char* text, size_t length) {
        ShortWords words;
        if (length >= 8) {
            std::memcpy(&words.head, text, 8);
            std::memcpy(&words.tail, text + length - 8, 8);
            if (length > 16) std::memcpy(&words.middle, text + 8, 8);
        } else if (length >= 4) {
            uint32_t first;
            uint32_t last;
            std::memcpy(&first, text, 4);
            std::memcpy(&last, text + length - 4, 4);
            words.head = first | (uint64_t{last} << 32);
        } else if (length > 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text);
            words.head = bytes[0] | (uint64_t{bytes[length / 2]} << 8) |
                         (uint64_t{bytes[length - 1]} << 16);
        }
        return words;
    }

    static bool SameShort(const char* a, const char* b, size_t length) {
        const ShortWords x = WordsOf(a, length);
        const ShortWords y = WordsOf(b, length);
        return ((x.head ^ y.head) | (x.middle ^ y.middle) | (x.tail ^ y.tail)) == 0;
    }

    // A hash of a text of at most kLongestShared bytes: its words and its
    // length, mixed.
    static uint64_t ShortHash(const char* text, size_t length) {
        const ShortWords words = WordsOf(text, length);
        uint64_t hash = (words.head ^ (words.tail * 0x9E3779B97F4A7C15ULL) ^
                         (words.middle * 0xC2B2AE3D27D4EB4FULL) ^ length) *
                        0xFF51AFD7ED558CCDULL;
        return hash ^ (hash >> 29);
    }


    Target target_;
    std::vector<SharedEntry> shared_;
    size_t set_mask_ = 0;
    bool sharing_ = true;
    uint64_t looked_up_ = 0;  // in the current window
    uint64_t hits_ = 0;
    ArrayBuilder<PyObject*> objects_;
    ArrayBuilder<double> numbers_;
    ArrayBuilder<int64_t> integers_;
    ArrayBuilder<uint8_t> missing_;
    uint64_t unfit_ = 0;
    uint64_t kept_ = 0;
};

// ---- Cursors ----------------------------------------------------------------

// The helper thread of a cursor: runs one job at a time, each handed over by
// Start and waited for by Wait, on the same thread for the cursor's life (a
// read of a million records runs some five hundred jobs).  Neither call may
// hold the GIL: a job may need it.
class Helper {
public:
    Helper() = default;
    ~Helper() { Stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool busy() const { return busy_; }

    void Start(std::function<int()> job) {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        busy_ = true;
        wake_.notify_all();
    }

    // Waits for the job started, if any, and ends the thread.
    void Stop() {
        if (busy_) Wait();
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // The job's result, once it has ended.
    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_; });
        busy_ = false;
        return result_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            std::function<int()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            const int result = job();
            lock.lock();
            result_ = result;
            done_ = true;
            wake_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<int()> job_;
    int result_ = 0;
    bool done_ = false;
    bool stop_ = false;
    bool busy_ = false;  // started and not yet waited for (the caller's side only)
};

// One read of a database: the columns, the mode, what is left to pass over and
// to deliver.  A new read of the same database ends it.
//
// While the caller turns one batch into Python objects, the next batch is read
// on a helper thread (without the GIL), so that reading and the making of
// objects overlap.  The GIL is always released before waiting for that thread,
// which may need it for a file object's methods.
class Cursor {
public:
    Cursor(std::shared_ptr<Handle> handle, const std::vector<int>& fields, bool display,
           uint64_t offset, std::optional<uint64_t> limit)
        : handle_(std::move(handle)), display_(display), skip_(offset), left_(limit),
          to_read_(limit) {
        const qareader_database* database = handle_->described();
        int count = qareader_field_count(database);
        for (int field : fields) {
            if (field < 0 || field >= count) throw py::index_error("no such field");
            columns_.push_back({field, qareader_field_kind(database, field),
                                qareader_field_decimals(database, field)});
        }
        kept_.assign(columns_.size(), 0);
        generation_ = handle_->StartRead();
    }

    // Waits for the helper thread and ends it, without the GIL (it may need it).
    ~Cursor() {
        PyThreadState* state = PyEval_SaveThread();
        helper_.Stop();
        PyEval_RestoreThread(state);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Up to `wanted` records as tuples (or dicts keyed by `names`); an empty
    // list at the end.  With `one_batch`, only records of one batch.
    py::list Rows(size_t wanted, const py::object& names, bool one_batch = false) {
        py::list rows;
        PyObject* keys = names.is_none() ? nullptr : names.ptr();
        const size_t width = columns_.size();
        for (Span span; static_cast<size_t>(rows.size()) < wanted &&
                        (span = Take(wanted - rows.size())).count > 0;) {
            const Batch& batch = *span.batch;
            for (size_t record = span.first; record < span.first + span.count; ++record) {
                const Value* values = &batch.values[record * width];
                py::object row = py::reinterpret_steal<py::object>(
                    keys != nullptr ? PyDict_New() : PyTuple_New(static_cast<Py_ssize_t>(width)));
                if (!row) throw py::error_already_set();
                for (size_t i = 0; i < width; ++i) {
                    const Value& value = values[i];
                    if (value.type == QAREADER_TYPE_KEPT_AS_TEXT) ++kept_[i];
                    const char* text = batch.arena.data() + value.offset;
                    PyObject* item =
                        display_ ? (value.type == QAREADER_TYPE_NULL ? NewReference(py::none())
                                                                     : Text(text, value.length))
                                 : TypedObject(columns_[i], value, text, times_);
                    if (keys != nullptr) {
                        int failed = PyDict_SetItem(row.ptr(), PyTuple_GET_ITEM(keys, i), item);
                        Py_DECREF(item);
                        if (failed != 0) throw py::error_already_set();
                    } else {
                        PyTuple_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(i), item);
                    }
                }
                rows.append(row);
            }
            if (one_batch) break;
        }
        return rows;
    }

    // Up to `wanted` records as columns: (records, [(data, unfit, kept)...]).
    py::tuple Columns(size_t wanted, bool exact) {
        size_t strings = 0;
        for (const ColumnInfo& column : columns_) strings += TargetOf(column, exact) == Target::kString;
        const size_t shared_sets = ColumnBuilder::SharedSets(strings);
        std::vector<ColumnBuilder> builders;
        builders.reserve(columns_.size());
        for (const ColumnInfo& column : columns_) {
            builders.emplace_back(TargetOf(column, exact), shared_sets);
        }
        size_t records = 0;
        const size_t width = columns_.size();
        for (Span span; records < wanted && (span = Take(wanted - records)).count > 0;) {
            const Batch& batch = *span.batch;
            for (size_t i = 0; i < width; ++i) {
                ColumnBuilder& builder = builders[i];
                const ColumnInfo& column = columns_[i];
                for (size_t record = span.first; record < span.first + span.count; ++record) {
                    const Value& value = batch.values[record * width + i];
                    builder.Add(column, value, batch.arena.data() + value.offset, times_);
                }
            }
            records += span.count;
        }
        py::list data;
        for (size_t i = 0; i < width; ++i) {
            py::tuple column = builders[i].Finish();
            kept_[i] += column[2].cast<uint64_t>();
            data.append(column);
        }
        return py::make_tuple(records, data);
    }

    // Iteration by single records, read in batches; `names` as for Rows.
    Cursor& Iterate(const py::object& names) {
        names_ = names;
        return *this;
    }
    py::object Next() {
        const bool more = next_ < rows_.size() || !finished_;
        if (more && (handle_->closed() || handle_->generation() != generation_)) {
            finished_ = true;
            rows_.clear();
            throw std::runtime_error(handle_->closed()
                                         ? "the database was closed during the read"
                                         : "another read of this database has started");
        }
        if (next_ >= rows_.size()) {
            rows_.clear();
            next_ = 0;
            // One batch at most: the rows at hand stay within a batch's bytes.
            py::list rows = Rows(kIterationBatch, names_, true);
            if (rows.empty()) throw py::stop_iteration();
            rows_.reserve(rows.size());
            for (py::handle row : rows) rows_.push_back(py::reinterpret_borrow<py::object>(row));
        }
        return std::move(rows_[next_++]);
    }

    // Values kept as text so far, per column.
    std::vector<uint64_t> kept() const { return kept_; }
    bool finished() const { return finished_; }

private:
    // Records of one batch handed to the caller.
    struct Span {
        const Batch* batch = nullptr;
        size_t first = 0;
        size_t count = 0;
    };

    Target TargetOf(const ColumnInfo& column, bool exact) const {
        if (display_) return Target::kString;
        switch (column.kind) {
        case QAREADER_KIND_NUMBER:
            if (WholeNumbers(column)) return Target::kInt;
            return exact ? Target::kDecimal : Target::kFloat;
        case QAREADER_KIND_MONEY:
            return exact ? Target::kDecimal : Target::kFloat;
        case QAREADER_KIND_DATE:
            return Target::kDate;
        case QAREADER_KIND_TIME:
            return Target::kTime;
        default:
            return Target::kString;
        }
    }

    // The next at most `wanted` records (a count of 0 at the end), from the
    // current batch or the next one.
    Span Take(size_t wanted) {
        if (left_) wanted = std::min<uint64_t>(wanted, *left_);
        if (finished_ || wanted == 0) {
            finished_ = true;
            return {};
        }
        if (used_ == current_->records && !NextBatch()) return {};
        Span span{current_.get(), used_, std::min(wanted, current_->records - used_)};
        used_ += span.count;
        if (left_) *left_ -= span.count;
        return span;
    }

    // Makes the next batch current (the prefetched one, or one read now), and
    // starts reading the one after it.  False at the end.
    bool NextBatch() {
        if (read_all_ && !helper_.busy()) {
            finished_ = true;
            return false;
        }
        int status;
        {
            py::gil_scoped_release release;
            status = helper_.busy() ? helper_.Wait() : Read(*spare_);
        }
        std::swap(current_, spare_);
        used_ = 0;
        if (status == QAREADER_ERROR_ARGUMENT &&
            (handle_->closed() || handle_->generation() != generation_)) {
            finished_ = true;
            throw std::runtime_error(handle_->closed()
                                         ? "the database was closed during the read"
                                         : "another read of this database has started");
        }
        if (status != QAREADER_OK && status != QAREADER_END) {
            finished_ = true;
            handle_->RaiseFailure(status);
        }
        if (status == QAREADER_END || (to_read_ && *to_read_ == 0)) {
            read_all_ = true;
        } else {
            helper_.Start([this] { return Read(*spare_); });
        }
        if (current_->records == 0) finished_ = true;
        return current_->records > 0;
    }

    // Reads a batch (without the GIL; on the helper thread or the caller's,
    // never both at once).
    int Read(Batch& batch) {
        size_t wanted = kBatchRecords;
        if (to_read_) wanted = std::min<uint64_t>(wanted, *to_read_);
        int status = FillBatch(*handle_, generation_, columns_, display_, wanted, &skip_, batch);
        if (to_read_) *to_read_ -= batch.records;
        return status;
    }

    std::shared_ptr<Handle> handle_;
    std::vector<ColumnInfo> columns_;
    bool display_;
    uint64_t skip_;                      // records still to pass over (the reading side)
    std::optional<uint64_t> left_;       // records still to deliver
    std::optional<uint64_t> to_read_;    // records still to read into batches
    uint64_t generation_ = 0;
    bool finished_ = false;              // nothing more to deliver
    bool read_all_ = false;              // nothing more to read
    std::unique_ptr<Batch> current_ = std::make_unique<Batch>();
    std::unique_ptr<Batch> spare_ = std::make_unique<Batch>();
    size_t used_ = 0;                    // records of current_ delivered
    Helper helper_;                      // reading spare_ when busy
    std::vector<uint64_t> kept_;
    Times times_;
    static constexpr size_t kIterationBatch = 1024;
    py::object names_ = py::none();
    std::vector<py::object> rows_;
    size_t next_ = 0;
};

std::string OptionalText(const char* text) { return text != nullptr ? text : ""; }

// ---- Conversions -----------------------------------------------------------

// Set from Python at import: makes the exception for a writer's failure.
py::object g_writer_error_factory;

// Ctrl-C during a conversion, which runs without the GIL: the writer asks
// between records whether to stop, and the answer is Python's own signal
// check, made with the GIL at the first question and then at most every 50 ms
// (taking the GIL for each record would slow the writing); at once when the
// writer is about to wait, or a signal has just ended a wait (errno EINTR: a
// FIFO's open, a write to a pipe that may not be read).  Handlers run in the
// main thread only; elsewhere the check finds nothing.  The exception a
// handler raised (KeyboardInterrupt) is kept for the caller to raise once the
// writer has removed its file.
class SignalCheck {
public:
    static int Stop(void* context) { return static_cast<SignalCheck*>(context)->Caught(); }

    // With the GIL: raises what a handler raised, if it did.
    void RaisePending() {
        RaiseKept(pending_);
    }

private:
    int Caught() {
        const int interrupted = errno;  // the writer reports it when told to stop
        if (pending_) return 1;
        const auto now = std::chrono::steady_clock::now();
        if (interrupted != EINTR && asked_ && now < next_) return 0;
        asked_ = true;
        next_ = now + std::chrono::milliseconds(50);
        {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                py::error_already_set raised;
                pending_ = raised.value();
            }
        }
        // Going on: an EINTR left over must not make the next questions take the GIL.
        errno = pending_ ? interrupted : 0;
        return pending_ ? 1 : 0;
    }

    bool asked_ = false;
    std::chrono::steady_clock::time_point next_;
    py::object pending_;
};

// What a conversion asks for, as qadump's options say it.
struct ConvertRequest {
    int format = QAWRITER_FORMAT_CSV;
    int values = QAWRITER_VALUES_DISPLAY;
    bool header = true;
    int delimiter = 0;
    bool crlf = false;
    bool formula_guard = false;
    bool replace = false;
    std::optional<std::string> table;
    std::optional<std::string> title;
    std::vector<int> fields;
    uint64_t offset = 0;
    uint64_t limit = QAWRITER_ALL_RECORDS;
    // PostgreSQL: the output is the connection; the schema and if_exists.
    std::optional<std::string> schema_name;
    int if_exists = QAWRITER_IF_EXISTS_FAIL;
};

struct ConvertWarning {
    int kind, column, detail;
    uint64_t count, first_record;
    std::string text;  // copied: the writer's texts go with it
};

struct ConvertOutcome {
    int status = QAWRITER_OK;
    int system_error = 0;
    int read_status = QAREADER_OK;  // for QAWRITER_ERROR_READ: the reader's failure
    std::string message;
    uint64_t records = 0;
    uint64_t bytes_sent = 0;  // to a server
    std::vector<ConvertWarning> warnings;
};

// Runs one conversion with the writers' library: the database's records from
// its first, written to `output` (for PostgreSQL, the connection).  Runs without the GIL, under the handle's
// lock, so a read of the same database in progress ends.  The writer is freed
// whatever happens, which removes its temporary file unless it was renamed
// into place.
ConvertOutcome RunConversion(Handle& handle, const std::string& output,
                             const ConvertRequest& request, SignalCheck& signals) {
    ConvertOutcome outcome;
    std::lock_guard<std::mutex> lock(handle.mutex());
    qareader_database* database = handle.database();
    if (database == nullptr) {
        outcome.status = QAWRITER_ERROR_ARGUMENT;
        outcome.message = "the database is closed";
        return outcome;
    }
    handle.EndReads();
    const int rewound = qareader_rewind(database);
    if (rewound != QAREADER_OK) {
        outcome.status = QAWRITER_ERROR_READ;
        outcome.read_status = rewound;
        outcome.message = OptionalText(qareader_error_message(database));
        return outcome;
    }
    qawriter_options options;
    qawriter_options_init(&options);
    options.format = request.format;
    options.values = request.values;
    options.header = request.header ? 1 : 0;
    options.delimiter = request.delimiter;
    options.crlf = request.crlf ? 1 : 0;
    options.formula_guard = request.formula_guard ? 1 : 0;
    options.replace = request.replace ? 1 : 0;
    options.table_name = request.table ? request.table->c_str() : nullptr;
    options.title = request.title ? request.title->c_str() : nullptr;
    if (!handle.native_path().empty()) options.input_path = handle.native_path().c_str();
    options.stop = &SignalCheck::Stop;
    options.stop_context = &signals;
    const bool to_server = request.format == QAWRITER_FORMAT_POSTGRESQL;
    if (to_server) {
        options.conninfo = output.c_str();
        options.schema_name = request.schema_name ? request.schema_name->c_str() : nullptr;
        options.if_exists = request.if_exists;
    }

    std::vector<qawriter_column> columns(request.fields.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        if (qawriter_column_of(database, request.fields[i], &columns[i]) != QAWRITER_OK) {
            outcome.status = QAWRITER_ERROR_ARGUMENT;
            outcome.message = "no field number " + std::to_string(request.fields[i]);
            return outcome;
        }
    }
    qawriter_writer* made = nullptr;
    const int created = qawriter_new(&options, database, columns.data(),
                                     static_cast<int>(columns.size()), &made);
    if (created != QAWRITER_OK) {
        outcome.status = created;
        outcome.message = qawriter_status_text(created);
        return outcome;
    }
    const std::unique_ptr<qawriter_writer, void (*)(qawriter_writer*)> writer(made,
                                                                              &qawriter_free);
    // A server's table is declared from a first reading of the values.
    int status = to_server ? qawriter_plan_database(writer.get(), database, request.offset,
                                                    request.limit)
                           : qawriter_open_path(writer.get(), output.c_str());
    if (status == QAWRITER_OK && to_server) status = qawriter_open_server(writer.get());
    if (status == QAWRITER_OK) {
        status = qawriter_write_database(writer.get(), database, request.offset, request.limit);
    }
    if (status == QAWRITER_OK) status = qawriter_finish(writer.get());
    outcome.records = qawriter_records_written(writer.get());
    outcome.bytes_sent = qawriter_bytes_sent(writer.get());
    if (status != QAWRITER_OK) {
        outcome.status = status;
        outcome.system_error = qawriter_system_error(writer.get());
        outcome.message = qawriter_error_message(writer.get());
        if (outcome.message.empty()) outcome.message = qawriter_status_text(status);
        if (status == QAWRITER_ERROR_READ) outcome.read_status = qawriter_read_status(writer.get());
        return outcome;
    }
    outcome.records = qawriter_records_written(writer.get());
    const int count = qawriter_warning_count(writer.get());
    if (count < 0) {
        outcome.status = count;
        outcome.message = qawriter_status_text(count);
        return outcome;
    }
    for (int i = 0; i < count; ++i) {
        qawriter_warning warning{};
        const int got = qawriter_warning_at(writer.get(), i, &warning);
        if (got != QAWRITER_OK) {
            outcome.status = got;
            outcome.message = qawriter_status_text(got);
            return outcome;
        }
        outcome.warnings.push_back({warning.kind, warning.column, warning.detail, warning.count,
                                    warning.first_record, OptionalText(warning.text)});
    }
    return outcome;
}

// The Python side of a conversion: (records, warnings) with each warning
// (kind, column, detail, count, first record, text); a failure raises.
py::tuple Convert(Handle& handle, const py::bytes& output, const ConvertRequest& request,
                  const py::object& shown_output) {
    handle.described();
    const std::string path = output;
    ConvertOutcome outcome;
    SignalCheck signals;
    {
        py::gil_scoped_release release;
        outcome = RunConversion(handle, path, request, signals);
    }
    signals.RaisePending();
    if (outcome.status == QAWRITER_ERROR_READ) {
        handle.RaisePending();
        RaiseStatus(outcome.read_status, 0, outcome.message, handle.path());
    }
    if (outcome.status != QAWRITER_OK) {
        py::object error = g_writer_error_factory(outcome.status, outcome.system_error,
                                                  outcome.message, shown_output);
        if (outcome.status == QAWRITER_ERROR_SERVER) {
            // How far the load went before the server was heard.
            error.attr("records_sent") = outcome.records;
            error.attr("bytes_sent") = outcome.bytes_sent;
        }
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
    }
    py::list warnings;
    for (const ConvertWarning& warning : outcome.warnings) {
        warnings.append(py::make_tuple(warning.kind, warning.column, warning.detail, warning.count,
                                       warning.first_record,
                                       py::str(warning.text.data(), warning.text.size())));
    }
    return py::make_tuple(outcome.records, warnings);
}

}  // namespace

PYBIND11_MODULE(_reader, module) {
    module.doc() = "The typed reader of Q&A Database files (the engine of the qafilter package).";
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    g_decimal = py::module_::import("decimal").attr("Decimal");
    g_na = py::none();
    qawriter_set_program("qafilter");  // in temporary files' names and messages

    module.def("_set_error_factory", [](py::object factory) { g_error_factory = std::move(factory); },
               "Sets the callable (status, errno, message, path) -> exception.");
    module.def("_set_writer_error_factory",
               [](py::object factory) { g_writer_error_factory = std::move(factory); },
               "Sets the callable (status, errno, message, output) -> exception.");
    module.def("_set_missing", [](py::object missing) { g_na = std::move(missing); },
               "Sets the missing value of string columns (pandas.NA).");
    module.def("version", [] { return std::string(qareader_version()); },
               "The version of the reader library in use.");
    module.def("status_text", [](int status) { return OptionalText(qareader_status_text(status)); });
    module.def("damage_text", [](int kind) { return OptionalText(qareader_damage_text(kind)); });
    module.def("kind_name", [](int kind) { return OptionalText(qareader_kind_name(kind)); });

    py::class_<Handle, std::shared_ptr<Handle>>(module, "Handle",
                                                "An open database of the reader library.")
        .def_static("open_path", &Handle::OpenPath, py::arg("path"), py::arg("encoding"),
                    py::arg("strict"), py::arg("shown_path"))
        .def_static("open_buffer", &Handle::OpenBuffer, py::arg("data"), py::arg("encoding"),
                    py::arg("strict"), py::arg("shown_path"))
        .def_static("open_file", &Handle::OpenFile, py::arg("file"), py::arg("size"),
                    py::arg("encoding"), py::arg("strict"), py::arg("shown_path"))
        .def("close", &Handle::Close, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("closed", &Handle::closed)
        .def("convert",
             [](Handle& handle, const py::bytes& output, const py::object& shown_output,
                int format, int values, bool header, int delimiter, bool crlf,
                bool formula_guard, bool replace, std::optional<std::string> table,
                std::optional<std::string> title, std::vector<int> fields, uint64_t offset,
                uint64_t limit, std::optional<std::string> schema_name, int if_exists) {
                 ConvertRequest request;
                 request.format = format;
                 request.values = values;
                 request.header = header;
                 request.delimiter = delimiter;
                 request.crlf = crlf;
                 request.formula_guard = formula_guard;
                 request.replace = replace;
                 request.table = std::move(table);
                 request.title = std::move(title);
                 request.fields = std::move(fields);
                 request.offset = offset;
                 request.limit = limit;
                 request.schema_name = std::move(schema_name);
                 request.if_exists = if_exists;
                 return Convert(handle, output, request, shown_output);
             },
             py::arg("output"), py::arg("shown_output"), py::arg("format"), py::arg("values"),
             py::arg("header"), py::arg("delimiter"), py::arg("crlf"), py::arg("formula_guard"),
             py::arg("replace"), py::arg("table"), py::arg("title"), py::arg("fields"),
             py::arg("offset"), py::arg("limit"), py::arg("schema_name") = py::none(),
             py::arg("if_exists") = 0,
             "Writes the records to a file, or a PostgreSQL server's table, with the writers' "
             "library: (records, warnings).")
        .def("setting",
             [](const Handle& h, int setting) { return qareader_setting_value(h.described(), setting); })
        .def("currency_symbol",
             [](const Handle& h) { return OptionalText(qareader_currency_symbol(h.described())); })
        .def("format_name",
             [](const Handle& h) { return OptionalText(qareader_format_name(h.described())); })
        .def("encoding",
             [](const Handle& h) { return OptionalText(qareader_encoding(h.described())); })
        .def("file_size", [](const Handle& h) { return qareader_file_size(h.described()); })
        .def("replaced_bytes",
             [](Handle& h) {
                 uint64_t replaced = 0;
                 h.Counters([&](const qareader_database* database) {
                     replaced = qareader_replaced_bytes(database);
                 });
                 return replaced;
             })
        .def("fields",
             [](const Handle& h) {
                 const qareader_database* database = h.described();
                 py::list fields;
                 for (int i = 0, n = qareader_field_count(database); i < n; ++i) {
                     fields.append(py::make_tuple(
                         OptionalText(qareader_field_name(database, i)),
                         OptionalText(qareader_field_column_name(database, i)),
                         qareader_field_kind(database, i), qareader_field_style(database, i),
                         qareader_field_decimals(database, i),
                         qareader_field_grouping(database, i) != 0));
                 }
                 return fields;
             },
             "Per field: (name, column name, kind, style, decimals, grouping).")
        .def("damage",
             [](Handle& h) {
                 struct Kind {
                     uint64_t count, first;
                     std::string text;  // copied under the lock: a read may follow
                 };
                 Kind kinds[QAREADER_DAMAGE_KINDS + 1] = {};
                 h.Counters([&](const qareader_database* database) {
                     for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
                         kinds[kind] = {qareader_damage_count(database, kind),
                                        qareader_damage_first_record(database, kind),
                                        qareader_damage_message(database, kind)};
                     }
                 });
                 py::list damage;
                 for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
                     if (kinds[kind].count == 0) continue;
                     damage.append(py::make_tuple(kind, kinds[kind].text, kinds[kind].count,
                                                  kinds[kind].first));
                 }
                 return damage;
             },
             "Per kind of damage met so far: (kind, text, records, first record).");

    py::class_<Cursor>(module, "Cursor", "One read of a database's records.")
        .def(py::init<std::shared_ptr<Handle>, const std::vector<int>&, bool, uint64_t,
                      std::optional<uint64_t>>(),
             py::arg("handle"), py::arg("fields"), py::arg("display"), py::arg("offset"),
             py::arg("limit"))
        .def("rows",
             [](Cursor& cursor, size_t wanted, const py::object& names) {
                 return cursor.Rows(wanted, names);
             },
             py::arg("wanted"), py::arg("names") = py::none())
        .def("columns", &Cursor::Columns, py::arg("wanted"), py::arg("exact"))
        .def("iterate", &Cursor::Iterate, py::arg("names") = py::none(),
             py::return_value_policy::reference_internal)
        .def("__iter__", [](Cursor& cursor) -> Cursor& { return cursor; },
             py::return_value_policy::reference_internal)
        .def("__next__", &Cursor::Next)
        .def_property_readonly("kept", &Cursor::kept)
        .def_property_readonly("finished", &Cursor::finished);

    module.attr("SETTING_LAYOUT") = static_cast<int>(QAREADER_SETTING_LAYOUT);
    module.attr("SETTING_VERSION") = static_cast<int>(QAREADER_SETTING_VERSION);
    module.attr("SETTING_DATE_FORMAT") = static_cast<int>(QAREADER_SETTING_DATE_FORMAT);
    module.attr("SETTING_TIME_FORMAT") = static_cast<int>(QAREADER_SETTING_TIME_FORMAT);
    module.attr("SETTING_CURRENCY_CHAR") = static_cast<int>(QAREADER_SETTING_CURRENCY_CHAR);
    module.attr("SETTING_CURRENCY_PLACEMENT") =
        static_cast<int>(QAREADER_SETTING_CURRENCY_PLACEMENT);
    module.attr("SETTING_CURRENCY_BLANK") = static_cast<int>(QAREADER_SETTING_CURRENCY_BLANK);
    module.attr("SETTING_DECIMAL_CONVENTION") =
        static_cast<int>(QAREADER_SETTING_DECIMAL_CONVENTION);
    module.attr("SETTING_MONEY_DECIMALS") = static_cast<int>(QAREADER_SETTING_MONEY_DECIMALS);
    module.def("writer_version", [] { return std::string(qawriter_version()); },
               "The version of the writers' library in use.");
    module.def("format_available", [](int format) { return qawriter_format_available(format) != 0; });
    module.attr("ALL_RECORDS") = py::int_(static_cast<uint64_t>(QAWRITER_ALL_RECORDS));
    module.attr("DAMAGE_BLOCK_TOO_SHORT") = py::int_(int{QAREADER_DAMAGE_BLOCK_TOO_SHORT});
    module.attr("DECIMALS_AS_STORED") = static_cast<int>(QAREADER_DECIMALS_AS_STORED);

    // The reader's objects hold Python references: drop them before the
    // interpreter goes.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        g_error_factory = py::object();
        g_writer_error_factory = py::object();
        g_decimal = py::object();
        g_na = py::object();
    }));
}
