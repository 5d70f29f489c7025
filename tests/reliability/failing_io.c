/* failing_io.c -- a damaged disk, a full one, and the Nth call of a kind failing,
 * loaded into a program with LD_PRELOAD
 *
 * QAFILTER_FAIL_READS="DEVICE:INODE:OFFSET" names one file by its device and
 * inode numbers: every read(), pread() and readv() of it that starts at OFFSET
 * or later fails with EIO.
 * QAFILTER_DISK_SPACE="BYTES": a write to a regular file that would make it
 * reach beyond BYTES fails with ENOSPC, as on a full disk.
 * QAFILTER_CUT_FILE="DEVICE:INODE:OFFSET:SIZE": the first read of that file
 * that starts at OFFSET or later first cuts it to SIZE bytes (or extends it),
 * as another program might while it is read.
 *
 * QAFILTER_FAULT="KIND:N:ERRNO" fails the Nth call of one kind with ERRNO
 * (ENOSPC, EIO, EINTR or ENOMEM), that call only; N = 0 only counts.  The
 * kinds: open, read, write, fsync, rename, close, unlink, ftruncate, tmpfile
 * and malloc.  Only calls on the files in QAFILTER_FAULT_SCOPE count: a list
 * of path prefixes separated by ':' (a pipe is named "pipe:[INODE]"), matched
 * against the path a call names or the one its descriptor was opened by
 * (/proc/self/fd), so that the dynamic loader's calls, an interpreter's
 * imports and the terminal never count.  Temporary files (tmpfile, mkstemp,
 * O_TMPFILE) count wherever they lie, and so do allocations, from the first
 * call on a file in scope on (with QAFILTER_FAULT_GATED, only where
 * failing_io_count_allocations says).  QAFILTER_FAULT_COUNTS names a file of two
 * 64-bit counters (the calls of the kind, the faults injected) that the
 * process and its children share, so that N counts across a whole operation
 * and the caller learns whether a run reached its Nth call.
 *
 * glibc's stdio reads and writes its files through calls of its own, which no
 * preloaded library sees.  A stream on a file in scope (fopen, fdopen,
 * tmpfile) is therefore made a cookie stream over the same descriptor, whose
 * reads, writes, seeks and close are the calls below, and which fails as a
 * stdio file does: its error flag set, errno kept, EINTR not retried.
 * Everything else reads and writes as usual.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int configured;
static int reads_fail;
static dev_t failing_device;
static ino_t failing_inode;
static off_t failing_from;
static int disk_limited;
static long long disk_space;
static int cut_pending;
static dev_t cut_device;
static ino_t cut_inode;
static off_t cut_from;
static off_t cut_to;

enum Kind {
    kNone,
    kOpen,
    kRead,
    kWrite,
    kFsync,
    kRename,
    kClose,
    kUnlink,
    kFtruncate,
    kTmpfile,
    kMalloc,
    kKinds
};

static const char* const kKindNames[kKinds] = {"",          "open",    "read",  "write",
                                               "fsync",     "rename",  "close", "unlink",
                                               "ftruncate", "tmpfile", "malloc"};

enum { kMostScopes = 8, kMostTemporaries = 64 };

static enum Kind fault_kind = kNone;
static uint64_t fault_at;
static int fault_errno;
static uint64_t local_counters[2];
static uint64_t* counters = local_counters; /* the calls counted, the faults injected */
static char scopes[kMostScopes][PATH_MAX];
static size_t scope_count;
static int started; /* a file in scope was touched: temporary files and allocations count */
/* failing_io_count_allocations: allocations count only while it says so */
static int allocations_gated;
static int allocations_counted;

static struct {
    dev_t device;
    ino_t inode;
} temporaries[kMostTemporaries];
static int temporary_count;

static __thread int inside; /* our own work: allocations there never count */
static void* real_write;    /* for the crash handler */

/* RTLD_NEXT skips this library's own definition; calling read() by name inside the wrapper would
   recurse. */
static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* --- Allocation, resolved once; dlsym's own needs come from a small arena -- */

