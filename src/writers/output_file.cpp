// output_file.cpp -- what an output names, temporary files, renames, and their removal
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "words.h"

namespace qawriter {

namespace {

constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestStem = 200;  // the temporary name must stay within NAME_MAX
constexpr char kTemporarySuffix[] = ".partial";
constexpr int kMostLinks = 40;           // as many as the kernel follows in one path
constexpr int kTemporaryAttempts = 100;  // names tried before creating one is given up

enum SlotState : int { kFree = 0, kClaimed = 1, kActive = 2 };

struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[kLongestPath];
};

std::atomic<TemporarySlot*> g_slots{nullptr};
std::atomic<size_t> g_slot_count{0};

std::mutex g_scanned_mutex;
std::set<std::string> g_scanned;  // directories already cleared of abandoned files

// ".PROGRAM-": what the temporary files' names hold between the target and the pid.
std::string TemporaryMark() {
    std::string mark = ".";
    mark += ProgramName();
    mark += '-';
    return mark;
}

int ClaimSlot(const std::string& path) {
    TemporarySlot* slots = g_slots.load();
    if (slots == nullptr || path.size() >= kLongestPath) return -1;
    const size_t count = g_slot_count.load();
    for (size_t i = 0; i < count; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kClaimed)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kActive);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    TemporarySlot* slots = g_slots.load();
    if (slots != nullptr && slot >= 0) slots[slot].state.store(kFree);
}

std::string DirectoryOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

std::string NameOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string Joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Whether `path` (absolute, its links resolved) is `root` or lies under it.
bool Within(const std::string& path, const std::string& root) {
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

bool AllDigits(const std::string& text, size_t longest) {
    if (text.empty() || text.size() > longest) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The descriptor that `name` in `directory` (resolved) is, when `directory` is
// this process's descriptor directory (/proc/PID/fd, or a thread's
// /proc/PID/task/TID/fd, which /dev/fd and /proc/self/fd resolve to); or -1.
int OwnDescriptor(const std::string& directory, const std::string& name) {
    const std::string own = "/proc/" + std::to_string(getpid());
    bool descriptors = directory == own + "/fd";
    const std::string tasks = own + "/task/";
    if (!descriptors && directory.compare(0, tasks.size(), tasks) == 0) {
        const std::string rest = directory.substr(tasks.size());
        const size_t slash = rest.find('/');
        descriptors = slash != std::string::npos && AllDigits(rest.substr(0, slash), 9) &&
                      rest.compare(slash, std::string::npos, "/fd") == 0;
    }
    if (!descriptors || !AllDigits(name, 9)) return -1;
    return std::atoi(name.c_str());
}

// What an output path names once its links are followed.
struct OutputTarget {
    enum class Kind {
        kFile,        // a regular file, existing or new: written beside and renamed onto
        kDescriptor,  // one of this process's descriptors
        kDevice,      // a device, a FIFO or a socket: opened and written directly
    };
    Kind kind = Kind::kFile;
    std::string path;         // the file or device, its links followed
    int descriptor = -1;      // for kDescriptor
    bool exists = false;      // the name given exists (perhaps as a link)
    bool linked = false;      // reached through a symbolic link
    struct stat status = {};  // of what it names, when that exists
};

// Sets `failure` to `status` and `message`, with the system's error `error_number`.
bool Fail(Failure* failure, int status, std::string message, int error_number = 0) {
    failure->status = status;
    failure->message = std::move(message);
    failure->system_error = error_number;
    return false;
}

// Follows `target` link by link as opening it would, to what it finally names.
// A path that stays as it is given when no link is followed.  False with
// `failure` set when it names nothing the program writes: a link to nothing,
// a directory, a new file under /dev, or anything under /proc but this
// process's own descriptors.
bool ResolveOutput(const std::string& target, OutputTarget* resolved, Failure* failure) {
    std::string current = target;
    for (int links = 0; links <= kMostLinks; ++links) {
        const std::string name = NameOf(current);
        char* real = realpath(DirectoryOf(current).c_str(), nullptr);
        // Without memory there is no answer: not one that says no such directory.
        if (real == nullptr && errno == ENOMEM) throw std::bad_alloc();
        if (real == nullptr) {
            const int error_number = errno;
            return Fail(
                failure, QAWRITER_ERROR_WRITE,
                "cannot create a file in " + DirectoryOf(current) + ": " + ErrnoText(error_number),
                error_number);
        }
        const std::string directory = real;
        std::free(real);
        resolved->linked = links > 0;
        resolved->descriptor = OwnDescriptor(directory, name);
        if (resolved->descriptor >= 0) {
            resolved->kind = OutputTarget::Kind::kDescriptor;
            resolved->exists = true;
            return true;
        }
        if (Within(directory, "/proc")) {
            return Fail(failure, QAWRITER_ERROR_REFUSED,
                        "lies under /proc, where " + ProgramName() +
                            " writes only to its own descriptors (/proc/self/fd/N)");
        }
        const std::string path = Joined(directory, name);
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                const int error_number = errno;
                return Fail(failure, QAWRITER_ERROR_WRITE,
                            "cannot open the output: " + ErrnoText(error_number), error_number);
            }
            if (links > 0) {
                // Created through a planted link, a new file could land anywhere.
                return Fail(failure, QAWRITER_ERROR_REFUSED,
                            "is a symbolic link to " + path + ", which does not exist (" +
                                ProgramName() + " creates no file through a link)");
            }
            resolved->kind = OutputTarget::Kind::kFile;
            resolved->path = target;
            break;
        }
        if (links == 0) resolved->exists = true;
        if (S_ISLNK(status.st_mode)) {
            std::string text(kLongestPath, '\0');
            const ssize_t length = readlink(path.c_str(), text.data(), text.size());
            if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
                const int error_number = length < 0 ? errno : ENAMETOOLONG;
                return Fail(
                    failure, QAWRITER_ERROR_WRITE,
                    "cannot read the symbolic link " + path + ": " + ErrnoText(error_number),
                    error_number);
            }
            text.resize(static_cast<size_t>(length));
            current = text[0] == '/' ? text : Joined(directory, text);
            continue;
        }
        if (S_ISDIR(status.st_mode)) return Fail(failure, QAWRITER_ERROR_REFUSED, "is a directory");
        resolved->status = status;
        resolved->path = links == 0 ? target : path;
        resolved->kind =
            S_ISREG(status.st_mode) ? OutputTarget::Kind::kFile : OutputTarget::Kind::kDevice;
        if (resolved->kind == OutputTarget::Kind::kDevice) return true;
        break;
    }
    if (resolved->path.empty()) {
        return Fail(failure, QAWRITER_ERROR_WRITE, "cannot open the output: " + ErrnoText(ELOOP),
                    ELOOP);
    }
    // A file is made and renamed in its directory, which must not be /dev's.
    char* real = realpath(DirectoryOf(resolved->path).c_str(), nullptr);
    if (real == nullptr && errno == ENOMEM) throw std::bad_alloc();
    const std::string directory = real != nullptr ? real : "";
    std::free(real);
    if (Within(directory, "/dev")) {
        return Fail(failure, QAWRITER_ERROR_REFUSED,
                    "lies under /dev, where " + ProgramName() +
                        " creates, renames and removes nothing (it writes only the devices there)");
    }
    return true;
}

