// record.h -- one record's values as qadump hands them to a writer
//
// A record holds one value per field, in field order, each either null (the
// filter sent no text: an empty number, money, date or time value) or a UTF-8
// string, possibly empty.  The texts live in one buffer that is reused from
// record to record, so gathering a record allocates nothing once the buffer
// has grown to the longest record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qadump {

// A growable byte buffer that does not zero what it hands out.
class ByteBuffer {
public:
    size_t size() const { return size_; }
    const char* data() const { return data_.get(); }
    void clear() { size_ = 0; }

    // Room for `count` more bytes at the end; the caller writes them and then
    // calls Commit with the number actually written.
    char* Reserve(size_t count) {
        if (!data_ || capacity_ - size_ < count) Grow(count);
        return data_.get() + size_;
    }
    void Commit(size_t count) { size_ += count; }

    void Append(const char* bytes, size_t count) {
        if (count == 0) return;
        std::memcpy(Reserve(count), bytes, count);
        size_ += count;
    }

private:
    void Grow(size_t count) {
        size_t wanted = capacity_ == 0 ? 4096 : capacity_ * 2;
        while (wanted - size_ < count) wanted *= 2;
        std::unique_ptr<char[]> larger(new char[wanted]);
        if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
        data_ = std::move(larger);
        capacity_ = wanted;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The values of one record, converted to UTF-8.
class RecordValues {
public:
    struct Cell {
        size_t begin = 0;
        size_t length = 0;
        bool null = true;
    };

    size_t size() const { return cells_.size(); }
    bool is_null(size_t field) const { return cells_[field].null; }
    std::string_view value(size_t field) const {
        const Cell& cell = cells_[field];
        return {text_.data() + cell.begin, cell.length};
    }

    // Starts a record of `fields` values, all null.
    void Reset(size_t fields) {
        cells_.assign(fields, Cell{});
        text_.clear();
    }
    Cell& cell(size_t field) { return cells_[field]; }
    ByteBuffer& text() { return text_; }

private:
    std::vector<Cell> cells_;
    ByteBuffer text_;
};

// One field as the filter describes it, its name converted to UTF-8.
struct FieldDescription {
    std::string name;
    bool text = false;  // a text field (sent in pieces); every other kind is not
    uint32_t style = 0;
};

// One column of the output: a field under a unique name.
struct Column {
    std::string name;         // unique, the same in every format
    std::string stored_name;  // as the database holds it
    size_t field = 0;         // index into the record's values
    bool text = false;
    uint32_t style = 0;
};

// Receives records as the filter reads them.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Returns false to stop reading (the writer failed).
    virtual bool Accept(const RecordValues& record) = 0;
};

}  // namespace qadump
