// options.cpp -- the command line of qadump, read with getopt_long
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qawriter.h"
#include "suggestion.h"

namespace qadump {

namespace {

// Turns qadump's command line into an Options and refuses what does not fit together. ParseOptions
// runs getopt_long over the tables below, checks each value by itself and gathers the operands as
// databases; CheckCombinations then weighs the options against each other and against the output
// format, which can depend on whether standard output is a terminal. Both answer false with one
// line in *error at the first problem they meet. CheckCombinations may fill in options->format, so
// OutputFormat can answer differently before and after it.
constexpr unsigned kMostJobs = 256;

// The codes start at 256, above every value of a byte, so that none can equal the letter of a
// short option. OptionName relies on this to choose between one dash and two. New codes go after
// the first, without a value of their own below 256.
enum LongOnly {
    kTable = 256,
    kColumns,
    kNoHeader,
    kDelimiter,
    kCrlf,
    kEncoding,
    kLimit,
    kOffset,
    kForce,
    kSchema,
    kInfo,
    kFilter,
    kValues,
    kStrict,
    kFormulaGuard,
    kJournal,
    kResume,
    kIsolate,
    kNoIsolate,
    kTimeout,
    kMemoryLimit,
    kChildResult,
    kChildDatabase,
    kChildOutput,
    kChildTable,
    kChildParent,
    kWide,
    kDialect,
    kListCodePages,
    kSchemaName,
    kIfExists,
};

// The last field is what getopt_long returns, so "--jobs" and "-j" arrive at the same case of
// ParseOptions. A new option needs an entry here and a case there: without the case it falls to
// the default branch and is reported as unknown. The entry of nulls ends the table for
// getopt_long; the range loops below visit it too and have to test the name for null.
const option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"table", required_argument, nullptr, kTable},
    {"columns", required_argument, nullptr, kColumns},
    {"no-header", no_argument, nullptr, kNoHeader},
    {"delimiter", required_argument, nullptr, kDelimiter},
    {"crlf", no_argument, nullptr, kCrlf},
    {"encoding", required_argument, nullptr, kEncoding},
    {"limit", required_argument, nullptr, kLimit},
    {"offset", required_argument, nullptr, kOffset},
    {"jobs", required_argument, nullptr, 'j'},
    {"force", no_argument, nullptr, kForce},
    {"quiet", no_argument, nullptr, 'q'},
    {"schema", no_argument, nullptr, kSchema},
    {"info", no_argument, nullptr, kInfo},
    {"filter", required_argument, nullptr, kFilter},
    {"values", required_argument, nullptr, kValues},
    {"strict", no_argument, nullptr, kStrict},
    {"formula-guard", no_argument, nullptr, kFormulaGuard},
    {"journal", required_argument, nullptr, kJournal},
    {"resume", required_argument, nullptr, kResume},
    {"isolate", no_argument, nullptr, kIsolate},
    {"no-isolate", no_argument, nullptr, kNoIsolate},
    {"timeout", required_argument, nullptr, kTimeout},
    {"memory-limit", required_argument, nullptr, kMemoryLimit},
    {"wide", no_argument, nullptr, kWide},
    {"dialect", required_argument, nullptr, kDialect},
    {"list-code-pages", no_argument, nullptr, kListCodePages},
    {"schema-name", required_argument, nullptr, kSchemaName},
    {"if-exists", required_argument, nullptr, kIfExists},
    // A batch's children are qadump itself with these (not in --help).
    {"batch-child-result", required_argument, nullptr, kChildResult},
    {"batch-child-database", required_argument, nullptr, kChildDatabase},
    {"batch-child-output", required_argument, nullptr, kChildOutput},
    {"batch-child-table", required_argument, nullptr, kChildTable},
    {"batch-child-parent", required_argument, nullptr, kChildParent},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading colon makes getopt_long return ':' for an option whose value is missing, instead of
// the '?' it gives for an unknown one, which lets the two have different messages. A colon after a
// letter means that the letter takes a value: f, o and j do, q, h and V do not.
const char kShortOptions[] = ":f:o:j:qhV";

// The option as the user wrote it, for messages: "--limit" or "-j".
std::string OptionName(int code) {
    // Finds the name by the code alone. An option that has a letter is named by it even when its
    // long form was typed: "--jobs" without a value is reported as "-j", while kLimit gives
    // "--limit".
    for (const option& entry : kLongOptions) {
        if (entry.name != nullptr && entry.val == code) {
            if (code < 256) return std::string("-") + static_cast<char>(code);
            return std::string("--") + entry.name;
        }
    }
    return "?";
}

// 12 is the length of "batch-child-", so only the start of the name is compared. The name must not
// be null; callers rule out the table's last entry first.
bool IsChildOption(const option& entry) { return std::strncmp(entry.name, "batch-child-", 12) == 0; }

// The long options a user may type, with their dashes.
std::vector<std::string> UserOptionNames() {
    // These are the candidates for "did you mean". The batch children's options are left out so
    // that a mistyped option is not answered with one that --help does not show.
    std::vector<std::string> names;
    for (const option& entry : kLongOptions) {
        if (entry.name != nullptr && !IsChildOption(entry)) {
            names.push_back(std::string("--") + entry.name);
        }
    }
    return names;
}

// The long option that `typed` ("--he" or "--help") stands for as getopt_long
// reads it: the exact name, or the start of exactly one name.
const option* LongOptionTyped(std::string_view typed) {
    // A short option or a plain word is no long option, whatever it spells. The dashes are then
    // dropped because the names in the table have none.
    if (typed.substr(0, 2) != "--") return nullptr;
    typed.remove_prefix(2);
    const option* started = nullptr;
    for (const option& entry : kLongOptions) {
        if (entry.name == nullptr || IsChildOption(entry)) continue;
        std::string_view name = entry.name;
        // An exact name is decided at once, even when longer names start the same way: "--schema"
        // is itself and not a shortened "--schema-name".
        if (name == typed) return &entry;
        if (name.substr(0, typed.size()) == typed) started = started == nullptr ? &entry : nullptr;
    }
    return started;
}

// Reads a whole decimal number of up to 64 bits. *value is written only on success, and limits
// narrower than 64 bits are left to the caller.
bool ParseCount(const char* text, uint64_t* value) {
    // strtoull would skip leading spaces and take a sign, turning "-1" into the largest value
    // there is. Asking for a digit first refuses both, and the empty text as well, whose first
    // character is the closing NUL.
    if (*text < '0' || *text > '9') return false;
    // strtoull sets errno when the number overflows but does not clear it on success, so a value
    // left from an earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    // A number above 64 bits leaves ERANGE in errno, and in "10k" the reading stops at the "k",
    // which is not the end of the text. Both are refused rather than cut to something the user did
    // not write.
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

// *delimiter is written only on success and is then never 0, because the text comes from a C
// string. The checks in ParseOptions and CheckCombinations can therefore use 0 for "no delimiter
// given".
bool ParseDelimiter(const std::string& text, char* delimiter) {
    // A tab is hard to type in a shell, so the two characters \t and the word "tab" stand for it.
    // A real tab is taken as well, being one character.
    std::string value = text == "\\t" || text == "tab" ? "\t" : text;
    if (value.size() != 1) return false;
    char c = value[0];
    // Quotes and line breaks already have a meaning in CSV, and a backslash starts the escapes of
    // TSV, so a reader could not tell them from a separator. A byte from 0x80 on is only a piece
    // of a character in UTF-8 output. A letter such as "é" typed in UTF-8 has two bytes and fails
    // the length test above.
    if (c == '"' || c == '\r' || c == '\n' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) {
        return false;
    }
    *delimiter = c;
    return true;
}

// Cuts at each comma and keeps empty parts: "A,,B" gives "A", "" and "B", and an empty text gives
// one empty part. That lets ParseOptions refuse a stray comma instead of passing over it. There is
// no escape for a comma inside a name.
std::vector<std::string> SplitColumns(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // After the last comma `comma` is npos, and npos - start is still longer than what
        // remains, so substr takes the rest of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

// Fills *options from argv, on top of the values it already has. On false, *error holds the
// message and *options may be partly filled, so it should not be used. An option given twice keeps
// its last value. getopt_long works with global variables, so two calls must not run at the same
// time.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    // getopt_long would print messages of its own to standard error; with opterr at 0 the only
    // wording is the one put in *error.
    opterr = 0;
    // Scanning starts after the program's name, also when getopt was used before in this process.
    optind = 1;
    int code;
    while ((code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        // optarg is null for an option without a value. The empty string stands in for it, so the
        // cases that take no value must not look at it.
        std::string argument = optarg != nullptr ? optarg : "";
        uint64_t count = 0;
        switch (code) {
            case 'f':
                options->format = ParseFormat(argument);
                if (!options->format) {
                    // An empty guess means that no known name was close enough, and the message
                    // then lists the formats instead. That list is typed out here and has to be
                    // kept in step with FormatNames and the help.
                    const std::string guess = ClosestMatch(argument, FormatNames());
                    *error = "--format: unknown format \"" + argument + "\" " +
                             (guess.empty() ? "(table, csv, tsv, jsonl, json, sqlite, xlsx, sql "
                                              "or postgresql)"
                                            : "(did you mean " + guess + "?)");
                    return false;
                }
                break;
            case 'o':
                // An empty output path means standard output from here on, which is how "-" is
                // stored below. An empty value, as from an unset shell variable, is refused so
                // that it does not quietly send the data there.
                if (argument.empty()) {
                    *error = "-o: the output path is empty";
                    return false;
                }
                options->output = argument == "-" ? "" : argument;  // "-": standard output
                break;
            case kTable:
                // CheckCombinations reads an empty table name as "not given", so an empty one
                // typed by the user has to be stopped here. The same holds for --schema-name
                // below.
                if (argument.empty()) {
                    *error = "--table: the table name is empty";
                    return false;
                }
                options->table = argument;
                break;
            case kColumns:
                options->columns = SplitColumns(argument);
                // Catches "A,,B", a comma at either end, and a wholly empty value, which
                // SplitColumns returns as one empty name.
                for (const std::string& column : options->columns) {
                    if (column.empty()) {
                        *error = "--columns: an empty column name in \"" + argument + "\"";
                        return false;
                    }
                }
                break;
            case kNoHeader: options->header = false; break;
            case kDelimiter:
                if (!ParseDelimiter(argument, &options->delimiter)) {
                    *error = "--delimiter: \"" + argument +
                             "\" is not one character that can separate fields";
                    return false;
                }
                break;
            case kCrlf: options->crlf = true; break;
            case kEncoding:
                if (argument.empty()) {
                    *error = "--encoding: the code page name is empty";
                    return false;
                }
                options->encoding = argument;
                break;
            case kLimit:
            case kOffset:
                // Both options take any 64-bit count, 0 included, and share this check; OptionName
                // puts the right one of the two in the message.
                if (!ParseCount(argument.c_str(), &count)) {
                    *error = OptionName(code) + ": \"" + argument + "\" is not a number of records";
                    return false;
                }
                if (code == kLimit) {
                    options->limit = count;
                } else {
                    options->offset = count;
                }
                break;
            case 'j':
                // The upper limit is tested while the number still has 64 bits. The cast to
                // unsigned below then loses nothing; cast first, 4294967297 would pass as 1 job.
                if (!ParseCount(argument.c_str(), &count) || count == 0 || count > kMostJobs) {
                    *error = "-j: \"" + argument + "\" is not a number of jobs from 1 to " +
                             std::to_string(kMostJobs);
                    return false;
                }
                options->jobs = static_cast<unsigned>(count);
                break;
            case kForce: options->force = true; break;
            case 'q': options->quiet = true; break;
            case kSchema: options->schema = true; break;
            case kInfo: options->info = true; break;
            case kFilter:
                if (argument.empty()) {
                    *error = "--filter: the library path is empty";
                    return false;
                }
                options->filter = argument;
                break;
            case kValues:
                if (argument == "display") {
                    options->values = ValueMode::kDisplay;
                } else if (argument == "typed") {
                    options->values = ValueMode::kTyped;
                } else {
                    *error = "--values: \"" + argument + "\" is neither display nor typed";
                    return false;
                }
                break;
            case kStrict: options->strict = true; break;
            case kFormulaGuard: options->formula_guard = true; break;
            case kJournal:
            case kResume:
                // The two options share the check and differ only in which path they set, so both
                // can be given together: the help has --resume read one file while --journal names
                // another to append to.
                if (argument.empty()) {
                    *error = OptionName(code) + ": the journal's path is empty";
                    return false;
                }
                (code == kJournal ? options->journal : options->resume) = argument;
                break;
            // This and --no-isolate set the same field, so the later one on the command line wins.
            case kIsolate: options->isolate = true; break;
            case kNoIsolate: options->isolate = false; break;
            case kTimeout:
                // 0 is accepted here, unlike for -j: the help gives it the meaning of no limit.
                // The same goes for --memory-limit.
                if (!ParseCount(argument.c_str(), &count)) {
                    *error = "--timeout: \"" + argument + "\" is not a number of seconds";
                    return false;
                }
                options->timeout = count;
                break;
            case kMemoryLimit:
                // The count is in MiB. The highest one accepted, 2^32, is 2^52 bytes, so turning
                // it into bytes still fits in 64 bits.
                if (!ParseCount(argument.c_str(), &count) || count > (uint64_t{1} << 32)) {
                    *error = "--memory-limit: \"" + argument + "\" is not a number of MiB";
                    return false;
                }
                options->memory_limit = count;
                break;
            case kChildResult:
                // The bound keeps the number well inside an int before the cast below. The message
                // leaves out the value, since this option is passed by qadump to its own children
                // and not typed by a user.
                if (!ParseCount(argument.c_str(), &count) || count > 1024) {
                    *error = "--batch-child-result: not a descriptor";
                    return false;
                }
                options->child_result_fd = static_cast<int>(count);
                break;
            case kChildDatabase: options->child_database = argument; break;
            case kChildOutput: options->child_output = argument; break;
            case kChildTable: options->child_table = argument; break;
            case kChildParent:
                // Tested against INT32_MAX before the cast, so that a number too large for an int
                // is refused and does not turn into another process's number.
                if (!ParseCount(argument.c_str(), &count) || count > INT32_MAX) {
                    *error = "--batch-child-parent: not a process";
                    return false;
                }
                options->child_parent = static_cast<int>(count);
                break;
            case kWide: options->wide = true; break;
            case kDialect:
                if (argument == "postgresql") {
                    options->dialect = Dialect::kPostgresql;
                } else if (argument == "sqlite") {
                    options->dialect = Dialect::kSqlite;
                } else if (argument == "mysql") {
                    options->dialect = Dialect::kMysql;
                } else {
                    *error = "--dialect: \"" + argument + "\" is not postgresql, sqlite or mysql" +
                             DidYouMean(argument, {"postgresql", "sqlite", "mysql"});
                    return false;
                }
                // Kept apart from the dialect itself, which has a default: CheckCombinations could
                // not otherwise tell "--dialect postgresql" from no --dialect, and has to refuse
                // the first with any format but sql. if_exists_given below does the same for
                // "--if-exists fail".
                options->dialect_given = true;
                break;
            case kListCodePages: options->list_code_pages = true; break;
            case kSchemaName:
                if (argument.empty()) {
                    *error = "--schema-name: the schema's name is empty";
                    return false;
                }
                options->schema_name = argument;
                break;
            case kIfExists:
                if (argument == "fail") {
                    options->if_exists = IfExists::kFail;
                } else if (argument == "replace") {
                    options->if_exists = IfExists::kReplace;
                } else if (argument == "append") {
                    options->if_exists = IfExists::kAppend;
                } else {
                    *error = "--if-exists: \"" + argument + "\" is not fail, replace or append" +
                             DidYouMean(argument, {"fail", "replace", "append"});
                    return false;
                }
                options->if_exists_given = true;
                break;
            case 'h': options->help = true; break;
            case 'V': options->version = true; break;
            // optopt holds the code of the option that lacks its value, and OptionName turns it
            // into a name. Should it be 0, the word just read serves instead. Such an option is
            // the last thing on the command line, as getopt_long would otherwise have taken the
            // next word for its value.
            case ':':
                *error = (optopt != 0 ? OptionName(optopt) : std::string(argv[optind - 1])) +
                         ": needs a value (see qadump --help)";
                return false;
            // getopt_long answers '?' both for an option it does not know and for a value given to
            // one that takes none. The branch sorts out which it was to say something more useful
            // than "unknown option".
            default: {
                // getopt_long gives no index for what it could not take: the
                // word just read is it (a short option is the only exception).
                const std::string word = argv[optind - 1];
                // Without an equals sign this is npos and the name below is the whole word.
                // "--quiet=yes" has it at 7, so the name is "--quiet", which takes no value, and
                // the message says so and quotes the word in full.
                const size_t equals = word.find('=');
                const std::string name = word.substr(0, equals);
                if (const option* entry = LongOptionTyped(name);
                    entry != nullptr && equals != std::string::npos &&
                    entry->has_arg == no_argument) {
                    *error = std::string("--") + entry->name + ": takes no value (\"" + word +
                             "\" was given)";
                    return false;
                }
                // For an unknown short option optopt holds its letter. The codes of long-only
                // options begin at 256 and have no letter, so the test keeps them away from the
                // cast to char.
                if (optopt != 0 && optopt < 256 && name.substr(0, 2) != "--") {
                    *error = std::string("-") + static_cast<char>(optopt) +
                             ": unknown option (see qadump --help)";
                    return false;
                }
                *error = name + ": unknown option" + DidYouMean(name, UserOptionNames()) +
                         " (see qadump --help)";
                return false;
            }
        }
    }
    // GNU getopt_long moves the operands behind the options as it scans, so from optind on argv
    // holds only operands, even for "qadump a.dtf -q b.dtf". They keep their order, and those
    // after a "--" are included.
    options->first_operand = optind;
    for (int i = optind; i < argc; ++i) options->databases.push_back(argv[i]);
    // Help, the version and the list of code pages need no output, so the checks on the format are
    // passed over: "qadump --help -f xlsx" works in a build without libxlsxwriter. A bad option
    // anywhere on the line has already been refused in the loop.
    if (options->help || options->version || options->list_code_pages) return true;
    // --schema and --info write no records, so it does not matter for them whether a format's
    // library is built in; CheckCombinations turns down the formats they cannot take.
    const bool listing = options->schema || options->info;
    if (options->format == Format::kXlsx && !listing) {
        if (qawriter_format_available(QAWRITER_FORMAT_XLSX) == 0) {
            *error =
                "--format xlsx: this qadump was built without libxlsxwriter, so it cannot "
                "write workbooks (install libxlsxwriter-dev and build it again)";
            return false;
        }
        // Covers "-o -" as well, which was stored as an empty path.
        if (options->output.empty()) {
            *error = "--format xlsx: needs -o FILE (a workbook is not a stream)";
            return false;
        }
    }
    if (options->format == Format::kPostgresql && !listing &&
        qawriter_format_available(QAWRITER_FORMAT_POSTGRESQL) == 0) {
        *error =
            "--format postgresql: this qadump was built without libpq, so it cannot write to "
            "PostgreSQL (install libpq-dev and build it again)";
        // A missing -o is no error here, in contrast to xlsx: for this format it holds the
        // connection, and libpq can take that from its environment alone.
        return false;
    }
    // TSV writes a tab, line feed and carriage return as \t, \n and \r, so a
    // delimiter of t, n or r would read back as one of them.
    if (options->format == Format::kTsv && options->delimiter != 0 &&
        std::strchr("tnr", options->delimiter) != nullptr) {
        *error = std::string("--delimiter: \"") + options->delimiter +
                 "\" is one of TSV's escapes (\\t, \\n, \\r); choose another delimiter";
        // Reached only with a delimiter given. strchr also finds the NUL that closes "tnr", so
        // without the test against 0 in the condition a plain "-f tsv" would be refused.
        return false;
    }
    return true;
}

// A format given with -f, or filled in by CheckCombinations, comes before everything else. Without
// one, "qadump a.dtf" is a table on a terminal and CSV in a pipe, and with -o it is CSV even on a
// terminal.
Format OutputFormat(const Options& options, bool standard_output_is_terminal) {
    // --schema and --info are tables unless data is asked for.
    const bool table = (options.output.empty() && standard_output_is_terminal) ||
                       options.schema || options.info;
    return options.format.value_or(table ? Format::kTable : Format::kCsv);
}

// Applies the rules that need more than one option, and stops at the first one broken. Meant to
// run after ParseOptions has succeeded. The listings of --schema and --info are judged in a block
// of their own that always returns, so the rules after it concern exported records alone. It can
// change options->format, and nothing else in *options.
bool CheckCombinations(Options* options, bool standard_output_is_terminal, std::string* error) {
    // The options of CSV and TSV alone, as the user gave them.
    std::vector<std::string> text_only;
    // Options that differ from their defaults are taken as given, and named in this order: with
    // several of them a message quotes only the first.
    if (!options->header) text_only.emplace_back("--no-header");
    if (options->delimiter != 0) text_only.emplace_back("--delimiter");
    if (options->crlf) text_only.emplace_back("--crlf");
    if (options->formula_guard) text_only.emplace_back("--formula-guard");
    const bool listing = options->schema || options->info;
    // An option that only CSV and TSV know implies CSV. "qadump --delimiter ';' a.dtf" on a
    // terminal would otherwise come out as a table and be refused below for the option. A listing
    // keeps its default of a table, and there the option is reported as doing nothing.
    if (!options->format && !text_only.empty() && !listing) options->format = Format::kCsv;
    // Has to follow the line above, which may just have chosen the format. All the tests and
    // messages from here on use this value, including those where the user gave no -f.
    const Format format = OutputFormat(*options, standard_output_is_terminal);
    const std::string format_words = std::string("-f ") + FormatName(format);

    if (options->schema && options->info) {
        *error = "--schema and --info: choose one";
        return false;
    }
    if (listing) {
        if (options->wide && format != Format::kTable) {
            *error = "--wide: only for a table, not " + format_words;
            return false;
        }
        const char* listing_name = options->schema ? "--schema" : "--info";
        // --schema has a CSV form, --info does not: "--schema -f csv" passes and "--info -f csv"
        // is refused. Only a format given with -f is tested, as the default for both is a table,
        // which both can print.
        const bool schema_format =
            format == Format::kTable || format == Format::kCsv || format == Format::kJson;
        const bool info_format = format == Format::kTable || format == Format::kJson;
        if (options->format && (options->schema ? !schema_format : !info_format)) {
            *error = std::string(listing_name) + ": " + format_words + " is not one of its forms (" +
                     (options->schema ? "table, csv or json" : "table or json") + ")";
            return false;
        }
        // "-o -" passes, since it is stored as an empty path and means standard output anyway.
        if (!options->output.empty()) {
            *error = "-o: --schema and --info print to standard output";
            return false;
        }
        if (options->schema && format == Format::kCsv && options->databases.size() > 1) {
            *error =
                "--schema -f csv: several databases would give a header row for each: one at a "
                "time, or -f json (a line each)";
            return false;
        }
        // What changes only the records written.
        std::vector<std::string> unused;
        // An option that would have no effect is refused rather than ignored, so that the user
        // does not take a full listing for a limited one. "--offset 0" is let through, as it
        // passes over nothing.
        if (options->limit) unused.emplace_back("--limit");
        if (options->offset > 0) unused.emplace_back("--offset");
        if (!options->table.empty()) unused.emplace_back("--table");
        if (!options->schema_name.empty()) unused.emplace_back("--schema-name");
        if (options->if_exists_given) unused.emplace_back("--if-exists");
        // Only --info refuses --columns; --schema lists fields, and a choice of fields is allowed
        // there.
        if (options->info && !options->columns.empty()) unused.emplace_back("--columns");
        for (const std::string& name : text_only) unused.push_back(name);
        if (!unused.empty()) {
            *error = unused[0] + ": does nothing with " + listing_name;
            return false;
        }
        // The listing is accepted. Returning here keeps the rules below, which are about records,
        // from being applied to it.
        return true;
    }
    if (options->wide && format != Format::kTable) {
        *error = "--wide: only for a table, not " + format_words;
        return false;
    }
    // Reached with text-only options and another format only when the user named that format with
    // -f, because without -f they have already made it CSV.
    if (!text_only.empty() && format != Format::kCsv && format != Format::kTsv) {
        *error = text_only[0] + ": only for CSV and TSV, not " + format_words;
        return false;
    }
    if (options->dialect_given && format != Format::kSql) {
        *error = "--dialect: only for -f sql, not " + format_words;
        return false;
    }
    // Both options speak of tables on a server, so every other format refuses them. The other
    // branch refuses --force for PostgreSQL: it stands for replacing files, and replacing a table
    // has to be asked for by its own option.
    if (format != Format::kPostgresql) {
        if (!options->schema_name.empty()) {
            *error = "--schema-name: only for -f postgresql, not " + format_words;
            return false;
        }
        if (options->if_exists_given) {
            *error = "--if-exists: only for -f postgresql, not " + format_words;
            return false;
        }
    } else if (options->force) {
        *error =
            "--force: replaces output files; -f postgresql replaces tables with --if-exists "
            "replace";
        return false;
    }
    // Only these four formats have a table or a sheet to name. The test uses the format in effect,
    // so --table without -f is refused too, whether the default turned out to be a table or CSV.
    if (!options->table.empty() && format != Format::kSqlite && format != Format::kXlsx &&
        format != Format::kSql && format != Format::kPostgresql) {
        *error = "--table: names an SQL table or a workbook's sheet, not for " + format_words;
        return false;
    }
    // Several databases in one stream: CSV and TSV would carry a header row
    // for each, JSON would be several documents.
    if (options->databases.size() > 1 && options->output.empty()) {
        // With --no-header the rows of all the databases simply follow each other and still make
        // one file, so that is allowed. A single database, or any -o, does not come here.
        if ((format == Format::kCsv || format == Format::kTsv) && options->header) {
            *error = std::string("several databases to standard output as ") +
                     (format == Format::kCsv ? "CSV" : "TSV") +
                     " would give a header row for each: write them to a directory "
                     "(-o DIR/), or add --no-header";
            return false;
        }
        // JSON has no option that would help, as each database is a document of its own. JSON
        // Lines is not refused: it has one value to a line, and lines from several databases can
        // follow each other.
        if (format == Format::kJson) {
            *error =
                "several databases to standard output as JSON would not be one JSON "
                "document: write them to a directory (-o DIR/), or use -f jsonl";
            return false;
        }
    }
    return true;
}

// Returns a string literal, which lives as long as the program and is not to be freed. The text is
// written by hand: a new option, format or default has to be added here as well as in the tables
// and messages above.
const char* HelpText() {
    // A raw string, so backslashes, quotes and line breaks are printed just as they stand. The
    // text starts right after the opening parenthesis to avoid an empty first line, and must not
    // contain a closing parenthesis followed directly by a double quote, which would end it.
    return R"(Usage: qadump [OPTION]... DATABASE...
Print the records of Q&A Database files, or export them as CSV, TSV, JSON,
SQLite, a workbook (xlsx), SQL or into PostgreSQL.  Text is converted from the
database's code page to UTF-8.  A DATABASE of "-" is read from standard input.

Output:
  -f, --format FORMAT  table, csv, tsv, jsonl, json, sqlite, xlsx, sql or
                       postgresql; the default is table when standard output
                       is a terminal, else csv
                         qadump -f jsonl contacts.dtf > contacts.jsonl
                         qadump -f xlsx -o orders.xlsx orders.dtf
  -o, --output PATH    write to PATH instead of standard output ("-"); with
                       several databases (or when PATH is a directory) each
                       one goes to its own file in that directory, named
                       after it; /dev/stdout, /dev/fd/N, a device or a FIFO
                       is written directly, a link to a file through to it;
                       with -f postgresql, the connection as libpq takes it:
                       a postgresql:// URI or "key=value ...", or none for
                       libpq's environment alone (PGHOST, PGDATABASE, ...)
                         qadump -f csv -o exports/ *.dtf
                         qadump -f postgresql -o "dbname=archive" orders.dtf
      --values MODE    display (the default): values as the database shows
                       them; typed: plain decimals, ISO dates and times, JSON
                       numbers, SQLite INTEGER and REAL columns
                         qadump --values typed -f sqlite -o orders.db orders.dtf
      --dialect NAME   the SQL of -f sql: postgresql (the default), sqlite or
                       mysql: CREATE TABLE and INSERT statements in one
                       transaction, with that server's quoting and types
                         qadump -f sql --dialect mysql orders.dtf > orders.sql
      --table NAME     name of the SQL table or of the workbook's sheet
                       (default: the database's file name without its extension)
                         qadump -f sqlite --table people -o people.db a.dtf
      --schema-name NAME  the schema of -f postgresql's tables (default: the
                       first of the search_path, usually public)
                         qadump -f postgresql --schema-name old a.dtf
      --if-exists WHAT -f postgresql, when the table is there: fail (the
                       default), replace it, or append the records to it
                         qadump -f postgresql --if-exists replace orders.dtf
      --columns A,B    keep only these fields, in this order (names as in
                       the output, or field numbers from 1)
                         qadump --columns "Last name,City" contacts.dtf
      --no-header      CSV and TSV without the row of column names
      --delimiter C    CSV and TSV field separator (one character; "tab")
                         qadump --delimiter ';' contacts.dtf
      --crlf           CSV and TSV lines end with CR LF
      --formula-guard  CSV and TSV: a ' before text values that begin with =,
                       +, -, @, tab or CR, also after NULs and spaces, which a
                       spreadsheet would run as formulas
                         qadump --formula-guard -o contacts.csv contacts.dtf
      --wide           a table as wide as its values (on a terminal it is cut
                       to the terminal's width)
                         qadump --wide orders.dtf | less -S
      --force          replace output files that exist
                         qadump -f sqlite -o contacts.db --force contacts.dtf

Input:
      --encoding NAME  the database's code page, any name iconv knows
                       (default CP437, the DOS code page)
                         qadump --encoding CP850 contacts.dtf
      --list-code-pages  list the usual code pages for --encoding
      --limit N        write at most N records; reading stops there
                         qadump --limit 10 orders.dtf
      --offset N       pass over the first N records
                         qadump --offset 100 --limit 10 orders.dtf
      --strict         a damaged database is a failure: nothing is written
                         qadump --strict -f sqlite -o orders.db orders.dtf
      --filter PATH    read through an outside filter library instead of the
                       reader's own (display values only)
                         qadump --filter /opt/qa/libqafilter.so orders.dtf

Information:
      --schema         list the fields: number, name, kind, decimals,
                       grouping, style (and SQL type with --values typed);
                       as a table, or as data with -f csv or -f json
                         qadump --schema -f json orders.dtf
      --info           show the format, layout, counts of fields and
                       records, the display settings, damage and the reader;
                       as data with -f json
                         qadump --info orders.dtf
  -h, --help           show this help
  -V, --version        show the version of qadump, its reader and filter

Running:
  -j, --jobs N         convert N databases at a time (with -o DIRECTORY or
                       -f postgresql); results and messages do not depend on N
                         qadump -j 4 -f sqlite -o exports/ *.dtf
  -q, --quiet          no progress bar and no summary on standard error

Batches (several databases):
      --journal FILE   append a JSON line per database as each ends (path,
                       size, status, records, warnings, error, output,
                       seconds)
                         qadump -o exports/ --journal run.jsonl old/*.dtf
      --resume FILE    skip the databases FILE records as done with the same
                       options and whose output is still there; appends to FILE
                       unless --journal names another
                         qadump -o exports/ --resume run.jsonl old/*.dtf
      --isolate        convert each database in a child process, so that a
                       crash, a hang or runaway memory fails that database
                       alone; on by default for more than one database
      --no-isolate     convert in qadump's own process (in threads with -j)
      --timeout SECS   a child that takes longer is stopped and its database
                       fails (default 300 seconds plus 1 per MB; 0: no limit)
                         qadump -o exports/ --timeout 60 old/*.dtf
      --memory-limit MIB  a child's address space (default 4096; 0: no limit)
                         qadump -o exports/ --memory-limit 1024 old/*.dtf

Empty numbers, money, dates and times are null in JSON, NULL in SQLite and
empty fields in CSV and TSV; empty text is "" in JSON and '' in SQLite.
Bytes that do not convert are replaced by U+FFFD and counted on standard
error.  Damage (a file that ends inside a record, for example) and, with
typed values, values that are not what their field holds (kept as text) are
warnings on standard error.  Output files are written beside their target
and renamed when complete.

Exit status: 0 when every database was converted, 1 when any failed (the
others are still converted), 2 for a usage error.
)";
}

}  // namespace qadump
