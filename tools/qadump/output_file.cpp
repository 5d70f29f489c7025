// output_file.cpp -- temporary files, renames, and their removal on interrupt
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "messages.h"

namespace qadump {

namespace {

// Gives each export a temporary file beside its target and makes the result visible only by
// renaming it. OutputFile::Create first clears leftovers in the directory, then creates, locks and
// registers the temporary file; Commit renames it, and Discard, run by the destructor, removes
// whatever was not committed. A fixed table of slots shares the live paths with the signal
// handler, which can use neither locks nor allocation. InstallInterruptCleanup has to run before
// the first Create, or files get no slot and an interrupt cannot find them.
constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestStem = 200;  // the temporary name must stay within NAME_MAX
constexpr char kTemporaryMark[] = ".qadump-";
constexpr char kTemporarySuffix[] = ".partial";

// A slot goes from free to claimed to active. Claimed means one thread owns the slot but its path
// may be half copied, so the interrupt handler must not use it yet.
enum SlotState : int { kFree = 0, kClaimed = 1, kActive = 2 };

struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[kLongestPath];
};

// Atomic because the signal handler reads it; null until InstallInterruptCleanup has run.
std::atomic<TemporarySlot*> g_slots{nullptr};
size_t g_slot_count = 0;
std::atomic<void (*)()> g_interrupt_hook{nullptr};
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_durable{false};
std::atomic<bool> g_skip_abandoned{false};

std::mutex g_scanned_mutex;
std::set<std::string> g_scanned;  // directories already cleared of abandoned files

// The compare-and-exchange lets one thread win a free slot without a lock. The path is copied
// before the state becomes active, so whoever sees kActive sees a whole path. Returns -1 when
// there is no table, the path does not fit with its terminator, or every slot is taken.
int ClaimSlot(const std::string& path) {
    TemporarySlot* slots = g_slots.load();
    if (slots == nullptr || path.size() >= kLongestPath) return -1;
    for (size_t i = 0; i < g_slot_count; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kActive);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Accepts the -1 of a file that never got a slot, so callers need not check.
void ReleaseSlot(int slot) {
    TemporarySlot* slots = g_slots.load();
    if (slots != nullptr && slot >= 0) slots[slot].state.store(kFree);
}

void OnInterrupt(int signal_number) {
    // The first interrupt is answered by the conversions themselves, between
    // records, so that each ends with its message and its own clean-up.
    if (g_interrupts.fetch_add(1) == 0) return;
    if (auto hook = g_interrupt_hook.load()) hook();
    RemoveTemporaryFiles();
    // The signal is blocked while its handler runs, so the raised one is delivered on return. With
    // the default action restored it ends the process, and the parent sees death by that signal.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Examples: "out.csv" gives ".", "/out.csv" gives "/", and "a/b/out.csv" gives "a/b".
std::string DirectoryOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

// The pid in a temporary file's name, or 0 when `name` is not one.
pid_t TemporaryPid(std::string name) {
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() < 2 + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return 0;
    }
    const std::string stem = name.substr(0, name.size() - suffix);
    // The last mark counts, since the target's own name may contain one. For
    // ".out.csv.qadump-123.partial" the stem is ".out.csv.qadump-123", the mark is at 8 and the
    // digits are "123". A mark at 0 leaves no room for the leading dot and a target name.
    const size_t mark = stem.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) return 0;
    const std::string digits = stem.substr(mark + sizeof kTemporaryMark - 1);
    // Nine digits at most keep the sum below within a 32-bit pid_t.
    if (digits.empty() || digits.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Whether `pid` runs: a zombie, which holds no files, does not.
bool ProcessAlive(pid_t pid) {
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* stat_file = std::fopen(path, "re");
    // With no readable /proc entry the process counts as alive, which errs towards keeping the
    // file.
    if (stat_file == nullptr) return true;
    char line[512] = {};
    const size_t length = std::fread(line, 1, sizeof line - 1, stat_file);
    std::fclose(stat_file);
    // "pid (name) S ...": the state follows the last parenthesis.
    const char* close_paren = std::strrchr(line, ')');
    if (length == 0 || close_paren == nullptr || close_paren[1] == '\0') return true;
    return close_paren[2] != 'Z' && close_paren[2] != 'X';
}

// Removes `name` in `directory` when no process holds it: its flock is free.
// The flock is the test that counts (a pid may be reused, or belong to
// another pid namespace sharing the directory); a live writer's pid guards
// the moment between its creating the file and locking it.
bool RemoveIfAbandoned(int directory, const char* name, bool check_pid) {
    const pid_t pid = TemporaryPid(name);
    if (pid == 0 || (check_pid && ProcessAlive(pid))) return false;
    // O_NOFOLLOW refuses a symbolic link under that name, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held;
    struct stat named;
    // Between the open and the lock the name may have been removed or given to a new file.
    // Comparing device and inode makes sure that the name still means the file locked here before
    // it is unlinked.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        removed = unlinkat(directory, name, 0) == 0;
    }
    close(fd);
    return removed;
}

// The mutex covers only the set, not the scan, so a second thread using the same directory goes on
// at once, even while the first is still scanning.
void RemoveAbandonedOnce(const std::string& directory) {
    if (g_skip_abandoned.load()) return;
    {
        std::lock_guard<std::mutex> lock(g_scanned_mutex);
        if (!g_scanned.insert(directory).second) return;
    }
    RemoveAbandonedTemporaries(directory);
}

}  // namespace

std::string TemporaryPathFor(const std::string& target, pid_t pid) {
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // With the dot, 200 bytes of name, 8 of mark, up to 9 digits of pid and 8 of suffix, the
    // longest name is 226 bytes, below the usual 255.
    if (name.size() > kLongestStem) name.resize(kLongestStem);
    std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return prefix + "." + name + kTemporaryMark + std::to_string(pid) + kTemporarySuffix;
}

size_t RemoveAbandonedTemporaries(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* entry = readdir(listing)) {
        if (RemoveIfAbandoned(dirfd(listing), entry->d_name, true)) ++removed;
    }
    closedir(listing);
    return removed;
}

