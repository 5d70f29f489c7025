// libfuzzer_main.cpp -- hands libFuzzer's inputs to one target's entry function
//
// QAFILTER_FUZZ_ENTRY names the entry function and QAFILTER_FUZZ_SUBJECT what
// it tests, for the report; each fuzz program is this file compiled with its own.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string fault = qafuzz::QAFILTER_FUZZ_ENTRY(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s broke a promise: %s\n", QAFILTER_FUZZ_SUBJECT, fault.c_str());
        std::abort();
    }
    return 0;
}