static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void (*real_free)(void*);
static int (*real_posix_memalign)(void**, size_t, size_t);
static void* (*real_aligned_alloc)(size_t, size_t);
static void* (*real_memalign)(size_t, size_t);
static int resolving;
static _Alignas(16) char arena[4096];
static size_t arena_used;

static void* ArenaAllocate(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if (arena_used + size > sizeof arena) return NULL;
    void* block = arena + arena_used;
    arena_used += size;
    return block;
}

static int FromArena(const void* block) {
    return (const char*)block >= arena && (const char*)block < arena + sizeof arena;
}

static void ResolveAllocation(void) {
    if (real_free != NULL || resolving) return;
    resolving = 1;
    real_malloc = (void* (*)(size_t))Next("malloc");
    real_calloc = (void* (*)(size_t, size_t))Next("calloc");
    real_realloc = (void* (*)(void*, size_t))Next("realloc");
    real_posix_memalign = (int (*)(void**, size_t, size_t))Next("posix_memalign");
    real_aligned_alloc = (void* (*)(size_t, size_t))Next("aligned_alloc");
    real_memalign = (void* (*)(size_t, size_t))Next("memalign");
    real_free = (void (*)(void*))Next("free");
    resolving = 0;
}

/* --- Configuration --------------------------------------------------------- */

static int ErrnoNamed(const char* name) {
    if (strcmp(name, "ENOSPC") == 0) return ENOSPC;
    if (strcmp(name, "EINTR") == 0) return EINTR;
    if (strcmp(name, "ENOMEM") == 0) return ENOMEM;
    return EIO;
}

static void ConfigureFault(void) {
    const char* fault = getenv("QAFILTER_FAULT");
    char kind[16] = "", error_name[16] = "";
    unsigned long long at = 0;
    if (fault == NULL || sscanf(fault, "%15[a-z]:%llu:%15[A-Z]", kind, &at, error_name) != 3) {
        return;
    }
    for (int i = 1; i < kKinds; ++i) {
        if (strcmp(kind, kKindNames[i]) == 0) fault_kind = (enum Kind)i;
    }
    fault_at = at;
    fault_errno = ErrnoNamed(error_name);
    if (getenv("QAFILTER_FAULT_GATED") != NULL) allocations_gated = 1;
    for (const char* scope = getenv("QAFILTER_FAULT_SCOPE"); scope != NULL && *scope != '\0';) {
        /* "pipe:[INODE]" holds a colon of its own. */
        const char* end = strchr(strncmp(scope, "pipe:", 5) == 0 ? scope + 5 : scope, ':');
        const size_t length = end == NULL ? strlen(scope) : (size_t)(end - scope);
        if (length > 0 && length < PATH_MAX && scope_count < kMostScopes) {
            memcpy(scopes[scope_count], scope, length);
            scopes[scope_count++][length] = '\0';
        }
        scope = end == NULL ? NULL : end + 1;
    }
    const char* counts = getenv("QAFILTER_FAULT_COUNTS");
    if (counts != NULL) {
        int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))Next("open");
        const int fd = real_open(counts, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void* shared =
                mmap(NULL, sizeof local_counters, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED) counters = (uint64_t*)shared;
            ((int (*)(int))Next("close"))(fd);
        }
    }
}

static void Configure(void) {
    if (configured) return;
    ++inside;
    ResolveAllocation();
    const char* reads = getenv("QAFILTER_FAIL_READS");
    const char* space = getenv("QAFILTER_DISK_SPACE");
    unsigned long long device = 0, inode = 0;
    long long from = 0;
    if (reads != NULL && sscanf(reads, "%llu:%llu:%lld", &device, &inode, &from) == 3) {
        failing_device = (dev_t)device;
        failing_inode = (ino_t)inode;
        failing_from = (off_t)from;
        reads_fail = 1;
    }
    if (space != NULL && sscanf(space, "%lld", &disk_space) == 1) disk_limited = 1;
    const char* cut = getenv("QAFILTER_CUT_FILE");
    long long to = 0;
    if (cut != NULL && sscanf(cut, "%llu:%llu:%lld:%lld", &device, &inode, &from, &to) == 4) {
        cut_device = (dev_t)device;
        cut_inode = (ino_t)inode;
        cut_from = (off_t)from;
        cut_to = (off_t)to;
        cut_pending = 1;
    }
    ConfigureFault();
    configured = 1;
    --inside;
}

