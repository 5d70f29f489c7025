// document.h -- one database driven through the filter, as a host engine does
//
// A Document allocates the filter's document record, binds the database file
// to it, installs qadump's output routines and hands the filter its own
// address as the two pass-through values (the low and the high 32 bits), so
// that every output routine finds the document it belongs to.  The output
// routines gather the field list and each record's values (text pieces joined,
// converted to UTF-8); the answer to a record break asks for more until the
// caller's limit is reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter_library.h"
#include "qafilter.h"
#include "record.h"
#include "source_file.h"
#include "text_converter.h"

namespace qadump {

class Document {
public:
    Document(const FilterRoutines& routines, TextConverter& converter);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Binds `source`, opens the database and receives its field list.  On
    // failure `error` says why.  `source` must outlive the document.
    bool Open(SourceFile& source, std::string* error);

    const std::vector<FieldDescription>& fields() const { return fields_; }
    // The format name that opening reported ("Q&A Database").
    const std::string& format_name() const { return format_name_; }

    // Reads records from the start: the first `offset` are passed over, the
    // next `limit` (all when unset) go to `sink`; a null sink only counts.
    // Reading stops at the limit through the answer to the record break.
    void Read(uint64_t offset, std::optional<uint64_t> limit, RecordSink* sink);

    // Record breaks received, and records handed to the sink.
    uint64_t records_read() const { return records_read_; }
    uint64_t records_delivered() const { return records_delivered_; }
    // The sink refused a record (its output failed).
    bool sink_failed() const { return sink_failed_; }
    // An output routine could not keep what it received (out of memory).
    bool out_of_memory() const { return out_of_memory_; }
    // Reading stopped early because the program was interrupted.
    bool interrupted() const { return interrupted_; }

    // Every record break is added to `counter` (for progress).
    void set_record_counter(std::atomic<uint64_t>* counter) { record_counter_ = counter; }

private:
    static Document* FromUser(uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnBreak(uint32_t code, uint32_t argument, uint32_t user1,
                                         uint32_t user2);
    static int32_t QAFILTER_CALL OnValue(const char* text, uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnText(const char* text, uint32_t length, uint32_t more,
                                        uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnTextMore(const char* text, uint32_t length, uint32_t more,
                                            uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnBeginFieldList(uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnFieldInfo(const FieldInfoRecord* info, uint32_t user1,
                                             uint32_t user2);
    static int32_t QAFILTER_CALL OnEndFieldList(uint32_t user1, uint32_t user2);
    static int32_t QAFILTER_CALL OnDeclareSection(uint32_t kind, uint32_t argument2,
                                                  uint32_t argument3, uint32_t user1,
                                                  uint32_t user2);

    int32_t RecordBreak();
    void StartRecord();
    RecordValues::Cell* NextCell();  // null when the record has no room or is not kept
    void StartText(const char* piece, uint32_t length, uint32_t more);
    void AppendPiece(const char* piece, uint32_t length, uint32_t more);
    void FinishText();

    const FilterRoutines& routines_;
    TextConverter& converter_;
    Proc* proc_ = nullptr;
    InputBuffer* stream_ = nullptr;

    std::vector<FieldDescription> fields_;
    std::string format_name_;

    RecordValues record_;
    size_t next_value_ = 0;
    size_t text_cell_ = 0;       // the cell of the text value being gathered, if kept
    bool text_pending_ = false;  // the last value is a text waiting for further pieces
    std::string pending_bytes_;  // its bytes so far, for multi-byte code pages
    bool collect_ = false;

    RecordSink* sink_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t stop_after_ = 0;
    uint64_t records_read_ = 0;
    uint64_t records_delivered_ = 0;
    bool sink_failed_ = false;
    bool out_of_memory_ = false;
    bool interrupted_ = false;
    std::atomic<uint64_t>* record_counter_ = nullptr;
};

}  // namespace qadump
