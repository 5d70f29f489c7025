// interrupts.h -- interrupts, and the temporary files they must not leave behind
//
// The first interrupt (SIGINT, SIGTERM, SIGHUP) asks the conversions to stop
// at their next record, so that each removes its temporary file and reports
// the interrupt; a second one removes every temporary file that exists (the
// writer library keeps their names) and ends the program at once.
#pragma once

#include <cstddef>

namespace qadump {

// Sets up the handling of interrupts.  `slots` is the most temporary files
// that exist at once.  Also makes a closed pipe an error of the write instead
// of a signal.
void InstallInterruptCleanup(size_t slots);
// Whether an interrupt has arrived (async-signal-safe).
bool InterruptRequested();
// Called by the interrupt handler before the program ends (async-signal-safe).
void SetInterruptHook(void (*hook)());
// Removes every temporary file that exists now (before ending on SIGPIPE).
void RemoveTemporaryFiles();

}  // namespace qadump
