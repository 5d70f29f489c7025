// reader_fuzzer.cpp -- the reader's public interface over a database file, checked against the
// filter
//
// The same input is read twice: through the filter's exported names by a
// small host that gathers each record's values as the reader does (a text's
// pieces joined, null for a value sent without text, one record per read),
// and through include/qareader.h: open from memory, describe, read every
// record, read on again from a saved position and from the start.  The
// reader's display texts must be the filter's, converted from CP437 by a
// table of this file's own (built from iconv), or in a record whose damage
// cuts texts (one that runs past the end of the file or its block, a record
// too long) the start of it; a record whose block is too short for its value
// offset table (the header's block length, read here from the input) is one
// the reader passes over and counts; its typed values must parse
// back and agree with the stored bytes, and their data (qareader_value_data)
// must give back the typed texts; its counts must agree with what it gave.
#include <iconv.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.h"
#include "qafilter.h"
#include "qafilter_host.hpp"
#include "qareader.h"
#include "utf8_check.h"

namespace qafuzz {

namespace {

// ---- What the filter sends ---------------------------------------------

struct Gathered {
    // Starts as null, so a value made without any text, like kNotSent in TakeRecord, stands for
    // one the filter never sent.
    bool null = true;
    std::string bytes;  // in the database's code page
};
using GatheredRecord = std::vector<Gathered>;

// A host of the filter over the input in memory.  Record breaks are
// answered 1, so that each read gives one record.
class GatheringHost {
public:
    // The object's own address goes into hostData, and the static callbacks below get back to it
    // from there. The host must therefore stay where it was built for as long as the filter holds
    // its file.
    GatheringHost(const uint8_t* data, std::size_t size) : data_(data), size_(size) {
        file_.hostData = this;
        file_.read = &GatheringHost::Read;
        file_.seek = &GatheringHost::Seek;
        file_.tell = &GatheringHost::Tell;
    }
    HostFile* file() { return &file_; }

    std::vector<std::string> names;
    // Values pile up here in the order they are sent; FilterReference::Next clears the list before
    // it starts a read.
    GatheredRecord record;  // the values of the read under way
    // Set by a record break and cleared by Next before each read, so that after the read it tells
    // whether a whole record came.
    bool record_done = false;
    // Stays set once the section break has come, which makes the end final for Next.
    bool section_ended = false;

private:
    // The output callbacks below are private, and the trampolines that pass the filter's calls to
    // them need access.
    friend struct qafilter_host::Trampolines<GatheringHost>;
    int32_t OnBreak(uint32_t code, uint32_t) {
        if (code == QAFILTER_BREAK_RECORD) record_done = true;
        if (code == QAFILTER_BREAK_SECTION) section_ended = true;
        return 1;
    }
    // A null pointer leaves the value null, while an empty text gives a value that is present and
    // empty. CheckValue relies on that difference.
    void OnValue(const char* text) {
        Gathered value;
        if (text != nullptr) {
            value.null = false;
            value.bytes = text;
        }
        Current().push_back(std::move(value));
    }
    // The text is taken by its length and not up to a NUL, so bytes after an embedded NUL are
    // kept.
    void OnText(const char* text, uint32_t length, uint32_t) {
        Gathered value;
        value.null = false;
        value.bytes.assign(text, length);
        Current().push_back(std::move(value));
    }
    // A further piece belongs to the last value: "abc" from OnText and then "de" from here make
    // one value "abcde". A piece with no value before it is dropped, since back() on an empty
    // record would be undefined.
    void OnTextMore(const char* text, uint32_t length, uint32_t) {
        if (!Current().empty()) Current().back().bytes.append(text, length);
    }
    // Clearing here lets a field list that is sent again replace the earlier one instead of adding
    // to it.
    void OnBeginFieldList() { names.clear(); }
    void OnFieldInfo(const FieldInfoRecord* info) {
        // The length is bounded by the array, so a name that fills it without a closing NUL is
        // still read within its bounds.
        names.emplace_back(info->name, strnlen(info->name, sizeof info->name));
    }
    void OnEndFieldList() {}
    void OnDeclareSection(uint32_t, uint32_t, uint32_t) {}

    GatheredRecord& Current() { return record; }

    // A read near the end is short and still succeeds: with 100 bytes of input and the position at
    // 90, a request for 512 copies 10 and moves to 100, and the next request reports 0 bytes.
    static int32_t QAFILTER_CALL Read(HostFile* file, void* buffer, uint32_t size,
                                      uint32_t* countOut) {
        auto* self = static_cast<GatheringHost*>(file->hostData);
        // Seek does not hold the position within the input, so it can lie past the end; the
        // comparison keeps the unsigned subtraction from wrapping to a huge count.
        const uint64_t available =
            self->position_ < self->size_ ? self->size_ - self->position_ : 0;
        const auto count = static_cast<uint32_t>(available < size ? available : size);
        // Skipped for a count of zero, where the position may lie past the input and no pointer to
        // it should be formed.
        if (count > 0) std::memcpy(buffer, self->data_ + self->position_, count);
        self->position_ += count;
        *countOut = count;
        return 0;
    }
    // Origin 2 adds the offset to the input's size, and every other origin takes the offset as the
    // position itself. A position past the end is accepted here, and Read then reports 0 bytes.
    static int32_t QAFILTER_CALL Seek(HostFile* file, uint32_t origin, uint32_t offset) {
        auto* self = static_cast<GatheringHost*>(file->hostData);
        self->position_ = origin == 2 ? self->size_ + offset : offset;
        return 0;
    }
    static int32_t QAFILTER_CALL Tell(HostFile* file, uint32_t* positionOut) {
        auto* self = static_cast<GatheringHost*>(file->hostData);
        // The filter takes positions as 32-bit numbers, so one that does not fit is reported as a
        // failure instead of being cut down.
        if (self->position_ > UINT32_MAX) return 1;
        *positionOut = static_cast<uint32_t>(self->position_);
        return 0;
    }

