// workbook_deflate.cpp -- the deflate level of a workbook's parts
//
// libxlsxwriter packs the parts of a workbook with minizip at zlib's default
// level (6) and has no setting for it, so most of the time of an export goes
// to deflate.  At level 4 a workbook of a million records is written about a
// quarter faster and comes out about 6 % larger (levels 1 to 3 save little
// more time for a larger file).  This library therefore defines and exports
// minizip's entry point for a new part itself: the dynamic linker binds
// libxlsxwriter's calls to this definition (this library comes before
// libxlsxwriter and its minizip in the search order), which hands them to
// minizip's own (the next one in the search order) with level 4 in place of
// the default.  Nothing else changes, and where the call is bound otherwise
// (a libxlsxwriter with minizip built in and bound inside it), the workbook
// is the same, only compressed as libxlsxwriter does.
#include <dlfcn.h>
#include <minizip/zip.h>

namespace {

constexpr int kWorkbookLevel = 4;

using OpenNewFile = int (*)(zipFile, const char*, const zip_fileinfo*, const void*, uInt,
                            const void*, uInt, const char*, int, int, int, int, int, int,
                            const char*, uLong, uLong, uLong, int);

OpenNewFile MinizipOpenNewFile() {
    // Looked up once: the dynamic linker's answer does not change.
    static const auto next =
        reinterpret_cast<OpenNewFile>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
    return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zipOpenNewFileInZip4_64(
    zipFile file, const char* filename, const zip_fileinfo* zipfi, const void* extrafield_local,
    uInt size_extrafield_local, const void* extrafield_global, uInt size_extrafield_global,
    const char* comment, int method, int level, int raw, int windowBits, int memLevel, int strategy,
    const char* password, uLong crcForCrypting, uLong versionMadeBy, uLong flagBase, int zip64) {
    const OpenNewFile next = MinizipOpenNewFile();
    if (next == nullptr) return ZIP_INTERNALERROR;  // no minizip: no workbook either
    if (method == Z_DEFLATED && level == Z_DEFAULT_COMPRESSION && raw == 0) {
        level = kWorkbookLevel;
    }
    return next(file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global,
                size_extrafield_global, comment, method, level, raw, windowBits, memLevel, strategy,
                password, crcForCrypting, versionMadeBy, flagBase, zip64);
}
