// linux_host.cpp -- the Linux twin of the Windows host: the same session through dlopen
//
// Usage: linux_host DATABASE...  Loads the filter library, finds the entry
// points by name and prints the session; exits 1 when something is wrong.
#include <dlfcn.h>

#include <cstdio>

#include "host_session.h"

int main(int argc, char** argv) {
    void* library = dlopen(QAFILTER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "linux_host: %s\n", dlerror());
        return 2;
    }
    FylRoutine exports[qahost::kExportCount];
    for (int i = 0; i < qahost::kExportCount; ++i) {
        exports[i] = reinterpret_cast<FylRoutine>(dlsym(library, qahost::kExportNames[i]));
    }
    int result = qahost::RunSession(exports, argc - 1, argv + 1, stdout);
    std::fflush(stdout);
    dlclose(library);
    return result;
}
