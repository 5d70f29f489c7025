// output_stream.h -- the bytes qadump writes itself: listings, SQL statements
//
// A stream is a writer of the library's host format (QAWRITER_FORMAT_HOST),
// which buffers the bytes, writes them to its output (a descriptor, or the
// file it keeps beside its target) and keeps the first failure: every later
// byte is dropped, so a writer checks once, at the end.
#pragma once

#include <string>
#include <string_view>

#include "qawriter.h"

namespace qadump {

class OutputStream {
public:
    // A stream to descriptor `fd` (standard output), of a writer of its own.
    explicit OutputStream(int fd);
    // A stream into `writer` (of the host's format, its output open), not owned.
    explicit OutputStream(qawriter_writer* writer) : writer_(writer) {}
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void Append(std::string_view bytes);
    void Put(char c) { Append(std::string_view(&c, 1)); }

    // Writes what is buffered; false once any write has failed.
    bool Flush();
    bool failed() const { return qawriter_error_status(writer_) != QAWRITER_OK; }
    // The reader of the output went away.
    bool broken_pipe() const {
        return qawriter_error_status(writer_) == QAWRITER_ERROR_BROKEN_PIPE;
    }
    // What the failed write said ("write error: no space left on device").
    std::string error() const { return qawriter_error_message(writer_); }

private:
    qawriter_writer* writer_ = nullptr;
    bool owned_ = false;
};

}  // namespace qadump
