// file_host.h -- a HostFile over a file on disk, read in binary mode
#pragma once

#include <cstdio>

#include "qafilter.h"

namespace qahost {

class FileHost {
public:
    FileHost() = default;
    ~FileHost();
    FileHost(const FileHost&) = delete;
    FileHost& operator=(const FileHost&) = delete;

    // Opens `path` for reading; false when it cannot be opened.
    bool Open(const char* path);
    HostFile* file() { return &host_; }

private:
    static int32_t QAFILTER_CALL Read(HostFile* file, void* buffer, uint32_t size,
                                      uint32_t* countOut);
    static int32_t QAFILTER_CALL Seek(HostFile* file, uint32_t origin, uint32_t offset);
    static int32_t QAFILTER_CALL Tell(HostFile* file, uint32_t* positionOut);
    static std::FILE* Stream(HostFile* file);

    HostFile host_{};
    std::FILE* stream_ = nullptr;
};

}  // namespace qahost
