// source.h -- the database file as the filter's HostFile: a path, memory or the caller's routines
//
// The filter reads through a 2048-byte window and asks for the position
// before every refill; a source answers the position from its own count.  A
// file on disk and the caller's routines are read in larger chunks, so that a
// whole read costs one system call (or one call of the caller) per chunk.  A
// failed read is reported to the filter as a failure, which it treats as the
// end of the file, and kept for the reader to report.  So is a file that
// proves shorter than its size at open, or (for a path) whose size or time of
// change differ at the end of reading: it changed while it was read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qafilter.h"
#include "qareader.h"

namespace qareader {

class Source {
public:
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    HostFile* host_file() { return &host_; }
    uint64_t size() const { return size_; }

    // The first read that failed since the last ClearReadError: true, the
    // system's error number (0 when the caller's routine failed) and a text
    // such as "input/output error".
    bool read_failed() const { return read_failed_; }
    int read_errno() const { return read_errno_; }
    const std::string& read_error() const { return read_error_; }
    void ClearReadError();

    // Whether the file was found to have changed since the last call: a read
    // gave fewer bytes than the size it had at open promised, or
    // CheckUnchanged found it changed.
    bool TakeChange();
    // The first change found, in words ("reading found its end at byte 100
    // of the 3000 it had when opened"); "" when none.  Throws std::bad_alloc.
    std::string ChangeText() const;
    // Looks at the file once more where it can (a path: its size and time of
    // change against those at open).
    virtual void CheckUnchanged() {}

protected:
    Source();

    // Copies up to `size` bytes from `position` on, storing the count (0 at
    // the end of the file).  Returns false after recording a failure.
    virtual bool ReadAt(uint64_t position, char* buffer, size_t size, size_t* count) = 0;

    // Records a failed read; only the first one is kept.
    void RecordFailure(int error_number, const std::string& text);
    enum class Change { kNone, kEndedEarly, kSizeChanged, kWritten };
    // Records a change of the file; the first one is kept: for kEndedEarly the
    // offset where it ended, for kSizeChanged the size now.
    void RecordChange(Change change, uint64_t at = 0);

    uint64_t size_ = 0;

private:
    static int32_t QAFILTER_CALL HostRead(HostFile* file, void* buffer, uint32_t size,
                                          uint32_t* count_out);
    static int32_t QAFILTER_CALL HostSeek(HostFile* file, uint32_t origin, uint32_t offset);
    static int32_t QAFILTER_CALL HostTell(HostFile* file, uint32_t* position_out);

    HostFile host_{};
    uint64_t position_ = 0;
    bool read_failed_ = false;
    int read_errno_ = 0;
    std::string read_error_;
    bool change_pending_ = false;
    Change change_ = Change::kNone;
    uint64_t change_at_ = 0;
};

// The outcome of opening a source: a status, and for a failure the system's
// error number (for QAREADER_ERROR_IO) and a message without the path.
struct SourceOpening {
    int status = QAREADER_OK;
    int system_error = 0;
    std::string message;
};

// Each returns the source, or null with `opening` saying why: an empty file,
// one of 4 GiB or more (the format's offsets are 32-bit), and for a path one
// that cannot be opened, a directory or a file that is not a regular file.
// The memory and the routines must outlive the source.  Throws std::bad_alloc.
std::unique_ptr<Source> OpenPathSource(const char* path, SourceOpening* opening);
std::unique_ptr<Source> OpenMemorySource(const void* data, size_t size, SourceOpening* opening);
std::unique_ptr<Source> OpenIoSource(const qareader_io& io, SourceOpening* opening);

// The system's text for `error_number`, starting with a small letter
// ("no such file or directory").
std::string ErrnoText(int error_number);

}  // namespace qareader