    HostFile file_{};
    const uint8_t* data_;
    std::size_t size_;
    // Wider than the filter's 32-bit offsets, so that the size plus an offset, or a read that
    // moves past 4 GB, does not wrap round.
    uint64_t position_ = 0;
};

// The input read through the filter, a record per read as the reader reads,
// in step with the reader so that only one record is held at a time.
class FilterReference {
public:
    FilterReference(const uint8_t* data, std::size_t size)
        : host_(data, size), data_(data), size_(size) {
        // If either the allocation or the binding gives nothing, stream_ stays null and Open
        // reports the input as not opened. host_ is declared first, so its file is ready to be
        // handed over here.
        proc_ = FylAllocProc();
        if (proc_ != nullptr) FylLocalUp(host_.file(), &stream_, proc_);
    }
    // The stream is unbound before the Proc it was bound with is freed. host_ is destroyed after
    // this body has run, so its HostFile is still there during both calls.
    ~FilterReference() {
        HostFile* unbound = nullptr;
        if (stream_ != nullptr) FylLocalDown(stream_, &unbound);
        if (proc_ != nullptr) FylFreeProc(proc_);
    }
    // A copy would release the same stream and Proc a second time, and its HostFile would still
    // point at the first object's host.
    FilterReference(const FilterReference&) = delete;
    FilterReference& operator=(const FilterReference&) = delete;

    // Opens and describes; false when the filter does not open the input.
    bool Open() {
        if (stream_ == nullptr) return false;
        // The output routines have to be in place before the calls below, since the field list
        // reaches names() through them.
        qafilter_host::InstallOutputRoutines(&host_, proc_);
        // Room for the file information record, which the open call needs; this host does not look
        // at it afterwards.
        uint8_t info[64] = {};
        if (FylStreamOpen(stream_, 0, 0, info, proc_) != 0) return false;
        FylStreamSection(stream_, proc_);
        return true;
    }
    const std::vector<std::string>& names() const { return host_.names; }

    // The block length of the record block read next, from the header the
    // filter's saved position names (bytes 12 to 15 of its save); the bytes
    // past the input's end read as the filter reads them, 0xFF.
    int16_t NextBlockLength() const {
        uint8_t save[16] = {};
        FylGetData(save, proc_);
        // Joins four bytes, low byte first: 00 0E 00 00 give 0x0E00, which is 3584. The top byte
        // is widened before its shift so that it does not run into the sign bit of an int.
        const uint32_t header = static_cast<uint32_t>(save[12] | save[13] << 8 | save[14] << 16 |
                                                      static_cast<uint32_t>(save[15]) << 24);
        // Takes a 64-bit position, so that a header near the top of the 32-bit range plus 4 or 5
        // does not wrap round to the start of the input.
        const auto byte = [&](uint64_t at) -> uint32_t { return at < size_ ? data_[at] : 0xFF; };
        // The length is signed: bytes 00 02 give 512, while a header wholly past the end reads FF
        // FF, which is -1 and which TableFits turns down.
        return static_cast<int16_t>(byte(uint64_t{header} + 4) | byte(uint64_t{header} + 5) << 8);
    }

    // The next record's values, or null after the last.  Each record break
    // lies further on in the file, so the reads end.
    const GatheredRecord* Next() {
        // Without this a call after the end would ask the filter to read again past its section
        // break.
        if (host_.section_ended) return nullptr;
        host_.record.clear();
        host_.record_done = false;
        // The result is left aside; what counts is whether a record break came. A read that ends
        // without one gives null, and the values it may have sent are not handed out. The pointer
        // returned is to the host's own record, which the next call overwrites.
        FylStreamRead(stream_, proc_);
        return host_.record_done ? &host_.record : nullptr;
    }

private:
    GatheringHost host_;
    const uint8_t* data_;
    std::size_t size_;
    Proc* proc_ = nullptr;
    InputBuffer* stream_ = nullptr;
};

// ---- CP437 to UTF-8, independently of the reader -------------------------

struct Cp437Table {
    // One entry for each byte value, so that converting a text needs no iconv call of its own.
    std::string utf8[256];
    Cp437Table() {
        // If iconv does not know the pair, the handle is -1 and every entry becomes the
        // replacement character, so texts that are not empty then fail to match instead of going
        // unchecked.
        iconv_t convert = iconv_open("UTF-8", "CP437");
        for (int byte = 0; byte < 256; ++byte) {
            // Each byte is converted alone, which is enough because CP437 is a single-byte code
            // page.
            char in[1] = {static_cast<char>(byte)};
            char out[8] = {};
            char* from = in;
            char* to = out;
            std::size_t in_left = 1;
            std::size_t out_left = sizeof out;
            const bool converted =
                convert != reinterpret_cast<iconv_t>(-1) &&
                iconv(convert, &from, &in_left, &to, &out_left) != static_cast<std::size_t>(-1);
            // The entry's length is what iconv wrote: byte 0x82 gives the two bytes C3 A9, and
            // byte 0 gives a string of one NUL, not an empty one.
            utf8[byte] = converted ? std::string(out, static_cast<std::size_t>(to - out))
                                   : std::string("\xEF\xBF\xBD");
        }
        if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
    }
};

// Writes into the caller's string so that its room is reused from value to value. The table is
// built on the first call and shared by the later ones.
void FromCp437(const std::string& bytes, std::string& text) {
    static const Cp437Table table;
    text.clear();
    // A plain char may be signed, so without the cast a byte from 0x80 up would index before the
    // table.
    for (const char byte : bytes) text += table.utf8[static_cast<unsigned char>(byte)];
}

// For the few texts of the description, where a fresh string costs nothing that matters.
std::string FromCp437(const std::string& bytes) {
    std::string text;
    FromCp437(bytes, text);
    return text;
}

// ---- Forms the typed values must have -------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The runs of digits in `text`, as numbers (each at most 9 digits kept).
std::vector<long> DigitRuns(const std::string& text) {
    // Whatever is not a digit only separates runs: "2024/03/07" gives 2024, 3 and 7, so the stored
    // form's separators and leading zeros do not matter to the date and time checks.
    std::vector<long> runs;
    for (std::size_t at = 0; at < text.size();) {
        if (!IsDigit(text[at])) {
            ++at;
            continue;
        }
        long value = 0;
        for (; at < text.size() && IsDigit(text[at]); ++at) {
            // Once the value has reached 100000000 the further digits are skipped, so 1234567890
            // gives 123456789. This keeps a long run from overflowing even a 32-bit long.
            value = value < 100000000 ? value * 10 + (text[at] - '0') : value;
        }
        runs.push_back(value);
    }
    return runs;
}

// A text of zeros alone becomes empty, so "0", "000" and no digits at all compare as equal.
std::string WithoutLeadingZeros(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

// A decimal: optional '-', digits, optionally '.' and digits; its digits are
// the stored ones, its places those stored after the point.
std::string CheckDecimal(const std::string& typed, const std::string& stored, bool integer) {
    // An empty text starts at 0 and fails the integer digit test below, so the later looks at
    // typed[0] have a character to read.
    std::size_t at = typed.empty() || typed[0] != '-' ? 0 : 1;
    const std::size_t integer_begin = at;
    while (at < typed.size() && IsDigit(typed[at])) ++at;
    if (at == integer_begin) return "a decimal without integer digits";
    std::string places;
    if (at < typed.size()) {
        if (typed[at] != '.') return "a decimal holding other than digits and one point";
        places = typed.substr(at + 1);
        if (places.empty()) return "a decimal ending with its point";
        for (const char c : places) {
            if (!IsDigit(c)) return "a decimal holding other than digits after its point";
        }
    }
    // The flag must be set exactly when there are no places: "12" is an integer and "12.00" is
    // not, although its value is whole.
    if (integer != places.empty()) return "is_integer does not say whether the decimal has a point";
    // The minus is looked for anywhere in the stored bytes, not just in front of the digits.
    if (typed[0] == '-' && stored.find('-') == std::string::npos) {
        return "a negative decimal from stored digits without a minus";
    }
    std::string typed_digits;
    for (const char c : typed) {
        if (IsDigit(c)) typed_digits += c;
    }
    // The digits are compared with everything else removed: a typed "1234.50" and a stored
    // "$1,234.50" both give "123450". Dropping leading zeros lets a typed "0.5" match a stored
    // ".5".
    std::string stored_digits;
    for (const char c : stored) {
        if (IsDigit(c)) stored_digits += c;
    }
    if (WithoutLeadingZeros(typed_digits) != WithoutLeadingZeros(stored_digits)) {
        return "a decimal's digits are not the stored digits";
    }
    // Places are the digits that directly follow the last point, so stored "12.5 kg" has one and a
    // text without a point has none.
    const std::size_t point = stored.rfind('.');
    std::size_t stored_places = 0;
    if (point != std::string::npos) {
        while (point + 1 + stored_places < stored.size() &&
               IsDigit(stored[point + 1 + stored_places])) {
            ++stored_places;
        }
    }
    // The digit comparison alone would let the point move: "12.50" and "125.0" hold the same
    // digits 1250, and only their two places against one tell them apart.
    if (places.size() != stored_places) return "a decimal's places are not the stored places";
    return "";
}

// 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string CheckDate(const std::string& typed, const std::string& stored) {
    // The length is tested first so that the fixed positions read below exist. Once all eight are
    // known to be digits, the std::stol calls cannot throw.
    if (typed.size() != 10 || typed[4] != '-' || typed[7] != '-') return "a date not as YYYY-MM-DD";
    for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (!IsDigit(typed[at])) return "a date not as YYYY-MM-DD";
    }
    const long year = std::stol(typed.substr(0, 4));
    const long month = std::stol(typed.substr(5, 2));
    const long day = std::stol(typed.substr(8, 2));
    const long days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month's range is tested before it is used as an index into days. For February 2024 the
    // limit becomes 28 + 1, so day 29 passes.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > days[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) {
        return "a date that is not a real date";
    }
    // The stored bytes must hold exactly three numbers in the order year, month, day. They are
    // compared as numbers, so a stored "2024/3/7" agrees with the typed "2024-03-07".
    const std::vector<long> runs = DigitRuns(stored);
    if (runs.size() != 3 || runs[0] != year || runs[1] != month || runs[2] != day) {
        return "a date other than the stored year, month and day";
    }
    return "";
}

