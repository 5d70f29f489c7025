// output_file.cpp -- temporary files, renames, and their removal on interrupt
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "messages.h"

namespace qadump {

namespace {

constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestStem = 200;  // the temporary name must stay within NAME_MAX

enum SlotState : int { kFree = 0, kClaimed = 1, kActive = 2 };

struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[kLongestPath];
};

std::atomic<TemporarySlot*> g_slots{nullptr};
size_t g_slot_count = 0;
mode_t g_umask = 022;
std::atomic<void (*)()> g_interrupt_hook{nullptr};
std::atomic<int> g_interrupts{0};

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
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string* error) {
    target_ = target;
    size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? "." : target.substr(0, slash);
    if (directory.empty()) directory = "/";
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > kLongestStem) name.resize(kLongestStem);
    std::string pattern = directory + "/." + name + ".qadump-XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot create a file in " + directory + ": " + ErrnoText(errno);
        return false;
    }
    temporary_ = pattern;
    slot_ = ClaimSlot(temporary_);
    fchmod(fd_, 0666 & ~g_umask);  // as an ordinary new file would be
    return true;
}

void OutputFile::CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool OutputFile::Commit(bool replace, std::string* error) {
    if (fd_ >= 0 && close(fd_) != 0) {
        fd_ = -1;
        *error = "write error: " + ErrnoText(errno);
        return false;
    }
    fd_ = -1;
    int renamed;
    if (replace) {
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
        *error = errno == EEXIST ? ExistsText() : "cannot rename the output: " + ErrnoText(errno);
        return false;
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    CloseDescriptor();
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    ReleaseSlot(slot_);
    slot_ = -1;
}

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
    g_umask = umask(0);
    umask(g_umask);
    g_slot_count = slots;
    g_slots.store(new TemporarySlot[slots]);  // lives as long as the program
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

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
