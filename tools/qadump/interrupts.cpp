// interrupts.cpp -- interrupts, and the temporary files they must not leave behind
#include "interrupts.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <new>

#include "qawriter.h"

namespace qadump {

namespace {

std::atomic<void (*)()> g_interrupt_hook{nullptr};
std::atomic<int> g_interrupts{0};

void OnInterrupt(int signal_number) {
    // The first interrupt is answered by the conversions themselves, between
    // records, so that each ends with its message and its own clean-up.
    if (g_interrupts.fetch_add(1) == 0) return;
    if (auto hook = g_interrupt_hook.load()) hook();
    qawriter_remove_temporaries();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void InstallInterruptCleanup(size_t slots) {
    if (qawriter_track_temporaries(slots) != QAWRITER_OK) throw std::bad_alloc();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return g_interrupts.load() > 0; }

void SetInterruptHook(void (*hook)()) { g_interrupt_hook.store(hook); }

void RemoveTemporaryFiles() { qawriter_remove_temporaries(); }

}  // namespace qadump