std::string CheckTime(const std::string& typed, const std::string& stored) {
    if (typed.size() != 5 || typed[2] != ':' || !IsDigit(typed[0]) || !IsDigit(typed[1]) ||
        !IsDigit(typed[3]) || !IsDigit(typed[4])) {
        return "a time not as HH:MM";
    }
    const long hour = std::stol(typed.substr(0, 2));
    const long minutes = std::stol(typed.substr(3, 2));
    if (hour > 23 || minutes > 59) return "a time outside 00:00 to 23:59";
    const std::vector<long> runs = DigitRuns(stored);
    // The stored hour is taken modulo 24, so a stored "24:15" must be typed as "00:15". CheckData
    // looks at the flag that keeps the two midnights apart.
    if (runs.size() != 2 || runs[0] % 24 != hour || runs[1] != minutes) {
        return "a time other than the stored hour and minutes";
    }
    return "";
}

// ---- The reader -----------------------------------------------------------

// One value as the reader gives it, to compare two reads of a record.
struct ReadValue {
    int type = 0;
    int reason = 0;
    int integer = 0;
    // The has_ flags tell a null pointer from an empty text, since the string beside them is empty
    // in both cases.
    bool has_display = false;
    std::string display;
    bool has_typed = false;
    std::string typed;
    bool has_stored = false;
    std::string stored;
};

// Folds one value into a digest of everything the reader gives for a record,
// to compare two reads of it without keeping the first.
void MixValue(uint64_t& digest, const ReadValue& value) {
    // Each word is mixed into the result of those before it, so the digest depends on the order of
    // the values as well as on their content.
    const auto mix = [&digest](uint64_t word) {
        digest = (digest ^ word) * 0x100000001B3ull;
        digest ^= digest >> 29;
    };
    // The length goes in ahead of the bytes, so "ab" followed by "c" differs from "a" followed by
    // "bc". A missing text mixes in all ones where an empty one mixes in 0.
    const auto mix_text = [&mix](bool present, const std::string& text) {
        mix(present ? text.size() : ~uint64_t{0});
        for (const char c : text) mix(static_cast<unsigned char>(c));
    };
    mix(static_cast<uint64_t>(value.type));
    mix(static_cast<uint64_t>(value.reason));
    mix(static_cast<uint64_t>(value.integer));
    mix_text(value.has_display, value.display);
    mix_text(value.has_typed, value.typed);
    mix_text(value.has_stored, value.stored);
}

