// main.cpp -- qadump: Q&A Database files as tables, CSV, TSV, JSON and SQLite
//
// Reads the command line, plans one job per database and runs them through
// the reader (several at a time with -j and an output directory), printing
// each job's messages in the order the databases were given.
#include <iconv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conversion.h"
#include "database.h"
#include "format.h"
#include "library_info.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "output_stream.h"
#include "progress.h"

namespace qadump {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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

size_t StandardOutputWidth() {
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

// One job per database, with the file it writes.  With an output directory two
// databases of the same name would write the same file: the later one fails.
bool PlanJobs(const Options& options, Format format, std::vector<Job>* jobs, bool* to_directory,
              std::string* error) {
    const std::string& output = options.output;
    *to_directory = !output.empty() &&
                    (options.databases.size() > 1 || IsDirectory(output) || output.back() == '/');
    if (*to_directory && !IsDirectory(output) && mkdir(output.c_str(), 0777) != 0) {
        *error = MessageLine(output, "cannot create the directory: " + ErrnoText(errno));
        return false;
    }
    std::map<std::string, std::string> written_by;
    for (const std::string& database : options.databases) {
        Job job;
        job.database = database;
        job.table = options.table.empty() ? Stem(database) : options.table;
        if (*to_directory) {
            std::string directory = output.back() == '/' ? output : output + "/";
            job.output = directory + Stem(database) + FormatExtension(format);
            auto [earlier, inserted] = written_by.emplace(
                job.output, database == kStandardInputArgument ? kStandardInputName : database);
            if (!inserted) job.planning_error = "is also the output of " + earlier->second;
        } else {
            job.output = output;
        }
        jobs->push_back(std::move(job));
    }
    return true;
}

int Run(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");  // display widths of table cells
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
    if (options.databases.empty()) return UsageError("no database given (see qadump --help)");
    if (options.schema && options.info) return UsageError("--schema and --info: choose one");
    if ((options.schema || options.info) && !options.output.empty()) {
        return UsageError("-o: --schema and --info print to standard output");
    }
    Format format = options.format.value_or(
        options.output.empty() && isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
    if (format == Format::kSqlite && options.output.empty() && !options.schema && !options.info) {
        return UsageError("--format sqlite: needs -o FILE (an SQLite database is not a stream)");
    }
    if (!KnownCodePage(options.encoding)) {
        return UsageError("--encoding: unknown code page \"" + options.encoding + "\"");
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

    std::vector<Job> jobs;
    bool to_directory = false;
    if (!PlanJobs(options, format, &jobs, &to_directory, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailure;
    }
    size_t workers = to_directory ? std::min<size_t>(options.jobs, jobs.size()) : 1;
    InstallInterruptCleanup(workers);

    uint64_t total_bytes = 0;
    for (const Job& job : jobs) total_bytes += FileSize(job.database);
    bool bar = !options.quiet && isatty(STDERR_FILENO) &&
               !(jobs[0].output.empty() && isatty(STDOUT_FILENO));
    Progress progress(total_bytes, jobs.size(), bar);

    JobSettings settings;
    settings.options = &options;
    settings.format = format;
    settings.progress = &progress;
    settings.table_width = StandardOutputWidth();
    settings.several = jobs.size() > 1;

    OutputStream standard_output(STDOUT_FILENO);
    std::mutex report_mutex;
    std::vector<bool> finished(jobs.size(), false);
    size_t next_to_report = 0;
    std::atomic<size_t> next_job{0};
    std::atomic<bool> broken_pipe{false};

    // Messages go out in the order of the databases, as soon as every earlier
    // job has finished.
    auto report = [&](size_t index) {
        std::lock_guard<std::mutex> lock(report_mutex);
        finished[index] = true;
        while (next_to_report < jobs.size() && finished[next_to_report]) {
            const Job& job = jobs[next_to_report];
            if (job.broken_pipe) broken_pipe = true;
            if (!broken_pipe) {
                for (const std::string& line : job.messages) progress.PrintLine(line);
            }
            ++next_to_report;
        }
    };
    auto work = [&] {
        for (size_t index; !broken_pipe && (index = next_job++) < jobs.size();) {
            RunJob(settings, jobs[index], standard_output);
            progress.FileDone();
            report(index);
        }
    };

    progress.Start();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    progress.Stop();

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

int main(int argc, char** argv) { return qadump::Run(argc, argv); }