// A token for a temporary file's name: random, so that no one can plant a
// file at the name before it is made, and distinct for each call.
uint32_t TemporaryToken() {
    static std::atomic<uint32_t> counter{0};
    uint32_t token = 0;
    if (getrandom(&token, sizeof token, GRND_NONBLOCK) != sizeof token) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        token = static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(getpid());
    }
    return token ^ (counter.fetch_add(1) * 0x9E3779B9u);
}

// The temporary file that process `pid` writes for `target`, with `token`.
std::string TemporaryPathFor(const std::string& target, pid_t pid, uint32_t token) {
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > kLongestStem) name.resize(kLongestStem);
    std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    char unique[16];
    std::snprintf(unique, sizeof unique, "-%08x", token);
    return prefix + "." + name + TemporaryMark() + std::to_string(pid) + unique + kTemporarySuffix;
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
    const std::string temporary_mark = TemporaryMark();
    const size_t mark = stem.rfind(temporary_mark);
    if (mark == std::string::npos || mark == 0) return 0;
    // "PID-TOKEN", or "PID" alone as earlier versions named them.
    std::string digits = stem.substr(mark + temporary_mark.size());
    if (const size_t dash = digits.find('-'); dash != std::string::npos) {
        const std::string token = digits.substr(dash + 1);
        if (token.empty() || token.size() > 8 ||
            token.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return 0;
        }
        digits.resize(dash);
    }
    if (!AllDigits(digits, 9)) return 0;
    return static_cast<pid_t>(std::atoi(digits.c_str()));
}

// Whether `pid` runs: a zombie, which holds no files, does not.
bool ProcessAlive(pid_t pid) {
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* stat_file = std::fopen(path, "re");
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
    const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        removed = unlinkat(directory, name, 0) == 0;
    }
    close(fd);
    return removed;
}

