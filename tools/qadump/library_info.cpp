// library_info.cpp -- which reader and filter qadump uses, for --version and --info
#include "library_info.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "qafilter.h"
#include "qareader.h"

namespace qadump {

namespace {

// A build stamp as the filter stores it: text up to its NUL or `size`.
std::string StampText(const char* stamp, size_t size) { return {stamp, strnlen(stamp, size)}; }

}  // namespace

std::string ReaderPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qareader_version), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "(unknown)";
    }
    return std::filesystem::path(info.dli_fname).lexically_normal().string();
}

std::string ReaderVersionText() { return std::string("version ") + qareader_version(); }

bool FilterBuildText(const std::string& path, std::string* text) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        std::string reason = error != nullptr ? error : "unknown reason";
        // dlerror names the path first; the caller names it already.
        if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
        *text = "cannot load the filter library: " + reason;
        return false;
    }
    auto get_info = reinterpret_cast<FylGetInfoRoutine>(dlsym(handle, "FylGetInfo"));
    if (get_info == nullptr) {
        dlclose(handle);
        *text = "the library has no FylGetInfo";
        return false;
    }
    char date[16] = {};
    char time[16] = {};
    if (get_info(date, QAFILTER_INFO_BUILD_DATE) != 1) date[0] = '\0';
    if (get_info(time, QAFILTER_INFO_BUILD_TIME) != 1) time[0] = '\0';
    *text = "built " + StampText(date, 12) + " " + StampText(time, 9);
    dlclose(handle);
    return true;
}

}  // namespace qadump
