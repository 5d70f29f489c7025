// host_file.h -- the only calls of the host's file routines
#pragma once

#include <cstdint>

#include "qafilter.h"

namespace qafilter {

inline int32_t HostRead(HostFile* file, void* buffer, uint32_t size, uint32_t* countOut) {
    return file->read(file, buffer, size, countOut);
}

inline int32_t HostSeek(HostFile* file, uint32_t origin, uint32_t offset) {
    return file->seek(file, origin, offset);
}

inline int32_t HostTell(HostFile* file, uint32_t* positionOut) {
    return file->tell(file, positionOut);
}

}  // namespace qafilter
