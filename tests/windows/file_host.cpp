// file_host.cpp -- the host's file routines over stdio
#include "file_host.h"

#include <climits>

namespace qahost {

FileHost::~FileHost() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool FileHost::Open(const char* path) {
    // Binary mode: on Windows a text-mode stream would translate line ends.
    stream_ = std::fopen(path, "rb");
    if (stream_ == nullptr) return false;
    host_.hostData = stream_;
    host_.read = &FileHost::Read;
    host_.seek = &FileHost::Seek;
    host_.tell = &FileHost::Tell;
    return true;
}

std::FILE* FileHost::Stream(HostFile* file) { return static_cast<std::FILE*>(file->hostData); }

int32_t FileHost::Read(HostFile* file, void* buffer, uint32_t size, uint32_t* countOut) {
    std::FILE* stream = Stream(file);
    size_t count = std::fread(buffer, 1, size, stream);
    *countOut = static_cast<uint32_t>(count);
    return std::ferror(stream) ? 1 : 0;
}

int32_t FileHost::Seek(HostFile* file, uint32_t origin, uint32_t offset) {
    int whence = origin == 0 ? SEEK_SET : origin == 2 ? SEEK_END : SEEK_CUR;
    // Offsets come as unsigned 32-bit; from the end or the current position they
    // count as signed, and `long` has 32 bits on Windows.
    if (origin == 0 && offset > static_cast<uint32_t>(LONG_MAX)) return 1;
    long distance =
        origin == 0 ? static_cast<long>(offset) : static_cast<long>(static_cast<int32_t>(offset));
    return std::fseek(Stream(file), distance, whence) == 0 ? 0 : 1;
}

int32_t FileHost::Tell(HostFile* file, uint32_t* positionOut) {
    long position = std::ftell(Stream(file));
    if (position < 0) return 1;
    *positionOut = static_cast<uint32_t>(position);
    return 0;
}

}  // namespace qahost