// Holds one reader handle and the first fault found with it. Run opens the input, Describe learns
// the fields, TakeRecord reads and checks one record at a time, and CheckCounts compares the
// totals. An object is good for one Run, because kinds_ and the counts only grow and a second open
// would overwrite the handle.
class ReaderSession {
public:
    ReaderSession(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Closing here covers all of Run's early returns.
    ~ReaderSession() { qareader_close(database_); }
    // Two copies would close the same handle.
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    std::string Run();

private:
    // Only the first fault is kept, as later ones often follow from it. The condition is handed
    // back so that a caller can stop before it uses what failed. The message is built by the
    // caller even when the condition holds, so checks made for every value use a local lambda
    // instead.
    bool Expect(bool condition, const std::string& message) {
        if (!condition && fault_.empty()) fault_ = message;
        return condition;
    }
    // Indexes count from 0 and the message from 1: record 0, field 2 is reported as record 1,
    // field 3.
    std::string Where(std::size_t record, int field) const {
        return " (record " + std::to_string(record + 1) + ", field " + std::to_string(field + 1) +
               ")";
    }
    void Describe(const FilterReference& filter);
    uint64_t TakeRecord(std::size_t record, const GatheredRecord* gathered);
    void CheckValue(std::size_t record, int field, const ReadValue& value,
                    const Gathered& gathered);
    void CheckData(std::size_t record, int field, const ReadValue& value);
    void CheckCounts(uint64_t records);
    // A block needs 12 bytes and then one 2-byte entry more than there are fields. With 10 fields
    // that is 12 + 2 * 11 = 34, so a length of 34 fits and 33 does not. Describe must have set
    // fields_ first.
    bool TableFits(int16_t block_length) const {
        return block_length > 0 && 12 + 2 * (int64_t{fields_} + 1) <= block_length;
    }

    const uint8_t* data_;
    std::size_t size_;
    qareader_database* database_ = nullptr;
    int fields_ = 0;
    // Filled by Describe, one kind for each field, and looked up by CheckValue.
    std::vector<int> kinds_;
    // Values kept as text for each field. CheckValue adds to it, and as it runs in the first pass
    // alone, a record read again is not counted twice.
    std::vector<uint64_t> kept_seen_;
    ReadValue value_;  // the value being looked at, its texts' room reused
    std::vector<qareader_value_parts> parts_;  // the record in one call, against the accessors
    // The filter's text in UTF-8, kept as a member so that its room is reused.
    std::string converted_;
    uint64_t blocks_passed_ = 0;      // the filter's records in blocks too short for their table
    bool texts_may_be_cut_ = false;  // the record being checked has damage that cuts texts
    std::string fault_;
};

// Learns the fields and checks what the reader says of them against the filter's names and against
// the ranges the interface allows. It may return with kinds_ incomplete, so Run goes no further
// when a fault has been recorded.
void ReaderSession::Describe(const FilterReference& filter) {
    fields_ = qareader_field_count(database_);
    const std::vector<std::string>& names = filter.names();
    Expect(static_cast<std::size_t>(fields_) == names.size(),
           "the reader describes " + std::to_string(fields_) + " fields, the filter " +
               std::to_string(names.size()));
    // Holds the column names in lower case, so that a failed insert reveals a repeated one. Letter
    // case is ignored for A to Z: "Name" and "NAME" count as alike.
    std::set<std::string> lowered;
    for (int i = 0; i < fields_; ++i) {
        const char* name = qareader_field_name(database_, i);
        const char* column = qareader_field_column_name(database_, i);
        // Leaves before the null pointer would be compared or read below.
        if (!Expect(name != nullptr && column != nullptr, "a field has no name or column name")) {
            return;
        }
        // The two field counts may differ, which is recorded as a fault above without ending the
        // loop, so the filter's list is indexed only within its size.
        if (static_cast<std::size_t>(i) < names.size()) {
            Expect(name == FromCp437(names[static_cast<std::size_t>(i)]),
                   "a field name is not the filter's" + Where(0, i));
        }
        Expect(ValidUtf8(name) && ValidUtf8(column),
               "a field name is not UTF-8");
        Expect(column[0] != '\0', "a column name is empty");
        std::string low(column);
        for (char& c : low) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        Expect(lowered.insert(low).second, "two column names are alike");
        const int kind = qareader_field_kind(database_, i);
        Expect(kind >= QAREADER_KIND_TEXT && kind <= QAREADER_KIND_RAW,
               "a field's kind is out of range");
        kinds_.push_back(kind);
        const int style = qareader_field_style(database_, i);
        Expect(style >= 1 && style <= 3, "a field's style is not 1, 2 or 3");
        const int decimals = qareader_field_decimals(database_, i);
        Expect(decimals >= QAREADER_DECIMALS_AS_STORED && decimals <= 255,
               "a field's decimals are out of range");
        const int grouping = qareader_field_grouping(database_, i);
        Expect(grouping == 0 || grouping == 1, "a field's grouping is neither 0 nor 1");
        qareader_display display;
        // The struct is looked at only if the call succeeded, since it starts without any values
        // of its own.
        if (Expect(qareader_field_display(database_, i, &display, sizeof display) == QAREADER_OK,
                   "a field has no display" + Where(0, i))) {
            Expect(display.kind == kind && display.currency_symbol != nullptr &&
                       display.date_pattern != nullptr && display.time_pattern != nullptr,
                   "a field's display is not of its kind" + Where(0, i));
            if (kind == QAREADER_KIND_DATE) {
                Expect(display.date_format_shown >= 1 && display.date_format_shown <= 20 &&
                           display.date_pattern[0] != '\0',
                       "a date field's display has no pattern" + Where(0, i));
            }
            // The display has to repeat what the separate calls gave. The mark and the separator
            // must differ, or a number such as 1,234 could be read in two ways.
            if (kind == QAREADER_KIND_NUMBER || kind == QAREADER_KIND_MONEY) {
                Expect(display.decimals == decimals && display.grouping == grouping &&
                           display.decimal_mark != display.group_separator,
                       "a number field's display is not its decimals and grouping" + Where(0, i));
            }
        }
    }
    // Tries the first index on either side of the valid range: the name call answers with null and
    // the kind call with an error code.
    Expect(qareader_field_name(database_, fields_) == nullptr, "a field past the last has a name");
    Expect(qareader_field_kind(database_, -1) == QAREADER_ERROR_ARGUMENT,
           "field -1 does not give an argument error");
    // The setting constants are walked as consecutive numbers. Each value must fit 16 bits, so the
    // -1 that stands for an unknown setting fails here too.
    for (int setting = QAREADER_SETTING_LAYOUT; setting <= QAREADER_SETTING_MONEY_DECIMALS;
         ++setting) {
        const int value = qareader_setting_value(database_, setting);
        Expect(value >= 0 && value <= 0xFFFF,
               "setting " + std::to_string(setting) + " is " + std::to_string(value));
    }
    const int layout = qareader_setting_value(database_, QAREADER_SETTING_LAYOUT);
    Expect(layout == QAREADER_LAYOUT_OLDER || layout == QAREADER_LAYOUT_NEWER,
           "the layout is neither older nor newer");
    Expect(qareader_setting_value(database_, 0) == -1, "setting 0 is not unknown");
    const char* symbol = qareader_currency_symbol(database_);
    Expect(symbol != nullptr && ValidUtf8(symbol),
           "the currency symbol is not UTF-8");
    // Character 0 means that the symbol is empty; any other must be that one byte converted, so
    // 0x9C has to come back as the pound sign's bytes C2 A3. A setting of 256 or more is not one
    // byte and is not compared.
    const int currency = qareader_setting_value(database_, QAREADER_SETTING_CURRENCY_CHAR);
    if (symbol != nullptr && currency >= 0 && currency < 256) {
        Expect(currency == 0 ? symbol[0] == '\0'
                             : symbol == FromCp437(std::string(1, static_cast<char>(currency))),
               "the currency symbol is not the stored character");
    }
    const char* format = qareader_format_name(database_);
    Expect(format != nullptr && std::strcmp(format, "Q&A Database") == 0,
           "the format name is not \"Q&A Database\"");
    const char* encoding = qareader_encoding(database_);
    Expect(encoding != nullptr && std::strcmp(encoding, "CP437") == 0, "the encoding is not CP437");
    Expect(qareader_file_size(database_) == size_, "the file size is not the input's");
}

// The digest of the record just read; each value checked against the
// filter's record `gathered` when it is given.  One value is held at a time
// (a record can hold two thousand texts of 32 KB).
uint64_t ReaderSession::TakeRecord(std::size_t record, const GatheredRecord* gathered) {
    uint64_t digest = 0xCBF29CE484222325ull;
    ReadValue& value = value_;
    parts_.resize(static_cast<std::size_t>(fields_));
    // The one call is made before the accessors, and its pointers are read in the loop after them,
    // so the comparison also relies on the accessors leaving those pointers valid.
    if (qareader_record_values(database_, parts_.data(), fields_) != fields_) {
        Expect(false, "the record in one call does not give every field");
    }
    for (int i = 0; i < fields_; ++i) {
        value.type = qareader_value_type(database_, i);
        value.reason = qareader_value_reason(database_, i);
        value.integer = qareader_value_is_integer(database_, i);
        std::size_t length = 0;
        // Texts are copied by the length given, so an embedded NUL does not shorten them. A null
        // pointer becomes an empty copy, with its has_ flag unset.
        const char* display = qareader_value_display(database_, i, &length);
        value.has_display = display != nullptr;
        value.display.assign(display != nullptr ? display : "", display != nullptr ? length : 0);
        const char* typed = qareader_value_typed(database_, i, &length);
        value.has_typed = typed != nullptr;
        value.typed.assign(typed != nullptr ? typed : "", typed != nullptr ? length : 0);
        const char* stored = qareader_value_stored(database_, i, &length);
        value.has_stored = stored != nullptr;
        value.stored.assign(stored != nullptr ? stored : "", stored != nullptr ? length : 0);
        MixValue(digest, value);
        CheckData(record, i, value);
        const qareader_value_parts& part = parts_[static_cast<std::size_t>(i)];
        // A null pointer reads as an empty view here; whether it was null is compared on its own
        // beside the text.
        const auto text = [](const char* data, std::size_t size) {
            return std::string_view(data != nullptr ? data : "", data != nullptr ? size : 0);
        };
        if (part.type != value.type || part.reason != value.reason ||
            part.integer != value.integer || (part.display != nullptr) != value.has_display ||
            text(part.display, part.display_length) != value.display ||
            (part.typed != nullptr) != value.has_typed ||
            text(part.typed, part.typed_length) != value.typed) {
            Expect(false, "the record in one call differs from the value's accessors" +
                              Where(record, i));
        }
        // On a second reading no filter record is at hand. The digest then stands in for the
        // comparison, and the kept-as-text tally is left as it was.
        if (gathered != nullptr) {
            // A field past the last value the filter sent is checked as null, so the reader must
            // give no display text for it.
            static const Gathered kNotSent;
            const auto index = static_cast<std::size_t>(i);
            CheckValue(record, i, value, index < gathered->size() ? (*gathered)[index] : kNotSent);
        }
    }
    // The index just past the last field must be refused, not answered with some value.
    Expect(qareader_value_type(database_, fields_) == QAREADER_ERROR_ARGUMENT,
           "a value past the last field does not give an argument error");
    return digest;
}

// Two digits at `at` of a typed date or time, whose form CheckValue checks.
int TwoDigitsAt(const std::string& text, std::size_t at) {
    // Does no checking of its own, so the caller must know that both positions exist: CheckData
    // tests for 10 or 5 characters first. "07" gives 7.
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The value's data holds what its typed text says, and each one-piece call
// what the data holds.
void ReaderSession::CheckData(std::size_t record, int field, const ReadValue& value) {
    const auto check = [&](bool condition, const char* message) {
        if (!condition && fault_.empty()) fault_ = message + Where(record, field);
        return condition;
    };
    qareader_data data;
    if (!check(qareader_value_data(database_, field, &data, sizeof data) == QAREADER_OK,
               "a value has no data")) {
        return;
    }
    // A reason is expected only with a value kept as text; with the other types the data must say
    // 0.
    check(data.type == value.type &&
              data.reason == (value.type == QAREADER_TYPE_KEPT_AS_TEXT ? value.reason : 0),
          "a value's data has another type or reason");
    // Starts at 0, which is what remains if the call answers 0 and writes nothing. The number is
    // compared after the call in the same condition, an order that && guarantees.
    int64_t int64 = 0;
    check(qareader_value_int64(database_, field, &int64) ==
                  ((data.flags & QAREADER_DATA_INT64) != 0 ? 1 : 0) &&
              int64 == data.int64,
          "the int64 call differs from the data");
    // A decimal is compared by its bits, which tells -0.0 from 0.0. Every other type must give
    // NaN, the one value that differs from itself.
    const double number = qareader_value_double(database_, field);
    check(value.type == QAREADER_TYPE_DECIMAL
              ? std::bit_cast<uint64_t>(number) == std::bit_cast<uint64_t>(data.number)
              : number != number,
          "the double call differs from the data");
    // Starts at -1, so if the data holds 0 days the call must have written that 0, even where it
    // answers that the value is no date.
    int32_t days = -1;
    check(qareader_value_date(database_, field, &days, nullptr, nullptr, nullptr) ==
                  (value.type == QAREADER_TYPE_DATE ? 1 : 0) &&
              days == data.days,
          "the date call differs from the data");
    // The answer for other types is -1, because 0 is a real time, midnight.
    check(qareader_value_minutes(database_, field) ==
              (value.type == QAREADER_TYPE_TIME ? data.minutes : -1),
          "the minutes call differs from the data");
    const std::string& typed = value.typed;
    switch (value.type) {
        case QAREADER_TYPE_DECIMAL: {
            // Puts the typed text together again from its parts: the negative flag, digits "12",
            // scale 2 and fraction "50" must give "-12.50". A scale of 0 adds no point.
            std::string rebuilt = (data.flags & QAREADER_DATA_NEGATIVE) != 0 ? "-" : "";
            rebuilt.append(data.integer_digits, data.integer_length);
            if (data.scale > 0) {
                rebuilt += '.';
                rebuilt.append(data.fraction_digits, static_cast<std::size_t>(data.scale));
            }
            check(rebuilt == typed, "a decimal's digits are not its typed text");
            // std::from_chars rounds to the nearest double whatever the locale, which makes it a
            // fair measure for the reader's own conversion.
            double nearest = 0;
            std::from_chars(typed.data(), typed.data() + typed.size(), nearest);
            check(std::bit_cast<uint64_t>(nearest) == std::bit_cast<uint64_t>(data.number),
                  "a decimal's double is not the nearest");
            int64_t whole = 0;
            // The whole text must parse: "12.50" stops at its point, and 9223372036854775808, one
            // past the largest int64, gives a range error. In both cases the flag must be unset,
            // and in the fitting ones it must be set with the same number.
            const auto parsed = std::from_chars(typed.data(), typed.data() + typed.size(), whole);
            const bool fits = value.integer != 0 && parsed.ec == std::errc() &&
                              parsed.ptr == typed.data() + typed.size();
            check(
                ((data.flags & QAREADER_DATA_INT64) != 0) == fits && (!fits || whole == data.int64),
                "a decimal's int64 is not its value");
            break;
        }
        case QAREADER_TYPE_DATE:
            if (typed.size() != 10) break;  // CheckValue tells
            // For "2024-03-07" this is 20 * 100 + 24 = 2024, then month 3 and day 7.
            check(data.year == TwoDigitsAt(typed, 0) * 100 + TwoDigitsAt(typed, 2) &&
                      data.month == TwoDigitsAt(typed, 5) && data.day == TwoDigitsAt(typed, 8),
                  "a date's parts are not its typed text");
            break;
        case QAREADER_TYPE_TIME:
            if (typed.size() != 5) break;
            // "13:45" must give 13 * 60 + 45 = 825 minutes.
            check(data.minutes == TwoDigitsAt(typed, 0) * 60 + TwoDigitsAt(typed, 3),
                  "a time's minutes are not its typed text");
            // A stored hour 24 is typed as 00, so this flag is what still tells it from a stored
            // hour 0. It must be set exactly when the stored bytes begin with "24".
            check(((data.flags & QAREADER_DATA_HOUR_24) != 0) == (value.stored.rfind("24", 0) == 0),
                  "a time's hour 24 is not as stored");
            break;
        default:
            // Null values, texts and values kept as text come here: their numeric parts must all
            // be zero, so that no value from an earlier field or record shows through.
            check(data.flags == 0 && data.int64 == 0 && data.number == 0 && data.days == 0 &&
                      data.minutes == 0 && data.integer_digits == nullptr,
                  "a value that is not typed has data");
            break;
    }
}

// Checks one value of the first pass: its display text against the filter's, then the rules that
// tie type, reason, field kind and the three texts together, and last the typed text against the
// stored bytes.
void ReaderSession::CheckValue(std::size_t record, int field, const ReadValue& value,
                               const Gathered& gathered) {
    // The message is made only for a fault: this runs for every value.
    const auto check = [&](bool condition, const char* message) {
        if (!condition && fault_.empty()) fault_ = message + Where(record, field);
        return condition;
    };
    // The rules below are worded in terms of the known types, so an unknown one ends the check
    // here.
    if (!check(value.type >= QAREADER_TYPE_NULL && value.type <= QAREADER_TYPE_KEPT_AS_TEXT,
               "a value's type is out of range")) {
        return;
    }
    // The display text is the filter's, converted.
    if (gathered.null) {
        check(!value.has_display, "a value the filter sent without text has a display text");
    } else if (check(value.has_display, "a value the filter sent has no display text")) {
        FromCp437(gathered.bytes, converted_);
        if (texts_may_be_cut_) {
            // Tests for a beginning: a display of "Smi" passes against "Smith", and one longer
            // than the filter's text does not. An empty display passes as well.
            check(converted_.compare(0, value.display.size(), value.display) == 0,
                  "a cut display text is not the start of the filter's");
        } else {
            check(value.display == converted_, "a display text is not the filter's");
        }
    }
    // This also catches a cut text that ends in the middle of a character, which the comparison of
    // beginnings would let through.
    check(ValidUtf8(value.display) && ValidUtf8(value.typed), "a value is not UTF-8");
    check((value.type == QAREADER_TYPE_NULL) == !value.has_display,
          "only a null value lacks a display text");
    const bool typed_expected =
        value.type != QAREADER_TYPE_NULL && value.type != QAREADER_TYPE_KEPT_AS_TEXT;
    check(value.has_typed == typed_expected,
          "a value's typed text is there when it should not be, "
          "or missing");
    // Holds in both directions: a value kept as text must say why, and no other value may give a
    // reason.
    check((value.reason != QAREADER_REASON_NONE) == (value.type == QAREADER_TYPE_KEPT_AS_TEXT),
          "a reason without keeping as text, or keeping without a reason");
    check(value.reason >= QAREADER_REASON_NONE && value.reason <= QAREADER_REASON_OTHER_FIELD &&
              value.reason != QAREADER_REASON_NO_TYPE,
          "a reason out of range");
    const int kind = kinds_[static_cast<std::size_t>(field)];
    const bool text_kind = kind == QAREADER_KIND_TEXT || kind == QAREADER_KIND_WHOLE_TEXT;
    // A value from a field of another kind (every second field shown) is not
    // its column's: it carries no stored bytes.
    const bool other_field = value.reason == QAREADER_REASON_OTHER_FIELD;
    // Stored bytes must be there exactly for values that are not null, come from the column's own
    // field and are not of a text kind; a raw field's values therefore have them.
    check(value.has_stored ==
              (!text_kind && value.type != QAREADER_TYPE_NULL && !other_field),
          "a value has stored bytes when it should not, or lacks them");
    check(value.stored.size() <= 99 && value.stored.find('\0') == std::string::npos,
          "stored bytes longer than 99 or holding a NUL");
    if (value.type == QAREADER_TYPE_KEPT_AS_TEXT) {
        // Counted for CheckCounts. There is no typed text to parse, so the check ends here.
        ++kept_seen_[static_cast<std::size_t>(field)];
        return;
    }
    std::string fault;
    switch (value.type) {
        case QAREADER_TYPE_TEXT:
            if (value.typed != value.display) fault = "a text's typed text is not its display text";
            if (kind != QAREADER_KIND_RAW && !text_kind)
                fault = "a text from a field of kind " + std::to_string(kind);
            break;
        case QAREADER_TYPE_DECIMAL:
            // The field's kind is tested before the text, since the stored bytes of another kind
            // would only give a misleading fault.
            if (kind != QAREADER_KIND_NUMBER && kind != QAREADER_KIND_MONEY) {
                fault = "a decimal from a field of kind " + std::to_string(kind);
            } else {
                fault = CheckDecimal(value.typed, value.stored, value.integer != 0);
            }
            break;
        case QAREADER_TYPE_DATE:
            fault = kind != QAREADER_KIND_DATE ? "a date from a field of another kind"
                                               : CheckDate(value.typed, value.stored);
            break;
        case QAREADER_TYPE_TIME:
            fault = kind != QAREADER_KIND_TIME ? "a time from a field of another kind"
                                               : CheckTime(value.typed, value.stored);
            break;
        default: break;
    }
    // The message quotes both texts, so that a failing value can be understood without reading the
    // file by hand.
    if (!fault.empty()) {
        Expect(false, fault + " (\"" + value.typed + "\" from \"" + value.stored + "\")" +
                          Where(record, field));
    }
}

// Damage and kept-as-text counts against the records read.
void ReaderSession::CheckCounts(uint64_t records) {
    // Compares the reader's own totals with what the first pass saw. Run calls this after that
    // pass and again after the repeated reads, with the same number of records, so both calls ask
    // for the same totals.
    for (int i = 0; i < fields_; ++i) {
        Expect(qareader_kept_as_text_count(database_, i) == kept_seen_[static_cast<std::size_t>(i)],
               "field " + std::to_string(i + 1) + " counts " +
                   std::to_string(qareader_kept_as_text_count(database_, i)) +
                   " values kept as text, where " +
                   std::to_string(kept_seen_[static_cast<std::size_t>(i)]) + " were seen");
    }
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        const uint64_t count = qareader_damage_count(database_, kind);
        const uint64_t first = qareader_damage_first_record(database_, kind);
        // The chain can run past the end once at most. The record given with it may be 0 even when
        // the damage is counted, so no lower bound is asked for.
        if (kind == QAREADER_DAMAGE_CHAIN_PAST_END) {
            Expect(count <= 1 && first <= records && (count != 0 || first == 0),
                   "the chain's damage is counted other than once");
            continue;
        }
        if (kind == QAREADER_DAMAGE_BLOCK_TOO_SHORT) {
            // This count has an exact expected value, the blocks that Run skipped on the filter's
            // side. Those blocks are not among the numbered records, so a count above 0 does not
            // require a first record of at least 1.
            Expect(count == blocks_passed_ && (count == 0 ? first == 0 : first <= records),
                   "the reader counts " + std::to_string(count) + " blocks passed over, where " +
                       std::to_string(blocks_passed_) + " are too short");
            continue;
        }
        if (kind == QAREADER_DAMAGE_FILE_CHANGED) {
            Expect(count == 0, "a file in memory was found changed while it was read");
            continue;
        }
        Expect(count <= records, "more damaged records than records");
        // The remaining kinds belong to records that were given, so a first record of 0 goes with
        // a count of 0 and otherwise it lies from 1 to the number of records.
        Expect(count == 0 ? first == 0 : first >= 1 && first <= records,
               "the first damaged record is not one of those read");
        Expect(qareader_damage_text(kind) != nullptr, "a damage kind has no text");
    }
    // The kinds run from 1 to QAREADER_DAMAGE_KINDS, and these are the numbers just outside on
    // either side.
    Expect(qareader_damage_count(database_, 0) == 0 &&
               qareader_damage_count(database_, QAREADER_DAMAGE_KINDS + 1) == 0,
           "an unknown damage kind has a count");
    // CP437 has a character for each of the 256 byte values, so no byte should need replacing.
    Expect(qareader_replaced_bytes(database_) == 0, "CP437 bytes were replaced");
}

// The filter's answer to the open decides which status the reader must give. Then the description
// is checked, every record is read in step with the filter, and parts of the file are read again
// through seek and rewind. Faults that would make the later steps meaningless return at once.
std::string ReaderSession::Run() {
    FilterReference filter(data_, size_);
    const bool filter_opened = filter.Open();

    qareader_options options;
    qareader_options_init(&options);
    qareader_error error{};
    const int status = qareader_open_memory(data_, size_, &options, &database_, &error);
    // Tested before the filter's answer, because an empty input has a status of its own and not
    // the one for other inputs that are no database.
    if (size_ == 0) {
        Expect(status == QAREADER_ERROR_EMPTY, "an empty input did not give QAREADER_ERROR_EMPTY");
        return fault_;
    }
    if (!filter_opened) {
        Expect(
            status == QAREADER_ERROR_NOT_A_DATABASE,
            "the filter did not open the input, the reader gave status " + std::to_string(status));
        // A failed open must leave the handle null and fill the error record with the same status
        // and a message.
        Expect(database_ == nullptr && error.status == status && error.message[0] != '\0',
               "a failed open left a handle or no message");
        return fault_;
    }
    if (!Expect(status == QAREADER_OK, "the filter opened the input, the reader gave status " +
                                           std::to_string(status) + ": " + error.message)) {
        return fault_;
    }
    Describe(filter);
    // From here on fields_ and kinds_ are used as indexes and sizes, so a faulty description ends
    // the session.
    if (!fault_.empty()) return fault_;
    kept_seen_.assign(static_cast<std::size_t>(fields_), 0);

    // The first pass: every record, compared with the filter's; the position
    // before the record picked by the input's first byte (or the end) is kept.
    const std::size_t pick = data_[0] % 8;
    qareader_position saved{};
    bool have_saved = false;
    std::size_t saved_at = 0;
    std::vector<uint64_t> digests;
    // One place more than there are kinds, because kinds are numbered from 1 and used as the
    // index.
    uint64_t cutting_damage[QAREADER_DAMAGE_KINDS + 1] = {};
    for (std::size_t record = 0;; ++record) {
        // A first byte of 10 gives a pick of 2, so the position is taken once two records have
        // been read and saved_at is 2. With exactly two records this is the position at the end.
        if (record == pick) {
            have_saved =
                Expect(qareader_tell(database_, &saved) == QAREADER_OK, "qareader_tell failed");
            saved_at = record;
        }
        // The filter's records in blocks too short for their value table are
        // none of the reader's.
        const GatheredRecord* gathered = nullptr;
        for (;;) {
            // The length has to be read before Next, which moves the filter on to the following
            // block.
            const bool fits = TableFits(filter.NextBlockLength());
            gathered = filter.Next();
            // The end is tested first, since the length read there belongs to no record and must
            // not be counted as a block passed over.
            if (gathered == nullptr || fits) break;
            ++blocks_passed_;
        }
        const int next = qareader_next(database_);
        // When the filter has no more records the reader must say so too, which ends the loop with
        // digests holding one entry for each record.
        if (gathered == nullptr) {
            Expect(next == QAREADER_END, "the reader gives more records than the filter (" +
                                             std::to_string(record) + ")");
            break;
        }
        if (!Expect(next == QAREADER_OK, "qareader_next gave status " + std::to_string(next) +
                                             " where the filter gave record " +
                                             std::to_string(record + 1))) {
            break;
        }
        Expect(qareader_record_index(database_) == record + 1, "a record is misnumbered");
        // Read for the first time, a damaged record adds to its kinds' counts.
        texts_may_be_cut_ = false;
        for (int kind : {QAREADER_DAMAGE_FILE_ENDS_IN_RECORD, QAREADER_DAMAGE_VALUE_OUTSIDE_BLOCK,
                         QAREADER_DAMAGE_RECORD_TOO_LONG}) {
            // The totals are cumulative, so a rise since the record before means that this record
            // has the damage: a count going from 2 to 3 marks it as one whose texts may be cut.
            // This has to come before TakeRecord, whose checks read the flag.
            const uint64_t count = qareader_damage_count(database_, kind);
            if (count > cutting_damage[kind]) texts_may_be_cut_ = true;
            cutting_damage[kind] = count;
        }
        digests.push_back(TakeRecord(record, gathered));
        if (!fault_.empty()) return fault_;
    }
    // Asking again must not start over or give an error.
    Expect(qareader_next(database_) == QAREADER_END, "a read after the end is not the end");
    // The input had fewer records than the pick asked for, so the position at the end is used.
    // Reading on from it must then give no record at all.
    if (!have_saved) {
        have_saved =
            Expect(qareader_tell(database_, &saved) == QAREADER_OK, "qareader_tell failed");
        saved_at = digests.size();
    }
    CheckCounts(digests.size());
    if (!fault_.empty()) return fault_;

    // Damage and kept values are counted once, however often a record is read.
    std::vector<uint64_t> damage;
    // Count and first record are stored in pairs, so that one comparison of vectors covers all
    // kinds after the repeated reads.
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        damage.push_back(qareader_damage_count(database_, kind));
        damage.push_back(qareader_damage_first_record(database_, kind));
    }

