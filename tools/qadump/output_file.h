// output_file.h -- output written beside its target and renamed when complete
//
// An export goes to a temporary file in the target's directory; only a
// complete export is renamed to the target, so a failure or an interrupt
// never leaves a partial file.  The temporary files that exist at any moment
// are known to the interrupt handler, which removes them before the program
// ends.
#pragma once

#include <cstddef>
#include <string>

namespace qadump {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`.
    bool Create(const std::string& target, std::string* error);
    int fd() const { return fd_; }
    const std::string& temporary_path() const { return temporary_; }
    // Closes the descriptor, for writers that open the path themselves.
    void CloseDescriptor();

    // Renames the temporary file to the target.  An existing target is
    // replaced only when `replace` is set.
    bool Commit(bool replace, std::string* error);

private:
    void Discard();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    int slot_ = -1;
};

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
