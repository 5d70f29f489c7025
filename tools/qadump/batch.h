// batch.h -- many databases in one run: a journal, resuming, and a child process per database
//
// A journal is a file of JSON lines, one per database as it ends (and one
// where each run begins, with its options and start time), written
// with one write and flushed to the disk (fsync) before the next database is
// reported, so that a run stopped by anything, even SIGKILL or a power cut,
// leaves a record of every database it finished.  A run given the journal
// with --resume skips those it records as done with the same options.
//
// Isolation runs each conversion in a child process: qadump itself, started
// with posix_spawn and hidden options naming the one database, its output and
// a pipe for its result.  The child limits its own address space; the parent
// stops it when it takes too long.  A crash, a hang or runaway memory fails
// that database alone, and its temporary file is removed by the parent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "format.h"
#include "options.h"

namespace qadump {

// The fingerprint of everything on the command line that decides what a
// conversion writes (and of qadump's version): two runs with the same one
// write the same bytes for the same database.
std::string OptionsFingerprint(const Options& options, Format format);

// A database's path as the journal keeps it: absolute, its links resolved.
std::string JournalPath(const std::string& database);

// The mark a load into a server leaves on the table it creates (its
// comment): the database (as the journal writes its path), its size and the
// options, so that --resume knows a load that committed after the journal's
// last line.
std::string LoadMark(const std::string& database, uint64_t size, const std::string& fingerprint);

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens `path` for appending (creating it).
    bool Open(const std::string& path, std::string* error);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Appends the line that opens a run: its options and when it started.
    bool Begin(const std::string& fingerprint, std::string* error);
    // Appends the line of a finished job and flushes it to the disk; safe
    // from several threads.  False with `error` set when it could not.
    bool Record(const Job& job, uint64_t size, double seconds, const std::string& fingerprint,
                std::string* error);

private:
    bool Append(const std::string& line, std::string* error);

    int fd_ = -1;
    std::string path_;
    std::mutex mutex_;
};

// The databases a journal records as done: by path and output, the size the
// database had.  The last line about a database decides.
class FinishedDatabases {
public:
    // Reads the journal at `path` (a missing file holds nothing); lines of
    // other options and lines that do not parse (one cut by a crash) are
    // passed over.
    bool Read(const std::string& path, const std::string& fingerprint, std::string* error);
    // Whether `job` was done: same path, same size, same output, and the
    // output is still there.  Standard input and standard output are never
    // done (their content is not known), nor an output that is no regular
    // file (a device, a FIFO, a descriptor such as /dev/stdout).  A table on
    // a server is not looked for: the caller asks the server.
    bool Done(const Job& job) const;
    // Whether the output of `job`, not done, was written by the run the
    // journal records (one that was killed before it could say so): it was
    // changed after the journal's first run with these options began.
    bool WrittenByTheBatch(const Job& job) const;

private:
    std::map<std::string, uint64_t> done_;  // path NUL output -> size
    int64_t first_start_ = -1;              // nanoseconds since 1970, or -1
};

// What the parent needs to start children.
struct IsolationSettings {
    std::vector<std::string> arguments;  // the command line's options, without databases
    std::optional<uint64_t> timeout;     // seconds; unset: by the database's size; 0: none
    uint64_t memory_limit = 0;           // MiB; 0: none
};

// The time limit of a database of `size` bytes (0 for none).
uint64_t TimeLimit(const std::optional<uint64_t>& timeout, const Job& job, uint64_t size);

// Runs the jobs `order` names, each in a child process, at most `workers` at
// once, from this (the parent's only converting) thread.  `done(index,
// seconds)` is called as each ends, with the job's messages and counts filled
// in and the seconds it took.  Stops
// starting children once `stop()` is true (an interrupt, a closed pipe);
// jobs not started then are not run and `done` is not called for them,
// except after an interrupt, which fails each with its message.
void RunIsolated(const JobSettings& settings, const IsolationSettings& isolation,
                 std::vector<Job>& jobs, const std::vector<size_t>& order, size_t workers,
                 const std::vector<uint64_t>& sizes, const std::function<bool()>& stop,
                 const std::function<void(size_t, double)>& done);

// The child's side: converts the one database its hidden options name and
// writes the result to the descriptor they name.  Returns the exit status.
int RunBatchChild(const JobSettings& settings);

// Whether isolation can start children here (it needs /proc/self/exe).
bool IsolationAvailable();

}  // namespace qadump
