/* failing_io.c -- a damaged disk and a full one, loaded into a program with LD_PRELOAD
 *
 * QAFILTER_FAIL_READS="DEVICE:INODE:OFFSET" names one file by its device and
 * inode numbers: every read(), pread() and readv() of it that starts at OFFSET
 * or later fails with EIO.
 * QAFILTER_DISK_SPACE="BYTES": a write to a regular file that would make it
 * reach beyond BYTES fails with ENOSPC, as on a full disk.
 * QAFILTER_CUT_FILE="DEVICE:INODE:OFFSET:SIZE": the first read of that file
 * that starts at OFFSET or later first cuts it to SIZE bytes (or extends it),
 * as another program might while it is read.
 * Everything else reads and writes as usual.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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

static void Configure(void) {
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
    configured = 1;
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
    if (!disk_limited || size == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
    return (long long)offset + (long long)size > disk_space;
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static size_t Total(const struct iovec* vector, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    return total;
}

ssize_t read(int fd, void* buffer, size_t size) {
    ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))Next("read");
    CutIfDue(fd, lseek(fd, 0, SEEK_CUR));
    if (ReadFails(fd, lseek(fd, 0, SEEK_CUR))) return errno = EIO, -1;
    return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    ssize_t (*real)(int, void*, size_t, off_t) =
        (ssize_t(*)(int, void*, size_t, off_t))Next("pread");
    CutIfDue(fd, offset);
    if (ReadFails(fd, offset)) return errno = EIO, -1;
    return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    ssize_t (*real)(int, void*, size_t, off64_t) =
        (ssize_t(*)(int, void*, size_t, off64_t))Next("pread64");
    CutIfDue(fd, (off_t)offset);
    if (ReadFails(fd, (off_t)offset)) return errno = EIO, -1;
    return real(fd, buffer, size, offset);
}

ssize_t readv(int fd, const struct iovec* vector, int count) {
    ssize_t (*real)(int, const struct iovec*, int) =
        (ssize_t(*)(int, const struct iovec*, int))Next("readv");
    CutIfDue(fd, lseek(fd, 0, SEEK_CUR));
    if (ReadFails(fd, lseek(fd, 0, SEEK_CUR))) return errno = EIO, -1;
    return real(fd, vector, count);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next("write");
    if (WriteFails(fd, -1, size)) return errno = ENOSPC, -1;
    return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    ssize_t (*real)(int, const void*, size_t, off_t) =
        (ssize_t(*)(int, const void*, size_t, off_t))Next("pwrite");
    if (WriteFails(fd, offset, size)) return errno = ENOSPC, -1;
    return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    ssize_t (*real)(int, const void*, size_t, off64_t) =
        (ssize_t(*)(int, const void*, size_t, off64_t))Next("pwrite64");
    if (WriteFails(fd, (off_t)offset, size)) return errno = ENOSPC, -1;
    return real(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    ssize_t (*real)(int, const struct iovec*, int) =
        (ssize_t(*)(int, const struct iovec*, int))Next("writev");
    if (WriteFails(fd, -1, Total(vector, count))) return errno = ENOSPC, -1;
    return real(fd, vector, count);
}