/* Cuts the file before the read that is due, through the descriptor's name. */
static void CutIfDue(int fd, off_t offset) {
    struct stat status;
    if (!configured) Configure();
    if (!cut_pending || offset < cut_from || fstat(fd, &status) != 0) return;
    if (status.st_dev != cut_device || status.st_ino != cut_inode) return;
    cut_pending = 0;
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    if (truncate(name, cut_to) != 0) perror("failing_io: truncate");
}

/* A crash under a fault shows where it happened, so that a crash in a library can
 * be told from one in the program (unless a sanitizer reports it already). */
static void OnCrash(int signal_number) {
    static const char kHead[] = "failing_io: crashed; the stack:\n";
    void* frames[64];
    if (((ssize_t(*)(int, const void*, size_t))real_write)(2, kHead, sizeof kHead - 1) > 0) {
        backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

__attribute__((constructor)) static void ConfigureAtStart(void) {
    Configure();
    struct sigaction existing;
    if (fault_kind == kNone || sigaction(SIGSEGV, NULL, &existing) != 0 ||
        existing.sa_handler != SIG_DFL) {
        return;
    }
    real_write = Next("write");
    void* frame;
    backtrace(&frame, 1); /* loads what backtrace needs before any crash */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnCrash;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    sigaction(SIGABRT, &action, NULL); /* the C library's own checks: a bad free() */
}

/* --- Which calls count ----------------------------------------------------- */

static int PathMatches(const char* path) {
    for (size_t i = 0; i < scope_count; ++i) {
        const char* scope = scopes[i];
        const size_t length = strlen(scope);
        if (strncmp(scope, "pipe:", 5) == 0) {
            if (strcmp(path, scope) == 0) return 1;
        } else if (strncmp(path, scope, length) == 0 &&
                   (path[length] == '/' || path[length] == '\0' || scope[length - 1] == '/')) {
            return 1;
        }
    }
    return 0;
}

static void DescriptorLink(int fd, char* link, size_t size) {
    char name[40] = "/proc/self/fd/";
    char digits[16];
    int count = 0;
    unsigned value = (unsigned)fd;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    size_t at = strlen(name);
    while (count > 0) name[at++] = digits[--count];
    name[at] = '\0';
    const ssize_t length = readlink(name, link, size - 1);
    link[length > 0 ? length : 0] = '\0';
}

static int IsTemporary(int fd) {
    struct stat status;
    if (temporary_count == 0 || fstat(fd, &status) != 0) return 0;
    for (int i = 0; i < temporary_count; ++i) {
        if (temporaries[i].device == status.st_dev && temporaries[i].inode == status.st_ino) {
            return 1;
        }
    }
    return 0;
}

static void NoteTemporary(int fd) {
    struct stat status;
    if (fd < 0 || temporary_count >= kMostTemporaries || fstat(fd, &status) != 0) return;
    temporaries[temporary_count].device = status.st_dev;
    temporaries[temporary_count++].inode = status.st_ino;
}

static int DescriptorInScope(int fd) {
    if (fd < 0) return 0;
    char link[PATH_MAX];
    DescriptorLink(fd, link, sizeof link);
    return PathMatches(link) || IsTemporary(fd);
}

/* `path` as seen from `directory` (AT_FDCWD or a descriptor), absolute. */
static int PathInScope(int directory, const char* path) {
    if (path == NULL) return 0;
    if (path[0] == '/') return PathMatches(path);
    char full[PATH_MAX];
    if (directory == AT_FDCWD) {
        if (getcwd(full, sizeof full) == NULL) return 0;
    } else {
        DescriptorLink(directory, full, sizeof full);
    }
    const size_t length = strlen(full);
    if (length + 1 + strlen(path) >= sizeof full) return 0;
    full[length] = '/';
    strcpy(full + length + 1, path);
    return PathMatches(full);
}

/* Counts a call of `kind`; whether it is the one that fails (errno set). */
static int Counted(enum Kind kind) {
    const uint64_t call = __atomic_add_fetch(&counters[0], 1, __ATOMIC_SEQ_CST);
    if (call != fault_at) return 0;
    __atomic_add_fetch(&counters[1], 1, __ATOMIC_SEQ_CST);
    errno = kind == kMalloc ? ENOMEM : fault_errno;
    return 1;
}

/* Whether a call of `kind` is looked at: it may fail, or it may begin the work. */
static int Armed(enum Kind kind) {
    if (!configured) Configure();
    return fault_kind != kNone && !inside &&
           (kind == fault_kind || (!started && (fault_kind == kMalloc || fault_kind == kTmpfile)));
}

/* A call on descriptor `fd`: whether it fails.  A stream's reads and writes are
 * not interrupted: stdio gives up on EINTR, which a regular file never returns. */
static int DescriptorFails(enum Kind kind, int fd, int stream) {
    if (!Armed(kind) || (stream && fault_errno == EINTR)) return 0;
    const int saved = errno;
    const int in_scope = DescriptorInScope(fd);
    errno = saved;
    if (!in_scope) return 0;
    started = 1;
    return kind == fault_kind && Counted(kind);
}

/* A call naming `path` (or either of two paths): whether it fails. */
static int PathFails(enum Kind kind, int directory, const char* path, int other_directory,
                     const char* other_path) {
    if (!Armed(kind)) return 0;
    const int saved = errno;
    const int in_scope = PathInScope(directory, path) || PathInScope(other_directory, other_path);
    errno = saved;
    if (!in_scope) return 0;
    started = 1;
    return kind == fault_kind && Counted(kind);
}

/* A temporary file's creation or an allocation, which count once the work began. */
static int UnscopedFails(enum Kind kind) {
    return Armed(kind) && started && kind == fault_kind && Counted(kind);
}

/* --- The damaged disk and the full one ------------------------------------- */

static int ReadFails(int fd, off_t offset) {
    struct stat status;
    if (!configured) Configure();
    if (!reads_fail || offset < failing_from || fstat(fd, &status) != 0) return 0;
    return status.st_dev == failing_device && status.st_ino == failing_inode;
}

/* offset < 0: the write goes where the file's position is. */
static int WriteFails(int fd, off_t offset, size_t size) {
    struct stat status;
    if (!configured) Configure();
    /* An empty write passes, and so does one on a descriptor fstat rejects, which leaves the real
       call to report its own error. */
    if (!disk_limited || size == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
    /* With disk_space 100 and offset 90, 10 bytes still fit and 11 fail. The whole write is
       refused; no part of it is written. */
    return (long long)offset + (long long)size > disk_space;
}

/* Lets writev be judged as one write of all its buffers together. */
static size_t Total(const struct iovec* vector, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    return total;
}

/* --- Reads and writes ------------------------------------------------------ */

static ssize_t Read(int fd, void* buffer, size_t size, int stream) {
    ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))Next("read");
    CutIfDue(fd, lseek(fd, 0, SEEK_CUR));
    if (ReadFails(fd, lseek(fd, 0, SEEK_CUR))) return errno = EIO, -1;
    if (DescriptorFails(kRead, fd, stream)) return -1;
    return real(fd, buffer, size);
}

static ssize_t Write(int fd, const void* buffer, size_t size, int stream) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next("write");
    if (WriteFails(fd, -1, size)) return errno = ENOSPC, -1;
    if (DescriptorFails(kWrite, fd, stream)) return -1;
    return real(fd, buffer, size);
}

