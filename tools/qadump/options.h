// options.h -- the command line of qadump
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "record.h"

namespace qadump {

struct Options {
    std::optional<Format> format;      // unset: table on a terminal, CSV otherwise
    std::string output;                // -o: a file, a directory for several databases,
                                       // or -f postgresql's connection
    std::string table;                 // --table: the SQL table's or sheet's name
    Dialect dialect = Dialect::kPostgresql;  // --dialect: the SQL of -f sql
    bool dialect_given = false;
    std::string schema_name;               // --schema-name: -f postgresql's schema
    IfExists if_exists = IfExists::kFail;  // --if-exists: -f postgresql's existing tables
    bool if_exists_given = false;
    std::vector<std::string> columns;  // --columns, in their order
    bool header = true;
    char delimiter = 0;  // 0: the format's own
    bool crlf = false;
    bool formula_guard = false;  // --formula-guard: CSV and TSV texts a spreadsheet would run
    ValueMode values = ValueMode::kDisplay;  // --values
    std::string encoding = "CP437";
    std::optional<uint64_t> limit;
    uint64_t offset = 0;
    unsigned jobs = 1;
    bool force = false;
    bool strict = false;  // --strict: damage fails the database
    bool quiet = false;
    bool schema = false;
    bool info = false;
    bool wide = false;             // --wide: a table as wide as its values, not the terminal
    bool list_code_pages = false;  // --list-code-pages
    std::string filter;  // --filter: the library to load
    bool help = false;
    bool version = false;
    std::vector<std::string> databases;  // "-" for standard input

    // Batches (batch.h).
    std::string journal;              // --journal: a JSON line per database, appended
    std::string resume;               // --resume: the journal whose finished databases are skipped
    std::optional<bool> isolate;      // unset: a child process per database for several
    std::optional<uint64_t> timeout;  // seconds per database; unset: by its size; 0: none
    uint64_t memory_limit = 4096;     // MiB of address space per child; 0: none
    // A batch's child: the one database it converts and where its result goes.
    int child_result_fd = -1;
    int child_parent = 0;  // the parent's pid
    std::string child_database;
    std::string child_output;
    std::string child_table;
    int first_operand = 0;  // argv's index of the first DATABASE, once parsed
};

// Parses the command line.  On a usage error returns false with a one-line
// reason (without the program's name) in `error`.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// Checks the options against the format the output will have: options that
// would do nothing with it are refused, with a reason in `error`.  Sets the
// format to CSV when none was given and an option only CSV and TSV take was.
bool CheckCombinations(Options* options, bool standard_output_is_terminal, std::string* error);

// The format the output has: the one asked for, or a table on a terminal and
// CSV otherwise.
Format OutputFormat(const Options& options, bool standard_output_is_terminal);

// The text of --help.
const char* HelpText();

}  // namespace qadump
