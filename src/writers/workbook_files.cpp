// workbook_files.cpp -- the files libxlsxwriter reads and writes, checked
//
// A temporary file is an unnamed file in the temporary directory (O_TMPFILE,
// or a name removed at once where the file system has no O_TMPFILE), so that
// a kill at any moment leaves nothing behind; libxlsxwriter gets it as a stdio
// stream over this library's own read, write and seek (fopencookie).  The
// workbook itself is written through minizip's file routines (zipOpen2_64),
// also this library's.  Both keep their own position, so that once a write has failed
// they can take the rest without writing it and without losing
// libxlsxwriter's place.
#include "workbook_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "words.h"

#if QAWRITER_HAVE_MINIZIP_HEADER
#include <minizip/zip.h>
#endif

namespace qawriter {

namespace {

// Static TLS: a library loaded by dlopen (into Python) would otherwise get
// the variable on its first use in a thread, from malloc, and the C library
// ends the process when that fails.
__attribute__((tls_model("initial-exec"))) thread_local WorkbookFiles* g_current = nullptr;

// An unnamed file open for reading and writing in `directory`, or -1 with errno.
int OpenAnonymous(const std::string& directory) {
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string path = directory + "/" + ProgramName() + "-XXXXXX";
    const int named = mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0) unlink(path.c_str());
    return named;
}

// Writes all of `size` bytes at `at` (or at the file's position where `at`
// is negative); false with errno when the system takes no more.
bool WriteAll(int fd, const char* data, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t written = at < 0 ? write(fd, data, size) : pwrite(fd, data, size, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        if (at >= 0) at += written;
    }
    return true;
}

// One temporary file: fd -1 where it could not be made.
struct Temporary {
    WorkbookFiles* owner;
    int fd;
    FILE* stream = nullptr;
    off_t position = 0;
    off_t size = 0;
};

bool Usable(const Temporary& file) { return file.fd >= 0 && !file.owner->failed(); }

ssize_t WriteTemporary(void* cookie, const char* data, size_t size) noexcept {
    auto& file = *static_cast<Temporary*>(cookie);
    if (Usable(file) && !WriteAll(file.fd, data, size, file.position)) {
        file.owner->Fail("cannot write a temporary file in " + file.owner->directory(), errno);
    }
    file.position += static_cast<off_t>(size);
    file.size = std::max(file.size, file.position);
    return static_cast<ssize_t>(size);
}

// After a failure every read is the end of the file: libxlsxwriter then takes
// its parts as complete instead of printing that it could not read them.
ssize_t ReadTemporary(void* cookie, char* data, size_t size) noexcept {
    auto& file = *static_cast<Temporary*>(cookie);
    if (!Usable(file)) return 0;
    ssize_t got = 0;
    do {
        got = pread(file.fd, data, size, file.position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        file.owner->Fail("cannot read a temporary file in " + file.owner->directory(), errno);
        return 0;
    }
    file.position += got;
    return got;
}

int SeekTemporary(void* cookie, off64_t* offset, int whence) noexcept {
    auto& file = *static_cast<Temporary*>(cookie);
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.size;
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    file.position = base + *offset;
    *offset = file.position;
    return 0;
}

int CloseTemporary(void* cookie) noexcept {
    auto* file = static_cast<Temporary*>(cookie);
    if (file->fd >= 0 && close(file->fd) != 0 && !file->owner->failed()) {
        file->owner->Fail("cannot write a temporary file in " + file->owner->directory(), errno);
    }
    file->owner->Forget(file->stream);
    delete file;
    return 0;
}

constexpr cookie_io_functions_t kTemporaryRoutines = {ReadTemporary, WriteTemporary, SeekTemporary,
                                                      CloseTemporary};

#if QAWRITER_HAVE_MINIZIP_HEADER

// The workbook: written with write() at a position of its own, seeking only
// where minizip goes back (to a part's header), so that a device is written
// as it comes.
struct Output {
    WorkbookFiles* owner;
    int fd;
    ZPOS64_T position = 0;    // where minizip writes next
    ZPOS64_T end = 0;         // the file's size
    ZPOS64_T descriptor = 0;  // the descriptor's position
};

bool Usable(const Output& out) { return out.fd >= 0 && !out.owner->failed(); }

voidpf ZCALLBACK OpenOutput(voidpf opaque, const void* path, int) noexcept {
    auto* owner = static_cast<WorkbookFiles*>(opaque);
    const int fd =
        open(static_cast<const char*>(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) owner->Fail("cannot open the workbook", errno);
    auto* out = new (std::nothrow) Output{owner, fd};
    if (out == nullptr && fd >= 0) close(fd);
    if (out == nullptr) owner->Fail("cannot open the workbook", ENOMEM);
    return out;
}

uLong ZCALLBACK WriteOutput(voidpf, voidpf stream, const void* data, uLong size) noexcept {
    auto& out = *static_cast<Output*>(stream);
    if (Usable(out) && out.descriptor != out.position &&
        lseek(out.fd, static_cast<off_t>(out.position), SEEK_SET) < 0) {
        out.owner->Fail("cannot seek in the workbook", errno);
    }
    if (Usable(out) && !WriteAll(out.fd, static_cast<const char*>(data), size, -1)) {
        out.owner->Fail("write error", errno);
    }
    out.position += size;
    out.descriptor = out.position;
    out.end = std::max(out.end, out.position);
    return size;
}

uLong ZCALLBACK ReadOutput(voidpf, voidpf, void*, uLong) noexcept { return 0; }

ZPOS64_T ZCALLBACK TellOutput(voidpf, voidpf stream) noexcept {
    return static_cast<Output*>(stream)->position;
}

long ZCALLBACK SeekOutput(voidpf, voidpf stream, ZPOS64_T offset, int origin) noexcept {
    auto& out = *static_cast<Output*>(stream);
    const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? out.position
                                                             : out.end;
    out.position = base + offset;
    return 0;
}

int ZCALLBACK CloseOutput(voidpf, voidpf stream) noexcept {
    auto* out = static_cast<Output*>(stream);
    if (out->fd >= 0 && close(out->fd) != 0 && !out->owner->failed()) {
        out->owner->Fail("write error", errno);
    }
    delete out;
    return 0;
}

int ZCALLBACK OutputError(voidpf, voidpf) noexcept { return 0; }

#endif  // QAWRITER_HAVE_MINIZIP_HEADER

}  // namespace

WorkbookFiles::WorkbookFiles(std::string directory) : directory_(std::move(directory)) {}

WorkbookFiles::~WorkbookFiles() {
    const std::vector<FILE*> left = std::move(open_);
    open_.clear();
    for (FILE* file : left) fclose(file);
}

WorkbookFiles::Scope::Scope(WorkbookFiles& files) : outer_(g_current) { g_current = &files; }

WorkbookFiles::Scope::~Scope() { g_current = outer_; }

std::string WorkbookFiles::TemporaryDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

FILE* WorkbookFiles::OpenTemporary() {
    ++temporary_files_;
    const int fd = failed() ? -1 : OpenAnonymous(directory_);
    if (fd < 0 && !failed()) Fail("cannot create a temporary file in " + directory_, errno);
    auto* file = new (std::nothrow) Temporary{this, fd};
    FILE* stream = file == nullptr ? nullptr : fopencookie(file, "w+", kTemporaryRoutines);
    if (stream == nullptr) {
        if (fd >= 0) close(fd);
        delete file;
        Fail("cannot create a temporary file in " + directory_, ENOMEM);
        return nullptr;
    }
    file->stream = stream;
    open_.push_back(stream);
    return stream;
}

void WorkbookFiles::Fail(const std::string& what, int error_number) {
    if (error_.empty()) error_ = what + ": " + ErrnoText(error_number);
}

void WorkbookFiles::Forget(FILE* file) {
    const auto found = std::find(open_.begin(), open_.end(), file);
    if (found != open_.end()) open_.erase(found);
}

}  // namespace qawriter

// libxlsxwriter's temporary files: an unchecked one of its own kind where no
// workbook of this library's is being written on this thread.
extern "C" __attribute__((visibility("default"))) FILE* lxw_tmpfile(char* directory) {
    qawriter::WorkbookFiles* files = qawriter::g_current;
    try {
        if (files != nullptr) return files->OpenTemporary();
        const int fd = qawriter::OpenAnonymous(
            directory != nullptr ? directory : qawriter::WorkbookFiles::TemporaryDirectory());
        FILE* stream = fd < 0 ? nullptr : fdopen(fd, "w+");
        if (stream == nullptr && fd >= 0) close(fd);
        return stream;
    } catch (const std::bad_alloc&) {
        if (files != nullptr) files->Fail("cannot create a temporary file", ENOMEM);
        return nullptr;
    }
}

#if QAWRITER_HAVE_MINIZIP_HEADER

// The workbook that libxlsxwriter creates through minizip; any other zipOpen
// is minizip's own.
extern "C" __attribute__((visibility("default"))) zipFile zipOpen(const char* path, int append) {
    using OpenZip = zipFile (*)(const void*, int, zipcharpc*, zlib_filefunc64_def*);
    static const auto open_zip = reinterpret_cast<OpenZip>(dlsym(RTLD_NEXT, "zipOpen2_64"));
    if (open_zip == nullptr) return nullptr;  // no minizip: no workbook either
    qawriter::WorkbookFiles* files = qawriter::g_current;
    if (files == nullptr || append != APPEND_STATUS_CREATE) {
        return open_zip(path, append, nullptr, nullptr);
    }
    zlib_filefunc64_def routines = {
        qawriter::OpenOutput, qawriter::ReadOutput,  qawriter::WriteOutput, qawriter::TellOutput,
        qawriter::SeekOutput, qawriter::CloseOutput, qawriter::OutputError, files};
    return open_zip(path, append, nullptr, &routines);
}

#endif  // QAWRITER_HAVE_MINIZIP_HEADER