/* Linux frees the descriptor whatever close says, so a failed close has closed it. */
static int Close(int fd) {
    int (*real)(int) = (int (*)(int))Next("close");
    const int fails = DescriptorFails(kClose, fd, 0);
    const int error = errno;
    const int closed = real(fd);
    if (fails) return errno = error, -1;
    return closed;
}

ssize_t read(int fd, void* buffer, size_t size) { return Read(fd, buffer, size, 0); }

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
    if (size > buffer_size) abort();
    return Read(fd, buffer, size, 0);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    ssize_t (*real)(int, void*, size_t, off_t) =
        (ssize_t(*)(int, void*, size_t, off_t))Next("pread");
    CutIfDue(fd, offset);
    if (ReadFails(fd, offset)) return errno = EIO, -1;
    if (DescriptorFails(kRead, fd, 0)) return -1;
    return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    ssize_t (*real)(int, void*, size_t, off64_t) =
        (ssize_t(*)(int, void*, size_t, off64_t))Next("pread64");
    CutIfDue(fd, (off_t)offset);
    if (ReadFails(fd, (off_t)offset)) return errno = EIO, -1;
    if (DescriptorFails(kRead, fd, 0)) return -1;
    return real(fd, buffer, size, offset);
}

ssize_t readv(int fd, const struct iovec* vector, int count) {
    ssize_t (*real)(int, const struct iovec*, int) =
        (ssize_t(*)(int, const struct iovec*, int))Next("readv");
    CutIfDue(fd, lseek(fd, 0, SEEK_CUR));
    if (ReadFails(fd, lseek(fd, 0, SEEK_CUR))) return errno = EIO, -1;
    if (DescriptorFails(kRead, fd, 0)) return -1;
    return real(fd, vector, count);
}

