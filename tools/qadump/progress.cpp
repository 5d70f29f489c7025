// progress.cpp -- the progress bar on standard error, and the message lines
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "interrupts.h"
#include "messages.h"

namespace qadump {

namespace {

// Draws a progress bar on standard error from a thread of its own while other threads advance the
// counters. Start launches the thread, Run redraws at intervals until Stop sets the flag and joins
// it, and PrintLine erases the bar before writing a message. One mutex guards the drawing state
// and keeps bar and messages from mixing; the counters are atomics read without it.
constexpr auto kFirstDraw = std::chrono::milliseconds(500);  // "more than a moment"
constexpr auto kRedraw = std::chrono::milliseconds(200);
constexpr char kClearLine[] = "\r\033[K";

// Mirrors drawn_ for the signal handler, which cannot take the mutex.
std::atomic<bool> g_bar_on_screen{false};

// On an interrupt the bar's line is cleared, so the shell's prompt starts clean.
void ClearBarOnInterrupt() {
    // write is async-signal-safe, while stdio could deadlock on a lock that the interrupted thread
    // holds.
    if (g_bar_on_screen.load()) {
        ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
        (void)ignored;
    }
}

// Asked again at each draw, so a resized terminal is followed; 80 when the size is unknown or
// zero.
size_t TerminalWidth() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

Progress::Progress(uint64_t total_bytes, size_t total_files, bool show_bar)
    : total_bytes_(total_bytes), total_files_(total_files), show_bar_(show_bar) {}

Progress::~Progress() { Stop(); }

void Progress::Start() {
    started_ = std::chrono::steady_clock::now();
    if (!show_bar_) return;
    SetInterruptHook(&ClearBarOnInterrupt);
    thread_ = std::thread([this] { Run(); });
}

// The flag changes under the mutex so that Run cannot miss the wake-up. The join happens with the
// mutex released, because Run needs it to return. A second call, such as the destructor's, finds
// nothing to join.
void Progress::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
}

void Progress::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Work that ends within the first wait never shows a bar. Waiting releases the mutex, so
    // PrintLine can run between draws.
    if (wake_.wait_for(lock, kFirstDraw, [this] { return stopping_; })) return;
    while (!stopping_) {
        Draw();
        wake_.wait_for(lock, kRedraw, [this] { return stopping_; });
    }
}

void Progress::Draw() {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Capped at the total, so the fraction stays at most 1 and the unsigned bar - filled below
    // cannot wrap.
    uint64_t bytes = std::min(bytes_.load(std::memory_order_relaxed), total_bytes_);
    uint64_t records = records_.load(std::memory_order_relaxed);
    double fraction =
        total_bytes_ > 0 ? static_cast<double>(bytes) / static_cast<double>(total_bytes_) : 0;
    std::string counts =
        CountOf(records, "record", "records") + ", " +
        Grouped(static_cast<uint64_t>(seconds > 0 ? static_cast<double>(records) / seconds : 0)) +
        "/s";
    if (total_files_ > 1) {
        counts += ", " + Grouped(files_done_.load()) + "/" + Grouped(total_files_) + " files";
    }
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(fraction * 100));
    size_t width = TerminalWidth();
    // The percentage takes 5 columns and the brackets with their space 3, so 12 leaves 4 spare. At
    // width 80 with 30 characters of counts, room and bar are 38, and half done fills 19. Below 10
    // columns the bar is left out.
    size_t room = width > counts.size() + 12 ? width - counts.size() - 12 : 0;
    size_t bar = std::min<size_t>(room, 40);
    std::string line = kClearLine;
    line += percent;
    if (bar >= 10) {
        size_t filled = static_cast<size_t>(fraction * static_cast<double>(bar));
        line += '[';
        line.append(filled, '#');
        line.append(bar - filled, ' ');
        line += "] ";
    }
    line += counts;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
    g_bar_on_screen.store(true);
}

// The caller holds mutex_. Does nothing without a bar on screen, so no escape sequence is written
// when none was drawn.
void Progress::Clear() {
    if (!drawn_) return;
    std::fputs(kClearLine, stderr);
    std::fflush(stderr);
    drawn_ = false;
    g_bar_on_screen.store(false);
}

// The bar is not redrawn here; Run brings it back at its next turn.
void Progress::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace qadump
