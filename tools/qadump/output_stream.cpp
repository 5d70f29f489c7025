// output_stream.cpp -- the bytes qadump writes itself: listings, SQL statements
#include "output_stream.h"

#include <new>

namespace qadump {

OutputStream::OutputStream(int fd) : owned_(true) {
    qawriter_options options;
    qawriter_options_init(&options);
    options.format = QAWRITER_FORMAT_HOST;
    const int made = qawriter_new(&options, nullptr, nullptr, 0, &writer_);
    if (made == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
    // Opening a descriptor fails for want of memory alone; a failure of the
    // writes is kept and told as they are.
    if (qawriter_open_fd(writer_, fd) == QAWRITER_ERROR_NO_MEMORY) {
        qawriter_free(writer_);
        throw std::bad_alloc();
    }
}

OutputStream::~OutputStream() {
    if (owned_) qawriter_free(writer_);
}

void OutputStream::Append(std::string_view bytes) {
    if (qawriter_write_bytes(writer_, bytes.data(), bytes.size()) == QAWRITER_ERROR_NO_MEMORY) {
        throw std::bad_alloc();
    }
}

bool OutputStream::Flush() {
    const int flushed = qawriter_flush(writer_);
    if (flushed == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
    return flushed == QAWRITER_OK;
}

}  // namespace qadump
