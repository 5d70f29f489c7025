// wine_host.cpp -- a Windows host: loads qafilter.dll and runs the session through it
//
// Usage: wine_host DATABASE...  Loads qafilter.dll from the program's own
// directory, finds every entry point by ordinal (and checks that its name
// leads to the same address) and prints the session; exits 1 when something
// is wrong.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host_session.h"

namespace {

FylRoutine AsRoutine(FARPROC routine) {
    return reinterpret_cast<FylRoutine>(reinterpret_cast<void*>(routine));
}

}  // namespace

int main(int argc, char** argv) {
    // Binary output, so that both hosts print the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    HMODULE library = LoadLibraryA("qafilter.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "wine_host: cannot load qafilter.dll (error %lu)\n", GetLastError());
        return 2;
    }
    int failed = 0;
    FylRoutine exports[qahost::kExportCount];
    for (int i = 0; i < qahost::kExportCount; ++i) {
        FylRoutine byOrdinal = AsRoutine(GetProcAddress(library, MAKEINTRESOURCEA(i + 1)));
        FylRoutine byName = AsRoutine(GetProcAddress(library, qahost::kExportNames[i]));
        if (byOrdinal != byName) {
            std::fprintf(stderr, "wine_host: ordinal %d is not %s\n", i + 1,
                         qahost::kExportNames[i]);
            failed = 1;
        }
        exports[i] = byOrdinal;
    }
    if (GetProcAddress(library, MAKEINTRESOURCEA(qahost::kExportCount + 1)) != nullptr) {
        std::fprintf(stderr, "wine_host: an export beyond ordinal %d\n", qahost::kExportCount);
        failed = 1;
    }
    failed |= qahost::RunSession(exports, argc - 1, argv + 1, stdout);
    std::fflush(stdout);
    FreeLibrary(library);
    return failed;
}
