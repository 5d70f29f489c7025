// progress.h -- the progress bar on standard error, and the message lines
//
// The bar appears only when standard error is a terminal and the work has
// gone on for more than a moment; it shows the position in the files against
// their size and the records per second.  Messages go through PrintLine, which
// clears the bar first, so that both share standard error cleanly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qadump {

class Progress {
public:
    Progress(uint64_t total_bytes, size_t total_files, bool show_bar);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Start();
    void Stop();  // removes the bar

    std::atomic<uint64_t>& bytes() { return bytes_; }
    std::atomic<uint64_t>& records() { return records_; }
    void FileDone() { files_done_.fetch_add(1, std::memory_order_relaxed); }

    // Writes `line` and a line feed to standard error.
    void PrintLine(const std::string& line);

private:
    void Run();
    void Draw();
    void Clear();

    uint64_t total_bytes_;
    size_t total_files_;
    bool show_bar_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> records_{0};
    std::atomic<size_t> files_done_{0};
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;  // guards standard error and the fields below
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace qadump
