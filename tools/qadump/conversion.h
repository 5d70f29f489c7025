// conversion.h -- one database converted, listed or described: one job
//
// A job has its own database handle, so that jobs run side by side without
// sharing anything.  What it has to say on standard error is kept with it and
// printed in the order of the jobs, so that messages do not depend on how
// many run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "options.h"
#include "output_stream.h"
#include "progress.h"

namespace qadump {

struct Job {
    std::string database;        // a path, or "-" for standard input
    std::string output;          // the file to write; empty for standard output; a
                                 // server's table as messages name it (to_server)
    std::string table;           // the SQL table or the workbook's sheet
    bool to_server = false;      // -f postgresql: the output is a table on a server
    std::string planning_error;  // set when the job cannot run (its output is taken)

    std::vector<std::string> messages;  // lines for standard error
    uint64_t records = 0;               // records written
    size_t warnings = 0;                // warning lines among the messages
    bool failed = false;
    bool broken_pipe = false;  // standard output's reader went away
    bool committed = false;    // the output file is in place
};

struct JobSettings {
    const Options* options = nullptr;
    Format format = Format::kCsv;
    Progress* progress = nullptr;  // null: no counting
    size_t table_width = 0;        // the terminal's width for tables, 0 for no limit
    bool several = false;          // more than one database in this run
    std::string fingerprint;       // OptionsFingerprint: a server's table names its load
    bool durable = false;          // output files reach the disk before they are renamed
    bool keep_abandoned = false;   // a batch's child: the parent looked for abandoned files
};

// Runs `job`; output that is not a file goes to `standard_output`.
void RunJob(const JobSettings& settings, Job& job, OutputStream& standard_output);

}  // namespace qadump