size_t RemoveAbandonedOnce(const std::string& directory) {
    {
        std::lock_guard<std::mutex> lock(g_scanned_mutex);
        if (!g_scanned.insert(directory).second) return 0;
    }
    return RemoveAbandonedTemporaries(directory);
}

}  // namespace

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

size_t RemoveAbandonedTemporariesBeside(const std::string& target) {
    OutputTarget resolved;
    Failure unused;
    if (ResolveOutput(target, &resolved, &unused) && resolved.kind == OutputTarget::Kind::kFile) {
        return RemoveAbandonedOnce(DirectoryOf(resolved.path));
    }
    return 0;
}

void RemoveTemporariesOf(const std::string& target, pid_t pid) {
    OutputTarget resolved;
    Failure unused;
    if (!ResolveOutput(target, &resolved, &unused) || resolved.kind != OutputTarget::Kind::kFile) {
        return;
    }
    DIR* listing = opendir(DirectoryOf(resolved.path).c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
        if (TemporaryPid(entry->d_name) == pid) {
            RemoveIfAbandoned(dirfd(listing), entry->d_name, false);
        }
    }
    closedir(listing);
}

bool NamesAFile(const std::string& target) {
    OutputTarget resolved;
    Failure unused;
    return ResolveOutput(target, &resolved, &unused) &&
           resolved.kind == OutputTarget::Kind::kFile && resolved.exists;
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> RegularFileIdentity(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, const OutputRules& rules, Failure* failure) {
    rules_ = rules;
    OutputTarget resolved;
    if (!ResolveOutput(target, &resolved, failure)) return false;
    using Kind = OutputTarget::Kind;
    if (resolved.kind == Kind::kDescriptor && fstat(resolved.descriptor, &resolved.status) != 0) {
        return Fail(failure, QAWRITER_ERROR_WRITE,
                    "descriptor " + std::to_string(resolved.descriptor) + " is not open", EBADF);
    }
    if (rules.input && resolved.exists && S_ISREG(resolved.status.st_mode) &&
        *rules.input == FileIdentity{resolved.status.st_dev, resolved.status.st_ino}) {
        return Fail(failure, QAWRITER_ERROR_REFUSED,
                    "is the database being read, which " + ProgramName() + " never writes over");
    }
    if (resolved.kind != Kind::kFile && rules.not_a_stream != nullptr) {
        return Fail(failure, QAWRITER_ERROR_REFUSED,
                    (resolved.kind == Kind::kDescriptor
                         ? "is descriptor " + std::to_string(resolved.descriptor)
                         : std::string("is not a regular file")) +
                        ", and " + rules.not_a_stream + " is not a stream (write it to a file)");
    }
    if (resolved.kind == Kind::kDescriptor) {
        // Written as it is, at its own offset: another dup of what the caller holds.
        fd_ = fcntl(resolved.descriptor, F_DUPFD_CLOEXEC, 0);
        const int flags = fd_ < 0 ? -1 : fcntl(fd_, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            const int error_number = flags < 0 ? errno : EBADF;
            CloseDescriptor();
            return Fail(
                failure, QAWRITER_ERROR_WRITE,
                "descriptor " + std::to_string(resolved.descriptor) +
                    (flags < 0 ? ": " + ErrnoText(error_number) : " is not open for writing"),
                error_number);
        }
        direct_ = true;
        return true;
    }
    if (resolved.kind == Kind::kDevice) {
        // A disk is a device too, and anything but a stream is replaced only when asked.
        if (S_ISBLK(resolved.status.st_mode) && !rules.replace) {
            return Fail(failure, QAWRITER_ERROR_EXISTS, "file exists", EEXIST);
        }
        // A FIFO waits for its reader here; the stop routine ends the wait.
        const auto stopped = [&rules] {
            return rules.stop != nullptr && rules.stop(rules.stop_context) != 0;
        };
        do {
            fd_ = open(resolved.path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR && !stopped());
        if (fd_ < 0) {
            const int error_number = errno;
            if (error_number == EINTR) return Fail(failure, QAWRITER_ERROR_STOPPED, "stopped");
            return Fail(failure, QAWRITER_ERROR_WRITE,
                        "cannot open the output: " + ErrnoText(error_number), error_number);
        }
        struct stat opened;
        if (fstat(fd_, &opened) != 0 || opened.st_ino != resolved.status.st_ino ||
            opened.st_dev != resolved.status.st_dev) {
            CloseDescriptor();
            return Fail(failure, QAWRITER_ERROR_WRITE,
                        "cannot open the output: it changed while it was opened");
        }
        direct_ = true;
        return true;
    }
    if (resolved.exists && !rules.replace) {
        return Fail(failure, QAWRITER_ERROR_EXISTS, "file exists", EEXIST);
    }
    if (resolved.linked) {
        // The kernel follows the links again, with its own protections (a link
        // planted in a shared directory): it must reach the file found.
        const int reached = open(target.c_str(), O_PATH | O_CLOEXEC);
        struct stat status;
        const bool same = reached >= 0 && fstat(reached, &status) == 0 &&
                          status.st_dev == resolved.status.st_dev &&
                          status.st_ino == resolved.status.st_ino;
        const int open_error = errno;
        if (reached >= 0) close(reached);
        if (!same) {
            return Fail(
                failure, QAWRITER_ERROR_WRITE,
                "cannot open the output: " +
                    (reached < 0 ? ErrnoText(open_error) : "its link changed while it was read"),
                reached < 0 ? open_error : 0);
        }
    }
    target_ = resolved.path;
    const std::string directory = DirectoryOf(target_);
    if (!rules.keep_abandoned) RemoveAbandonedOnce(directory);
    // A fresh name for each attempt: one in use (by another output of this
    // process, or planted) is never opened, and never followed if it is a link.
    // The mode is that of an ordinary new file: 0666 less the umask.
    std::string path;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd_ < 0; ++attempt) {
        path = TemporaryPathFor(target_, getpid(), TemporaryToken());
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error_number = errno;
        return Fail(failure, QAWRITER_ERROR_WRITE,
                    "cannot create a file in " + directory + ": " + ErrnoText(error_number),
                    error_number);
    }
    lock_fd_ = dup(fd_);
    if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
        const int error_number = errno;
        Fail(failure, QAWRITER_ERROR_WRITE,
             "cannot lock a file in " + directory + ": " + ErrnoText(error_number), error_number);
        close(fd_);
        fd_ = -1;
        if (lock_fd_ >= 0) close(lock_fd_);
        lock_fd_ = -1;
        unlink(path.c_str());
        return false;
    }
    fcntl(lock_fd_, F_SETFD, FD_CLOEXEC);
    temporary_ = std::move(path);  // allocates nothing: a shortage now would leave the file
    slot_ = ClaimSlot(temporary_);
    return true;
}

