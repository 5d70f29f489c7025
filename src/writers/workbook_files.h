// workbook_files.h -- the files libxlsxwriter reads and writes for a workbook
//
// libxlsxwriter keeps each sheet's rows, and each part while it packs the
// workbook, in temporary files that it writes through stdio without looking
// at a single result, so a full disk gives a short sheet and a workbook it
// calls complete; and of the errors it does see it prints its own lines.  So
// this library makes these files itself.  libxlsxwriter asks for every
// temporary file through lxw_tmpfile() (a call it keeps for being replaced)
// and opens the workbook through minizip's zipOpen(); this library defines
// and exports both, and the dynamic linker binds libxlsxwriter's calls to
// these definitions, since this library comes before libxlsxwriter in the
// search order (libxlsxwriter is its dependency).  They give it files whose
// every read and write is checked here, the first failure kept.  From that
// failure on the files swallow what libxlsxwriter writes and give it nothing
// back, so that it ends quickly and without a word of its own, and the
// workbook's writer reports the failure once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qawriter {

class WorkbookFiles {
public:
    // Temporary files go to `directory` (see TemporaryDirectory).
    explicit WorkbookFiles(std::string directory);
    // Closes the files libxlsxwriter left open; after the workbook is freed.
    ~WorkbookFiles();
    WorkbookFiles(const WorkbookFiles&) = delete;
    WorkbookFiles& operator=(const WorkbookFiles&) = delete;

    // While a Scope lives, the files libxlsxwriter opens on this thread are
    // this workbook's: hold one around each library call that opens files
    // (adding a sheet, closing the workbook).
    class Scope {
    public:
        explicit Scope(WorkbookFiles& files);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        WorkbookFiles* outer_;
    };

    // TMPDIR, or /tmp where it is unset or empty.
    static std::string TemporaryDirectory();
    const std::string& directory() const { return directory_; }

    // The first failure, as the message to give ("cannot write a temporary
    // file in /tmp: no space left on device"); empty while there is none.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // The temporary files libxlsxwriter has asked for here: none after a
    // sheet was added means its calls do not reach this library's definition.
    uint64_t temporary_files() const { return temporary_files_; }

    // For this library's definitions of libxlsxwriter's calls.
    FILE* OpenTemporary();
    void Fail(const std::string& what, int error_number);
    void Forget(FILE* file);

private:
    std::string directory_;
    std::string error_;
    uint64_t temporary_files_ = 0;
    std::vector<FILE*> open_;  // temporary files not yet closed by libxlsxwriter
};

}  // namespace qawriter
