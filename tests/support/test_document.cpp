// test_document.cpp -- the host's order of calls for one document
#include "test_document.h"

#include <stdexcept>

namespace qatest {

// Follows a host's order of calls: the record comes first because the binding and the output
// routines both need it. The destructor goes backwards, unbinding the stream before it frees the
// record.
TestDocument::TestDocument(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
    proc = FylAllocProc();
    if (proc == nullptr) throw std::bad_alloc();
    FylLocalUp(file.file(), &stream, proc);
    if (stream == nullptr) throw std::bad_alloc();
    host.Install(proc);
}

TestDocument::~TestDocument() {
    HostFile* unbound = nullptr;
    if (stream != nullptr) FylLocalDown(stream, &unbound);
    FylFreeProc(proc);
}

int16_t TestDocument::Open() { return FylStreamOpen(stream, 0, 0, file_info, proc); }

}  // namespace qatest
