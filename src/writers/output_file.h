// output_file.h -- output written beside its target and renamed when complete
//
// An export goes to a temporary file in the target's directory, named
// ".TARGET.PROGRAM-PID-TOKEN.partial" after the target, the program and the
// process writing it and a random token (unique per output, so that threads
// of one process never meet), so that a user who finds one knows what it is;
// only a complete export is renamed to the target, so a failure, an interrupt
// or a kill never leaves a partial file under the target's name.  The writer
// holds an exclusive flock on its temporary file while it lives.  The
// temporary files that exist at any moment are kept in a list that a host's
// signal handler can remove (RemoveTemporaryFiles) before the program ends;
// those that a killed process left behind are removed by the next run that
// writes into the same directory.
//
// A target's symbolic links are followed one at a time before anything is
// written: one of this process's descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written as it is, a character device or a FIFO is
// opened and written, and a link to a regular file is written through: the
// temporary file goes beside the file the link names and is renamed onto it,
// so the link stays a link.  Nothing under /dev or /proc is ever created,
// renamed or removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "writer.h"

namespace qawriter {

// A file as the kernel knows it, to tell whether two names are one file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file that `path` (its links followed) or
// descriptor `fd` names; unset for anything else.
std::optional<FileIdentity> RegularFileIdentity(const std::string& path);
std::optional<FileIdentity> RegularFileIdentity(int fd);

// What OutputFile::Create may do with its target.
struct OutputRules {
    bool replace = false;                  // an existing file may be replaced
    const char* not_a_stream = nullptr;    // what the format writes when it needs a regular
                                           // file ("an SQLite database"); null for a stream
    std::optional<FileIdentity> input;     // the database being read, never written over
    bool durable = false;                  // Commit syncs the file and its directory
    bool keep_abandoned = false;           // Create looks for no abandoned temporary files
    int (*stop)(void* context) = nullptr;  // asked while a FIFO waits for its reader
    void* stop_context = nullptr;
};

class OutputFile : public FinishedOutput {
public:
    OutputFile() = default;
    ~OutputFile() override;  // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for `target` under `rules`: a temporary file beside
    // the regular file it names (after removing the abandoned temporary files
    // of that directory, once per directory), or the descriptor, device or
    // FIFO it names, written directly.  False with `failure` set, and nothing
    // created, for a target that may not be written: an existing file without
    // `replace`, the database being read, a stream for a format that needs a
    // file, a link to nothing, a new file under /dev or anything under /proc
    // but this process's descriptors.
    bool Create(const std::string& target, const OutputRules& rules, Failure* failure);
    int fd() const { return fd_; }
    const std::string& temporary_path() const { return temporary_; }
    // Closes the descriptor, for writers that open the path themselves (the
    // lock on the file stays held).
    void CloseDescriptor();

    // Renames the temporary file to the target.  An existing target is
    // replaced only when the rules' `replace` is set.  With `durable`, the
    // file and the rename reach the disk before Commit returns.
    bool Commit(Failure* failure) override;

private:
    void Discard();

    OutputRules rules_;
    std::string target_;  // the regular file renamed onto, its links followed
    std::string temporary_;
    int fd_ = -1;
    int lock_fd_ = -1;     // holds the flock until the file is renamed or removed
    bool direct_ = false;  // writing the target itself, which is no regular file
    int slot_ = -1;
};

// Whether `target`, its links followed, names a regular file that exists (a
// device, a FIFO or a descriptor never holds a finished export).
bool NamesAFile(const std::string& target);

// Removes the temporary files in `directory` that no process holds: their
// writer's pid is gone and their flock is free.  Returns how many it removed.
size_t RemoveAbandonedTemporaries(const std::string& directory);
// The same for the directory the temporary files of `target` go to, once per
// directory in a process (none for a target written directly).
size_t RemoveAbandonedTemporariesBeside(const std::string& target);
// Removes the temporary files of `target` that process `pid`, which has
// ended, left behind.
void RemoveTemporariesOf(const std::string& target, pid_t pid);

// Keeps the names of up to `slots` temporary files that exist at once, for
// RemoveTemporaryFiles; false without the memory.
bool TrackTemporaries(size_t slots);
// Removes every temporary file that exists now (async-signal-safe).
void RemoveTemporaryFiles();

}  // namespace qawriter
