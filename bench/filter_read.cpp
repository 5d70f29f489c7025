// filter_read.cpp -- reads a database file through the filter's exported names, and nothing else
//
// filter_read [--count | --hash] DATABASE
//
// The host's routines do nothing (or, with --count and --hash, count or hash
// what they receive), so the run time is the filter's own plus reading the
// file.  Prints the totals on standard output; exits 1 when the file cannot be
// read or does not open as a database.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qafilter.h"
#include "quiet_host.h"

namespace {

// A HostFile over a file descriptor, with a read-ahead larger than the
// filter's window, so that one system call serves many of its reads.
struct FileHost {
    HostFile host{};
    int descriptor = -1;
    uint32_t position = 0;  // the file position the filter sees
    uint32_t aheadStart = 0;
    uint32_t aheadFilled = 0;
    uint8_t ahead[64 * 1024];
};

FileHost* Self(HostFile* file) { return static_cast<FileHost*>(file->hostData); }

int32_t QAFILTER_CALL FileRead(HostFile* file, void* buffer, uint32_t size, uint32_t* countOut) {
    FileHost* self = Self(file);
    uint32_t count = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count < size) {
        if (self->position < self->aheadStart ||
            self->position >= self->aheadStart + self->aheadFilled) {
            ssize_t got = pread(self->descriptor, self->ahead, sizeof self->ahead, self->position);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                *countOut = count;
                return 1;
            }
            self->aheadStart = self->position;
            self->aheadFilled = static_cast<uint32_t>(got);
            if (got == 0) break;
        }
        uint32_t offset = self->position - self->aheadStart;
        uint32_t available = self->aheadFilled - offset;
        uint32_t take = available < size - count ? available : size - count;
        std::memcpy(out + count, self->ahead + offset, take);
        count += take;
        self->position += take;
    }
    *countOut = count;
    return 0;
}

int32_t QAFILTER_CALL FileSeek(HostFile* file, uint32_t origin, uint32_t offset) {
    FileHost* self = Self(file);
    if (origin == 0) {
        self->position = offset;
        return 0;
    }
    if (origin == 2) {
        off_t end = lseek(self->descriptor, 0, SEEK_END);
        if (end < 0) return 1;
        self->position = static_cast<uint32_t>(end) + offset;
        return 0;
    }
    self->position += offset;
    return 0;
}

int32_t QAFILTER_CALL FileTell(HostFile* file, uint32_t* positionOut) {
    *positionOut = Self(file)->position;
    return 0;
}

int Usage() {
    std::fputs("usage: filter_read [--count | --hash] DATABASE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qabench::HostMode mode = qabench::HostMode::kQuiet;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0) {
            mode = qabench::HostMode::kCounting;
        } else if (std::strcmp(argv[i], "--hash") == 0) {
            mode = qabench::HostMode::kHashing;
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (path == nullptr) return Usage();

    static FileHost file;
    file.descriptor = open(path, O_RDONLY);
    if (file.descriptor < 0) {
        std::fprintf(stderr, "filter_read: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    file.host.hostData = &file;
    file.host.read = &FileRead;
    file.host.seek = &FileSeek;
    file.host.tell = &FileTell;

    Proc* proc = FylAllocProc();
    InputBuffer* stream = nullptr;
    if (proc != nullptr) FylLocalUp(&file.host, &stream, proc);
    if (stream == nullptr) {
        std::fputs("filter_read: out of memory\n", stderr);
        return 1;
    }
    qabench::InstallHost(proc, mode);
    uint8_t fileInfo[64] = {};  // the filter fills the first 21 bytes
    int status = 0;
    if (FylStreamOpen(stream, 0, 0, fileInfo, proc) != 0) {
        std::fprintf(stderr, "filter_read: %s: not a database the filter can open\n", path);
        status = 1;
    } else {
        FylStreamSection(stream, proc);
        FylStreamRead(stream, proc);
        const qabench::ReadTotals& totals = qabench::Totals();
        std::printf("records %" PRIu64 "\n", totals.records);
        if (mode != qabench::HostMode::kQuiet) {
            std::printf("values %" PRIu64 "\npieces %" PRIu64 "\ntext_bytes %" PRIu64 "\n",
                        totals.values, totals.pieces, totals.textBytes);
        }
        if (mode == qabench::HostMode::kHashing) {
            std::printf("hash %016" PRIx64 "\n", totals.hash);
        }
    }
    HostFile* unbound = nullptr;
    FylLocalDown(stream, &unbound);
    FylFreeProc(proc);
    close(file.descriptor);
    return status;
}
