// api_text_only.cpp -- the C interface's calls of paths, descriptors and temporary
// files in a build of the text writers alone (WebAssembly): there are none, and
// outputs go to the host's sink
#include "writer_object.h"

bool qawriter::FilesAvailable() { return false; }

bool qawriter::PostgresqlAvailable() { return false; }

extern "C" {

QAWRITER_API int qawriter_open_path(qawriter_writer* writer, const char* path) {
    return writer == nullptr || path == nullptr ? QAWRITER_ERROR_ARGUMENT
                                                : QAWRITER_ERROR_UNAVAILABLE;
}

QAWRITER_API int qawriter_open_fd(qawriter_writer* writer, int fd) {
    return writer == nullptr || fd < 0 ? QAWRITER_ERROR_ARGUMENT : QAWRITER_ERROR_UNAVAILABLE;
}

QAWRITER_API int qawriter_track_temporaries(size_t /*most*/) { return QAWRITER_OK; }

QAWRITER_API void qawriter_remove_temporaries(void) {}

QAWRITER_API int qawriter_remove_abandoned(const char* /*target*/) { return 0; }

QAWRITER_API int qawriter_remove_temporaries_of(const char* /*target*/, int64_t /*pid*/) {
    return QAWRITER_OK;
}

QAWRITER_API int qawriter_names_a_file(const char* /*target*/) { return 0; }

}  // extern "C"