    // Reading on from the saved position gives the same records again.
    if (have_saved) {
        Expect(qareader_seek(database_, &saved) == QAREADER_OK, "qareader_seek failed");
        // The index must be the number of records before the position: saved after 2 of 5 records
        // it is 2, and the loop then expects records 3, 4 and 5.
        Expect(qareader_record_index(database_) == saved_at, "a seek left another record index");
        for (std::size_t record = saved_at; record < digests.size(); ++record) {
            if (!Expect(qareader_next(database_) == QAREADER_OK,
                        "reading on from a saved position ended early")) {
                break;
            }
            Expect(qareader_record_index(database_) == record + 1,
                   "a record read on from a saved position is misnumbered");
            // Compared by digest alone, as the filter is already at its end and the first reading
            // was not kept.
            Expect(TakeRecord(record, nullptr) == digests[record],
                   "a record read on from a saved position differs" + Where(record, 0));
            if (!fault_.empty()) return fault_;
        }
        Expect(qareader_next(database_) == QAREADER_END,
               "reading on from a saved position gives more records");
    }
    // A file without records has no first digest to compare with.
    if (!digests.empty()) {
        Expect(qareader_rewind(database_) == QAREADER_OK, "qareader_rewind failed");
        // The record is taken only if the step to it succeeded, which && makes sure of.
        Expect(qareader_next(database_) == QAREADER_OK && TakeRecord(0, nullptr) == digests[0],
               "the first record read again after a rewind differs");
    }
    std::vector<uint64_t> damage_after;
    for (int kind = 1; kind <= QAREADER_DAMAGE_KINDS; ++kind) {
        damage_after.push_back(qareader_damage_count(database_, kind));
        damage_after.push_back(qareader_damage_first_record(database_, kind));
    }
    // The saved position and the rewind have led through records already counted, so each count
    // and each first record must be as before.
    Expect(damage_after == damage, "reading records again changed the damage counts");
    CheckCounts(digests.size());
    return fault_;
}

}  // namespace

// A new session for each input, so nothing carries over from one input to the next except the
// conversion table, which does not change.
std::string RunReaderSession(const uint8_t* data, std::size_t size) {
    ReaderSession session(data, size);
    return session.Run();
}

}  // namespace qafuzz