ssize_t write(int fd, const void* buffer, size_t size) { return Write(fd, buffer, size, 0); }

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    ssize_t (*real)(int, const void*, size_t, off_t) =
        (ssize_t(*)(int, const void*, size_t, off_t))Next("pwrite");
    if (WriteFails(fd, offset, size)) return errno = ENOSPC, -1;
    if (DescriptorFails(kWrite, fd, 0)) return -1;
    return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    ssize_t (*real)(int, const void*, size_t, off64_t) =
        (ssize_t(*)(int, const void*, size_t, off64_t))Next("pwrite64");
    if (WriteFails(fd, (off_t)offset, size)) return errno = ENOSPC, -1;
    if (DescriptorFails(kWrite, fd, 0)) return -1;
    return real(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    ssize_t (*real)(int, const struct iovec*, int) =
        (ssize_t(*)(int, const struct iovec*, int))Next("writev");
    if (WriteFails(fd, -1, Total(vector, count))) return errno = ENOSPC, -1;
    if (DescriptorFails(kWrite, fd, 0)) return -1;
    return real(fd, vector, count);
}

int close(int fd) { return Close(fd); }

int fsync(int fd) {
    if (DescriptorFails(kFsync, fd, 0)) return -1;
    return ((int (*)(int))Next("fsync"))(fd);
}

int fdatasync(int fd) {
    if (DescriptorFails(kFsync, fd, 0)) return -1;
    return ((int (*)(int))Next("fdatasync"))(fd);
}

int ftruncate(int fd, off_t length) {
    if (DescriptorFails(kFtruncate, fd, 0)) return -1;
    return ((int (*)(int, off_t))Next("ftruncate"))(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (DescriptorFails(kFtruncate, fd, 0)) return -1;
    return ((int (*)(int, off64_t))Next("ftruncate64"))(fd, length);
}

/* --- Opening, naming and removing ------------------------------------------ */

static int HasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

static int Open(const char* name, int directory, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (UnscopedFails(kTmpfile)) return -1;
    } else if (PathFails(kOpen, directory, path, AT_FDCWD, NULL)) {
        return -1;
    }
    int fd;
    if (directory == AT_FDCWD && strcmp(name, "openat") != 0 && strcmp(name, "openat64") != 0) {
        fd = ((int (*)(const char*, int, ...))Next(name))(path, flags, mode);
    } else {
        fd = ((int (*)(int, const char*, int, ...))Next(name))(directory, path, flags, mode);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && fd >= 0 && fault_kind != kNone) {
        const int saved = errno;
        NoteTemporary(fd);
        errno = saved;
    }
    return fd;
}

