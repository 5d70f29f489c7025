// main.cpp -- qadump: Q&A Database files as tables, CSV, TSV, JSON and SQLite
//
// Reads the command line, plans one job per database and runs them through
// the reader (several at a time with -j and an output directory), printing
// each job's messages in the order the databases were given.  A batch runs
// each job in a child process (batch.h) unless told not to, and keeps a
// journal when asked.
#include <iconv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "conversion.h"
#include "database.h"
#include "format.h"
#include "interrupts.h"
#include "library_info.h"
#include "messages.h"
#include "options.h"
#include "output_stream.h"
#include "progress.h"
#include "qawriter.h"
#include "suggestion.h"

namespace qadump {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What a run that runs out of memory outside its jobs names: the journal, the
// output or the database.
std::string g_subject;

int UsageError(const std::string& text) {
    std::fprintf(stderr, "qadump: %s\n", Printable(text).c_str());
    return kExitUsage;
}

std::string BaseName(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The database's file name without its extension: "contacts" for
// "a/contacts.dtf", "stdin" for standard input.
std::string Stem(const std::string& path) {
    if (path == kStandardInputArgument) return kStandardInputStem;
    std::string name = BaseName(path);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

size_t StandardOutputWidth(const Options& options) {
    if (options.wide) return 0;
    struct winsize size;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        long width = std::strtol(columns, nullptr, 10);
        if (width > 0) return static_cast<size_t>(width);
    }
    return 0;
}

// Whether `path` names a directory (its links followed).
bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

uint64_t FileSize(const std::string& path) {
    if (path == kStandardInputArgument) return 0;  // not known before it is read
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<uint64_t>(status.st_size);
}

// qadump's version, the reader it loaded and the filter the reader drives.
void PrintVersion(const Options& options) {
    std::printf("qadump %s\n", QADUMP_VERSION);
    std::printf("reader: %s (%s)\n", ReaderPath().c_str(), ReaderVersionText().c_str());
    if (options.filter.empty()) {
        std::printf("filter: the reader's own\n");
        return;
    }
    std::string build;
    FilterBuildText(options.filter, &build);
    std::printf("filter: %s (%s)\n", options.filter.c_str(), build.c_str());
}

// Whether iconv knows the code page, so that a wrong name is a usage error
// before any database is opened.
bool KnownCodePage(const std::string& code_page) {
    iconv_t converter = iconv_open("UTF-8", code_page.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;  // NOLINT(performance-no-int-to-ptr)
    iconv_close(converter);
    return true;
}

// The DOS code pages databases were written in, then the Windows and other
// 8-bit ones people meet beside them: those this system's iconv knows.
struct CodePage {
    const char* name;
    const char* script;
};
constexpr CodePage kCodePages[] = {
    {"CP437", "DOS United States (the default)"},
    {"CP850", "DOS Western Europe"},
    {"CP858", "DOS Western Europe with the euro sign"},
    {"CP852", "DOS Central Europe"},
    {"CP855", "DOS Cyrillic"},
    {"CP857", "DOS Turkish"},
    {"CP860", "DOS Portuguese"},
    {"CP861", "DOS Icelandic"},
    {"CP862", "DOS Hebrew"},
    {"CP863", "DOS Canadian French"},
    {"CP864", "DOS Arabic"},
    {"CP865", "DOS Nordic"},
    {"CP866", "DOS Russian"},
    {"CP869", "DOS Greek"},
    {"CP737", "DOS Greek (older)"},
    {"CP775", "DOS Baltic"},
    {"CP874", "Thai"},
    {"CP1250", "Windows Central Europe"},
    {"CP1251", "Windows Cyrillic"},
    {"CP1252", "Windows Western Europe"},
    {"CP1253", "Windows Greek"},
    {"CP1254", "Windows Turkish"},
    {"CP1257", "Windows Baltic"},
    {"ISO-8859-1", "Latin-1"},
    {"ISO-8859-15", "Latin-9, with the euro sign"},
    {"KOI8-R", "Russian"},
    {"MACINTOSH", "Mac OS Roman"},
};

void PrintCodePages() {
    std::printf("Code pages for --encoding (any other name iconv knows works too):\n");
    for (const CodePage& code_page : kCodePages) {
        if (KnownCodePage(code_page.name)) {
            std::printf("  %-12s %s\n", code_page.name, code_page.script);
        }
    }
}

// The line that ends a batch: "qadump: 3 databases: 2 done, 1 failed, 0
// skipped, 5,020 records, 1.2 s".
std::string BatchSummary(const std::vector<Job>& jobs, const std::vector<bool>& skipped,
                         std::chrono::steady_clock::duration took) {
    size_t done = 0;
    size_t failed = 0;
    size_t passed_over = 0;
    uint64_t records = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (skipped[i]) {
            ++passed_over;
        } else if (jobs[i].failed) {
            ++failed;
        } else {
            ++done;
            records += jobs[i].records;
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s",
                  std::chrono::duration<double>(took).count());
    return "qadump: " + CountOf(jobs.size(), "database", "databases") + ": " +
           std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
           std::to_string(passed_over) + " skipped, " + CountOf(records, "record", "records") +
           ", " + seconds;
}

// One job per database, with the file it writes.  With an output directory two
// databases of the same name would write the same file: the later one fails.
// Into a server the same goes for tables (the table itself, and its field
// table), but for databases appended to one table.
// A server's connection, freed with it.
struct ServerFree {
    void operator()(qawriter_server* server) const { qawriter_server_free(server); }
};
using Server = std::unique_ptr<qawriter_server, ServerFree>;

// The name the server keeps for a writer's table `table` (or its field table).
std::string ServerTableName(const std::string& table, bool fields) {
    return LibraryText([&](char* buffer, size_t size) {
        return qawriter_server_table_name(table.c_str(), fields ? 1 : 0, buffer, size);
    });
}

bool PlanJobs(const Options& options, Format format, const qawriter_server* server,
              std::vector<Job>* jobs, bool* to_directory, std::string* error) {
    const std::string& output = options.output;
    *to_directory = server == nullptr && !output.empty() &&
                    (options.databases.size() > 1 || IsDirectory(output) || output.back() == '/');
    if (*to_directory && !IsDirectory(output) && mkdir(output.c_str(), 0777) != 0) {
        *error = MessageLine(output, "cannot create the directory: " + ErrnoText(errno));
        return false;
    }
    std::map<std::string, std::string> written_by;
    // A server's tables: by name, whether each is a field table and the first database
    // to write it.
    std::map<std::string, std::pair<bool, std::string>> tables;
    for (const std::string& database : options.databases) {
        Job job;
        job.database = database;
        job.table = options.table.empty() ? Stem(database) : options.table;
        const std::string subject =
            database == kStandardInputArgument ? kStandardInputName : database;
        if (server != nullptr) {
            job.to_server = true;
            const std::string table = ServerTableName(job.table, false);
            job.output = LibraryText([&](char* buffer, size_t size) {
                return qawriter_server_table_text(server, table.c_str(), buffer, size);
            });
            for (const bool fields : {false, true}) {
                const auto [earlier, inserted] = tables.emplace(
                    fields ? ServerTableName(job.table, true) : table, std::pair(fields, subject));
                const bool shared =
                    options.if_exists == IfExists::kAppend && earlier->second.first == fields;
                if (!inserted && !shared) {
                    job.planning_error = "is also written by " + earlier->second.second;
                    break;
                }
            }
        } else if (*to_directory) {
            std::string directory = output.back() == '/' ? output : output + "/";
            job.output = directory + Stem(database) + FormatExtension(format);
            auto [earlier, inserted] = written_by.emplace(job.output, subject);
            if (!inserted) job.planning_error = "is also the output of " + earlier->second;
        } else {
            job.output = output;
        }
        jobs->push_back(std::move(job));
    }
    return true;
}

// Whether the server holds the table of `job` from an earlier run: one the
// journal calls done (`recorded`), or one whose comment names this very load,
// which committed after the journal's last line.
bool LoadedEarlier(qawriter_server* server, const Job& job, bool recorded,
                   const std::string& fingerprint, std::string* error, bool* loaded) {
    int exists = 0;
    const char* comment = nullptr;
    const int status_of = qawriter_server_table_comment(
        server, ServerTableName(job.table, false).c_str(), &exists, &comment);
    if (status_of == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
    if (status_of != QAWRITER_OK) {
        *error = qawriter_server_error(server);
        return false;
    }
    struct stat status;
    const bool same =
        comment != nullptr && stat(job.database.c_str(), &status) == 0 &&
        comment == LoadMark(job.database, static_cast<uint64_t>(status.st_size), fingerprint);
    *loaded = exists && (recorded || same);
    return true;
}

int Run(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");  // display widths of table cells
    qawriter_set_program("qadump");       // in messages and temporary files' names
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) return UsageError(error);
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.version) {
        PrintVersion(options);
        return 0;
    }
    if (options.list_code_pages) {
        PrintCodePages();
        return 0;
    }
    const bool child = options.child_result_fd >= 0;
    if (options.databases.empty() && !child) {
        return UsageError("no database given (see qadump --help)");
    }
    if (!CheckCombinations(&options, isatty(STDOUT_FILENO) != 0, &error)) {
        return UsageError(error);
    }
    const Format format = OutputFormat(options, isatty(STDOUT_FILENO) != 0);
    if (format == Format::kSqlite && options.output.empty() && !options.schema && !options.info) {
        return UsageError("--format sqlite: needs -o FILE (an SQLite database is not a stream)");
    }
    if (!KnownCodePage(options.encoding)) {
        std::vector<std::string> names;
        for (const CodePage& code_page : kCodePages) names.emplace_back(code_page.name);
        return UsageError("--encoding: unknown code page \"" + options.encoding + "\"" +
                          DidYouMean(options.encoding, names) + " (see qadump --list-code-pages)");
    }
    if (options.values == ValueMode::kTyped && !options.filter.empty()) {
        return UsageError(
            "--values typed: an outside filter (--filter) gives display texts only; typed "
            "values need the reader's own filter");
    }
    if (std::count(options.databases.begin(), options.databases.end(), kStandardInputArgument) >
        1) {
        return UsageError("-: standard input can be read only once");
    }

    if (child) {
        JobSettings settings;
        settings.options = &options;
        settings.format = format;
        settings.table_width = StandardOutputWidth(options);
        settings.several = true;
        settings.fingerprint = OptionsFingerprint(options, format);
        return RunBatchChild(settings);
    }

    // A server is asked once, before any database: whether it answers, and its schema.
    Server server;
    if (format == Format::kPostgresql) {
        qawriter_server* opened = nullptr;
        const int status =
            qawriter_server_open(options.output.c_str(), options.schema_name.c_str(), &opened);
        server.reset(opened);
        if (status == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
        if (status != QAWRITER_OK) {
            std::fprintf(stderr, "qadump: %s\n", Printable(qawriter_server_error(opened)).c_str());
            return kExitFailure;
        }
    }
    std::vector<Job> jobs;
    bool to_directory = false;
    if (!PlanJobs(options, format, server.get(), &jobs, &to_directory, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    size_t workers =
        to_directory || server != nullptr ? std::min<size_t>(options.jobs, jobs.size()) : 1;
    InstallInterruptCleanup(workers);

    // The journal, and the databases an earlier run finished.
    const std::string fingerprint = OptionsFingerprint(options, format);
    const std::string journal_path = options.journal.empty() ? options.resume : options.journal;
    g_subject = !journal_path.empty()     ? journal_path
                : !options.output.empty() ? options.output
                                          : jobs[0].database;
    Journal journal;
    std::vector<bool> skipped(jobs.size(), false);
    size_t skipped_count = 0;
    if (!options.resume.empty()) {
        FinishedDatabases finished;
        if (!finished.Read(options.resume, fingerprint, &error)) {
            std::fprintf(stderr, "%s\n", MessageLine(options.resume, error).c_str());
            return kExitFailure;
        }
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (!jobs[i].planning_error.empty()) continue;
            if (server != nullptr) {
                bool loaded = false;
                if (!LoadedEarlier(server.get(), jobs[i], finished.Done(jobs[i]), fingerprint,
                                   &error, &loaded)) {
                    std::fprintf(stderr, "qadump: %s\n", Printable(error).c_str());
                    return kExitFailure;
                }
                if (loaded) {
                    skipped[i] = true;
                    ++skipped_count;
                }
            } else if (finished.Done(jobs[i])) {
                skipped[i] = true;
                ++skipped_count;
            } else if (finished.WrittenByTheBatch(jobs[i])) {
                // Finished by the stopped run after its last journal line: done again.
                unlink(jobs[i].output.c_str());
            }
        }
    }
    server.reset();  // each job has a connection of its own
    if (!journal_path.empty()) {
        if (!journal.Open(journal_path, &error)) {
            std::fprintf(stderr, "%s\n", MessageLine(journal_path, error).c_str());
            return kExitFailure;
        }
        if (!journal.Begin(fingerprint, &error)) {
            std::fprintf(stderr, "%s\n", MessageLine(journal_path, error).c_str());
            return kExitFailure;
        }
    }
    // A child per database for a batch: one bad file fails alone.
    bool isolate = options.isolate.value_or(jobs.size() > 1);
    if (isolate && !IsolationAvailable()) {
        if (options.isolate) {
            std::fprintf(stderr,
                         "qadump: --isolate: child processes cannot be started here "
                         "(no /proc/self/exe); converting in this process\n");
        }
        isolate = false;
    }

    std::vector<uint64_t> sizes;
    uint64_t total_bytes = 0;
    for (const Job& job : jobs) {
        sizes.push_back(FileSize(job.database));
        total_bytes += sizes.back();
    }
    bool bar = !options.quiet && isatty(STDERR_FILENO) &&
               !(jobs[0].output.empty() && isatty(STDOUT_FILENO));
    Progress progress(total_bytes, jobs.size(), bar);

    JobSettings settings;
    settings.options = &options;
    settings.format = format;
    settings.progress = &progress;
    settings.table_width = StandardOutputWidth(options);
    settings.several = jobs.size() > 1;
    settings.fingerprint = fingerprint;
    settings.durable = journal.is_open();  // what the journal calls done is on the disk

    OutputStream standard_output(STDOUT_FILENO);
    std::mutex report_mutex;
    std::vector<bool> finished(jobs.size(), false);
    size_t next_to_report = 0;
    std::atomic<size_t> next_job{0};
    std::atomic<bool> broken_pipe{false};
    std::atomic<bool> journal_failed{false};
    std::string journal_error;

    // Messages go out in the order of the databases, as soon as every earlier
    // job has finished.
    auto report = [&](size_t index, double seconds) {
        std::lock_guard<std::mutex> lock(report_mutex);
        finished[index] = true;
        if (journal.is_open() && !journal_failed &&
            !journal.Record(jobs[index], sizes[index], seconds, fingerprint, &journal_error)) {
            journal_failed = true;  // a batch without its record must not go on
        }
        while (next_to_report < jobs.size() && finished[next_to_report]) {
            const Job& job = jobs[next_to_report];
            if (job.broken_pipe) broken_pipe = true;
            if (!broken_pipe) {
                for (const std::string& line : job.messages) progress.PrintLine(line);
            }
            ++next_to_report;
        }
    };
    std::vector<size_t> order;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (skipped[i]) {
            finished[i] = true;  // reported as done already, by the earlier run
        } else {
            order.push_back(i);
        }
    }
    if (skipped_count > 0 && !options.quiet) {
        progress.PrintLine(MessageLine(
            options.resume,
            CountOf(skipped_count, "database", "databases") + " done in an earlier run, skipped"));
    }
    auto work = [&] {
        for (size_t at; !broken_pipe && !journal_failed && (at = next_job++) < order.size();) {
            const size_t index = order[at];
            const auto started = std::chrono::steady_clock::now();
            RunJob(settings, jobs[index], standard_output);
            progress.FileDone();
            report(
                index,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
    };

    const auto begun = std::chrono::steady_clock::now();
    progress.Start();
    if (isolate) {
        // The children leave this to the parent, which does it once per directory.
        for (size_t index : order) {
            if (!jobs[index].output.empty() && !jobs[index].to_server &&
                qawriter_remove_abandoned(jobs[index].output.c_str()) == QAWRITER_ERROR_NO_MEMORY) {
                throw std::bad_alloc();
            }
        }
        IsolationSettings isolation;
        isolation.arguments.assign(argv + 1, argv + options.first_operand);
        isolation.timeout = options.timeout;
        isolation.memory_limit = options.memory_limit;
        // The children count nothing the bar can see: each file counts as it ends.
        RunIsolated(
            settings, isolation, jobs, order, workers, sizes,
            [&] { return broken_pipe || journal_failed || InterruptRequested(); },
            [&](size_t index, double seconds) {
                progress.bytes().fetch_add(sizes[index]);
                progress.records().fetch_add(jobs[index].records);
                progress.FileDone();
                report(index, seconds);
            });
    } else {
        std::vector<std::thread> threads;
        for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
        work();
        for (std::thread& thread : threads) thread.join();
    }
    progress.Stop();
    if (jobs.size() > 1 && !options.quiet && !broken_pipe) {
        progress.PrintLine(BatchSummary(jobs, skipped, std::chrono::steady_clock::now() - begun));
    }
    if (journal_failed) {
        std::fprintf(stderr, "%s\n", MessageLine(journal.path(), journal_error).c_str());
        return kExitFailure;
    }

    if (broken_pipe) {
        // End as a program does whose reader went away: by SIGPIPE, silently.
        RemoveTemporaryFiles();
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    bool any_failed =
        std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.failed; });
    return any_failed ? kExitFailure : 0;
}

}  // namespace

}  // namespace qadump

int main(int argc, char** argv) {
    try {
        return qadump::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // A job's own shortage is its failure (RunJob); this one stops the run.
        qadump::RemoveTemporaryFiles();
        const std::string& subject = qadump::g_subject;
        std::fprintf(stderr, "qadump: %s%sout of memory\n", subject.c_str(),
                     subject.empty() ? "" : ": ");
        return qadump::kExitFailure;
    }
}
