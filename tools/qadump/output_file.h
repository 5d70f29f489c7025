// output_file.h -- output written beside its target and renamed when complete
//
// An export goes to a temporary file in the target's directory, named
// ".TARGET.qadump-PID.partial" after the target and the process writing it, so
// that a user who finds one knows what it is; only a complete export is
// renamed to the target, so a failure, an interrupt or a kill never leaves a
// partial file under the target's name.  The writer holds an exclusive flock
// on its temporary file while it lives.  The temporary files that exist at any
// moment are known to the interrupt handler, which removes them before the
// program ends; those that a killed process left behind are removed by the
// next run that writes into the same directory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace qadump {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target` (after removing the
    // abandoned temporary files of its directory, once per directory).  A
    // target that is a device, a FIFO or a socket (/dev/null, a pipe) is
    // written directly: renaming a file over it would replace it.
    bool Create(const std::string& target, std::string* error);
    int fd() const { return fd_; }
    const std::string& temporary_path() const { return temporary_; }
    // Closes the descriptor, for writers that open the path themselves (the
    // lock on the file stays held).
    void CloseDescriptor();

    // Renames the temporary file to the target.  An existing target is
    // replaced only when `replace` is set.  With SetDurable, the file and the
    // rename reach the disk before Commit returns.
    bool Commit(bool replace, std::string* error);

private:
    void Discard();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    int lock_fd_ = -1;     // holds the flock until the file is renamed or removed
    bool direct_ = false;  // writing the target itself, which is no regular file
    int slot_ = -1;
};

// The temporary file that process `pid` writes for `target`.
std::string TemporaryPathFor(const std::string& target, pid_t pid);

// Removes the temporary files in `directory` that no process holds: their
// writer's pid is gone and their flock is free.  Returns how many it removed.
size_t RemoveAbandonedTemporaries(const std::string& directory);
// The same for the directory of `target`, once per directory in a process.
void RemoveAbandonedTemporariesBeside(const std::string& target);
// Commits fsync the file and its directory (for runs that keep a journal).
void SetDurable(bool durable);
// OutputFile::Create no longer looks for abandoned temporary files (a batch's
// children, whose parent has looked already).
void SkipAbandonedTemporaries();

// Whether `path` names an existing file (or anything else).
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// The message for a target that exists when it may not be replaced.
const char* ExistsText();

// Sets up the handling of interrupts (SIGINT, SIGTERM, SIGHUP): the first one
// asks the conversions to stop at the next record, so that each removes its
// temporary file and reports the interrupt; a second one removes every
// temporary file and ends the program at once.  `slots` is the most temporary
// files that exist at once.  Also makes a closed pipe an error of the write
// instead of a signal.
void InstallInterruptCleanup(size_t slots);
// Whether an interrupt has arrived (async-signal-safe).
bool InterruptRequested();
// Removes every temporary file that exists now (before ending on SIGPIPE).
void RemoveTemporaryFiles();

// Called by the interrupt handler before the program ends (async-signal-safe).
void SetInterruptHook(void (*hook)());

}  // namespace qadump