void RemoveAbandonedTemporariesBeside(const std::string& target) {
    RemoveAbandonedOnce(DirectoryOf(target));
}

void SetDurable(bool durable) { g_durable.store(durable); }

void SkipAbandonedTemporaries() { g_skip_abandoned.store(true); }

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string* error) {
    target_ = target;
    struct stat existing;
    // stat follows symbolic links, so a link to a device is treated as the device.
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            *error = "cannot open the output: " + ErrnoText(errno);
            return false;
        }
        direct_ = true;
        // Gives temporary_path() a usable path. Commit and Discard test direct_ before they rename
        // or unlink, so the target itself is not removed.
        temporary_ = target;
        return true;
    }
    const std::string directory = DirectoryOf(target);
    RemoveAbandonedOnce(directory);
    std::string path = TemporaryPathFor(target, getpid());
    // The mode is that of an ordinary new file: 0666 less the umask.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EEXIST) {
        // Left by an earlier process that had this pid, unless someone holds it.
        if (RemoveIfAbandoned(AT_FDCWD, path.c_str(), false) || !PathExists(path)) {
            fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } else {
            errno = EEXIST;
        }
    }
    if (fd_ < 0) {
        *error = "cannot create a file in " + directory + ": " + ErrnoText(errno);
        return false;
    }
    // A flock belongs to the open file description, which both descriptors share. The duplicate
    // therefore keeps the lock when fd_ is closed by CloseDescriptor or Commit.
    lock_fd_ = dup(fd_);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
        *error = "cannot lock a file in " + directory + ": " + ErrnoText(errno);
        close(fd_);
        fd_ = -1;
        if (lock_fd_ >= 0) close(lock_fd_);
        lock_fd_ = -1;
        unlink(path.c_str());
        return false;
    }
    // dup does not carry over the close-on-exec flag; without it a program started later would
    // inherit the descriptor and hold the lock on.
    fcntl(lock_fd_, F_SETFD, FD_CLOEXEC);
    temporary_ = std::move(path);  // allocates nothing: a shortage now would leave the file
    slot_ = ClaimSlot(temporary_);
    return true;
}

void OutputFile::CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFile::Commit(bool replace, std::string* error) {
    // Some file systems report a failed write only at close, so its result counts. On this and
    // later failures temporary_ stays set, and the destructor removes the file.
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        *error = "write error: " + ErrnoText(errno);
        return false;
    }
    fd_ = -1;
    if (direct_) {
        temporary_.clear();
        return true;
    }
    if (g_durable.load()) {
        // Opened again: a writer that opened the path itself may have replaced the file.
        const int written = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = written >= 0 && fsync(written) == 0;
        // Saved because the close below may change errno.
        const int sync_error = errno;
        if (written >= 0) close(written);
        if (!synced) {
            *error = "write error: " + ErrnoText(sync_error);
            return false;
        }
    }
    int renamed;
    if (replace) {
        renamed = rename(temporary_.c_str(), target_.c_str());
    } else {
        renamed =
            renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // A file system without the no-replace rename: a link fails just as well.
            renamed = link(temporary_.c_str(), target_.c_str());
            // link leaves the file under both names, so the temporary one is dropped.
            if (renamed == 0) unlink(temporary_.c_str());
        }
    }
    if (renamed != 0) {
        *error = errno == EEXIST ? ExistsText() : "cannot rename the output: " + ErrnoText(errno);
        return false;
    }
    // The new name is an entry of the directory, which needs an fsync of its own.
    if (g_durable.load()) {
        const int directory =
            open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    // An empty path tells Discard that nothing is left to unlink.
    temporary_.clear();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    return true;
}

// Safe to repeat, since each member is reset. The name is unlinked while the lock and the slot are
// still held, so the file stays protected and known to the handler until it is gone.
void OutputFile::Discard() {
    CloseDescriptor();
    if (!temporary_.empty() && !direct_) unlink(temporary_.c_str());
    temporary_.clear();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    ReleaseSlot(slot_);
    slot_ = -1;
}

// lstat makes a dangling symbolic link count as existing.
bool PathExists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

const char* ExistsText() { return "file exists (use --force to replace it)"; }

void InstallInterruptCleanup(size_t slots) {
    // The count is set before the pointer is published, so whoever sees the table also sees its
    // size.
    g_slot_count = slots;
    g_slots.store(new TemporarySlot[slots]);  // lives as long as the program
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Runs inside the signal handler too, so it keeps to atomic loads and unlink. The slots stay
// active; a later unlink of the same path merely fails.
void RemoveTemporaryFiles() {
    TemporarySlot* slots = g_slots.load();
    if (slots == nullptr) return;
    for (size_t i = 0; i < g_slot_count; ++i) {
        if (slots[i].state.load() == kActive) unlink(slots[i].path);
    }
}

bool InterruptRequested() { return g_interrupts.load() > 0; }

void SetInterruptHook(void (*hook)()) { g_interrupt_hook.store(hook); }

}  // namespace qadump