static mode_t ModeArgument(int flags, va_list arguments) {
    return HasMode(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("open64", AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("openat64", directory, path, flags, mode);
}

int __open_2(const char* path, int flags) { return Open("open", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return Open("open64", AT_FDCWD, path, flags, 0); }

int creat(const char* path, mode_t mode) {
    return Open("open", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int rename(const char* from, const char* to) {
    if (PathFails(kRename, AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return ((int (*)(const char*, const char*))Next("rename"))(from, to);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
    if (PathFails(kRename, from_directory, from, to_directory, to)) return -1;
    return ((int (*)(int, const char*, int, const char*))Next("renameat"))(from_directory, from,
                                                                           to_directory, to);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned flags) {
    if (PathFails(kRename, from_directory, from, to_directory, to)) return -1;
    return ((int (*)(int, const char*, int, const char*, unsigned))Next("renameat2"))(
        from_directory, from, to_directory, to, flags);
}

/* A link gives a file its final name as a rename does. */
int link(const char* from, const char* to) {
    if (PathFails(kRename, AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return ((int (*)(const char*, const char*))Next("link"))(from, to);
}

int unlink(const char* path) {
    if (PathFails(kUnlink, AT_FDCWD, path, AT_FDCWD, NULL)) return -1;
    return ((int (*)(const char*))Next("unlink"))(path);
}

int unlinkat(int directory, const char* path, int flags) {
    if (PathFails(kUnlink, directory, path, AT_FDCWD, NULL)) return -1;
    return ((int (*)(int, const char*, int))Next("unlinkat"))(directory, path, flags);
}

int remove(const char* path) {
    if (PathFails(kUnlink, AT_FDCWD, path, AT_FDCWD, NULL)) return -1;
    return ((int (*)(const char*))Next("remove"))(path);
}

/* --- Temporary files ------------------------------------------------------- */

static int Temporary(int fd) {
    if (fd >= 0 && fault_kind != kNone) {
        const int saved = errno;
        NoteTemporary(fd);
        errno = saved;
    }
    return fd;
}

int mkstemp(char* pattern) {
    if (UnscopedFails(kTmpfile)) return -1;
    return Temporary(((int (*)(char*))Next("mkstemp"))(pattern));
}

int mkstemp64(char* pattern) {
    if (UnscopedFails(kTmpfile)) return -1;
    return Temporary(((int (*)(char*))Next("mkstemp64"))(pattern));
}

int mkostemp(char* pattern, int flags) {
    if (UnscopedFails(kTmpfile)) return -1;
    return Temporary(((int (*)(char*, int))Next("mkostemp"))(pattern, flags));
}

int mkstemps(char* pattern, int suffix) {
    if (UnscopedFails(kTmpfile)) return -1;
    return Temporary(((int (*)(char*, int))Next("mkstemps"))(pattern, suffix));
}

/* --- Streams --------------------------------------------------------------- */

struct Stream {
    int fd;
};

static ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    return Read(((struct Stream*)cookie)->fd, buffer, size, 1);
}

/* As glibc's own file streams: a short write is tried on, a failure ends it. */
static ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = Write(((struct Stream*)cookie)->fd, buffer + done, size - done, 1);
        if (wrote <= 0) break;
        done += (size_t)wrote;
    }
    return (ssize_t)done;
}

static int StreamSeek(void* cookie, off64_t* position, int whence) {
    const off64_t at = lseek64(((struct Stream*)cookie)->fd, *position, whence);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

static int StreamClose(void* cookie) {
    const int fd = ((struct Stream*)cookie)->fd;
    real_free(cookie);
    return Close(fd);
}

/* A cookie stream over `fd`, which it owns; null (fd closed) when none can be made. */
static FILE* StreamOver(int fd, const char* mode) {
    ++inside;
    struct Stream* stream = (struct Stream*)real_malloc(sizeof *stream);
    FILE* file = NULL;
    if (stream != NULL) {
        stream->fd = fd;
        cookie_io_functions_t functions = {StreamRead, StreamWrite, StreamSeek, StreamClose};
        file = fopencookie(stream, mode, functions);
        if (file == NULL) real_free(stream);
    }
    --inside;
    if (file == NULL) {
        const int error = errno;
        ((int (*)(int))Next("close"))(fd);
        errno = error;
    }
    return file;
}

static int FlagsOfMode(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r': flags = O_RDONLY; break;
        case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
        default: return -1;
    }
    for (const char* c = mode + 1; *c != '\0' && *c != ','; ++c) {
        if (*c == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        if (*c == 'x') flags |= O_EXCL;
        if (*c == 'e') flags |= O_CLOEXEC;
    }
    return flags;
}

static FILE* OpenStream(const char* name, const char* path, const char* mode) {
    FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) Next(name);
    if (!configured) Configure();
    if (fault_kind == kNone || inside || FlagsOfMode(mode) < 0) return real(path, mode);
    const int saved = errno;
    const int in_scope = PathInScope(AT_FDCWD, path);
    errno = saved;
    if (!in_scope) return real(path, mode);
    if (PathFails(kOpen, AT_FDCWD, path, AT_FDCWD, NULL)) return NULL;
    const int fd = ((int (*)(const char*, int, ...))Next("open"))(path, FlagsOfMode(mode), 0666);
    return fd < 0 ? NULL : StreamOver(fd, mode);
}

FILE* fopen(const char* path, const char* mode) { return OpenStream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

FILE* fdopen(int fd, const char* mode) {
    FILE* (*real)(int, const char*) = (FILE * (*)(int, const char*)) Next("fdopen");
    if (!configured) Configure();
    if (fault_kind == kNone || inside || FlagsOfMode(mode) < 0) return real(fd, mode);
    const int saved = errno;
    const int in_scope = DescriptorInScope(fd);
    errno = saved;
    return in_scope ? StreamOver(fd, mode) : real(fd, mode);
}

static FILE* TemporaryStream(const char* name) {
    FILE* (*real)(void) = (FILE * (*)(void)) Next(name);
    if (UnscopedFails(kTmpfile)) return NULL;
    FILE* file = real();
    if (file == NULL || fault_kind == kNone || inside) return file;
    const int fd = dup(fileno(file));
    ((int (*)(FILE*))Next("fclose"))(file);
    if (fd < 0) return NULL;
    NoteTemporary(fd);
    return StreamOver(fd, "w+");
}

FILE* tmpfile(void) { return TemporaryStream("tmpfile"); }
FILE* tmpfile64(void) { return TemporaryStream("tmpfile64"); }

/* --- Allocation ------------------------------------------------------------ */

static int AllocationFails(void) {
    return fault_kind == kMalloc && configured && !inside && started &&
           (!__atomic_load_n(&allocations_gated, __ATOMIC_RELAXED) ||
            __atomic_load_n(&allocations_counted, __ATOMIC_RELAXED)) &&
           Counted(kMalloc);
}

/* For a host whose own allocations must not fail (an interpreter, whose
 * failures are its own): once called, or from the start with
 * QAFILTER_FAULT_GATED set, allocations count only between a call with 1 and
 * the next with 0.  Found with dlsym, as ctypes does. */
__attribute__((visibility("default"))) void failing_io_count_allocations(int on) {
    __atomic_store_n(&allocations_gated, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&allocations_counted, on != 0, __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
    ResolveAllocation();
    if (real_malloc == NULL) return ArenaAllocate(size);
    if (AllocationFails()) return NULL;
    return real_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ResolveAllocation();
    if (real_calloc == NULL)
        return count != 0 && size > SIZE_MAX / count
                   ? NULL
                   : ArenaAllocate(count * size);  // zeroed: static
    if (AllocationFails()) return NULL;
    return real_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    ResolveAllocation();
    if (FromArena(block)) {
        const size_t held = (size_t)(arena + sizeof arena - (char*)block);
        void* moved = malloc(size);
        if (moved != NULL) memcpy(moved, block, size < held ? size : held);
        return moved;
    }
    if (size != 0 && AllocationFails()) return NULL;
    return real_realloc(block, size);
}

void free(void* block) {
    if (block == NULL || FromArena(block)) return;
    ResolveAllocation();
    real_free(block);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    ResolveAllocation();
    if (AllocationFails()) return ENOMEM;
    return real_posix_memalign(block, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ResolveAllocation();
    if (AllocationFails()) return NULL;
    return real_aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    ResolveAllocation();
    if (AllocationFails()) return NULL;
    return real_memalign(alignment, size);
}