void OutputFile::CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFile::Commit(Failure* failure) {
    if (fd_ >= 0 && close(fd_) != 0) {
        const int error_number = errno;
        fd_ = -1;
        return Fail(failure, QAWRITER_ERROR_WRITE, "write error: " + ErrnoText(error_number),
                    error_number);
    }
    fd_ = -1;
    if (direct_) {
        temporary_.clear();
        return true;
    }
    if (rules_.durable) {
        // Opened again: a writer that opened the path itself may have replaced the file.
        const int written = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = written >= 0 && fsync(written) == 0;
        const int sync_error = errno;
        if (written >= 0) close(written);
        if (!synced) {
            return Fail(failure, QAWRITER_ERROR_WRITE, "write error: " + ErrnoText(sync_error),
                        sync_error);
        }
    }
    int renamed;
    if (rules_.replace) {
        renamed = rename(temporary_.c_str(), target_.c_str());
    } else {
        renamed =
            renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // A file system without the no-replace rename: a link fails just as well.
            renamed = link(temporary_.c_str(), target_.c_str());
            if (renamed == 0) unlink(temporary_.c_str());
        }
    }
    if (renamed != 0) {
        const int error_number = errno;
        if (error_number == EEXIST) {
            return Fail(failure, QAWRITER_ERROR_EXISTS, "file exists", error_number);
        }
        return Fail(failure, QAWRITER_ERROR_WRITE,
                    "cannot rename the output: " + ErrnoText(error_number), error_number);
    }
    if (rules_.durable) {
        const int directory =
            open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    return true;
}

void OutputFile::Discard() {
    CloseDescriptor();
    if (!temporary_.empty() && !direct_) unlink(temporary_.c_str());
    temporary_.clear();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    ReleaseSlot(slot_);
    slot_ = -1;
}

bool TrackTemporaries(size_t slots) {
    if (g_slots.load() != nullptr) return true;            // kept from the first call on
    auto* made = new (std::nothrow) TemporarySlot[slots];  // lives as long as the program
    if (made == nullptr) return false;
    g_slot_count.store(slots);
    g_slots.store(made);
    return true;
}

void RemoveTemporaryFiles() {
    TemporarySlot* slots = g_slots.load();
    if (slots == nullptr) return;
    const size_t count = g_slot_count.load();
    for (size_t i = 0; i < count; ++i) {
        if (slots[i].state.load() == kActive) unlink(slots[i].path);
    }
}

}  // namespace qawriter
