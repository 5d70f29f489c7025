// batch.cpp -- the journal, resuming, and a child process per database
#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "database.h"
#include "interrupts.h"
#include "messages.h"
#include "qawriter.h"

namespace qadump {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Both branches lead to the same macro. The test is nested because a compiler without
// __has_feature could not parse its calls within one condition.
#define QADUMP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QADUMP_SANITIZED 1
#endif
#endif

// Linux's link to the running program's own executable, so a child is the same program whatever
// PATH or the current directory says.
constexpr char kSelf[] = "/proc/self/exe";
// EncodeResult puts this first and DecodeResult refuses bytes that do not start with it, so stray
// output is not read as a result.
constexpr char kResultTag[] = "qadump-result-1\n";
constexpr uint64_t kDefaultSeconds = 300;           // a time limit's base
constexpr uint64_t kBytesPerExtraSecond = 1000000;  // and one second more per MB
constexpr int kTickMilliseconds = 200;              // how often the parent looks at interrupts
constexpr double kMemoryNear = 0.5;                 // a crash past this share of the limit says so

using Clock = std::chrono::steady_clock;

// --- JSON ------------------------------------------------------------------

// A JSON string of `text`.  Bytes that are not UTF-8 (a path may hold any)
// are written as the lone surrogates U+DC80..U+DCFF, as Python's
// surrogateescape reads them, so that the journal gives the exact bytes back.
std::string JsonString(const std::string& text) {
    return JsonText(text, QAWRITER_JSON_ESCAPE_DELETE | QAWRITER_JSON_BYTES_AS_SURROGATES);
}

// A value of a flat JSON object: a string's text, or a number's, true's,
// false's or null's own text.
struct JsonValue {
    bool string = false;
    std::string text;
};

// A cursor, at_, moves over the text, and each helper leaves it just after what it accepted. The
// first failure ends the parse with false; there is no error text, since the journal's reader
// simply passes over such a line.
class FlatObjectParser {
public:
    explicit FlatObjectParser(const std::string& text) : text_(text) {}

    // Parses one object of scalar values; false when the line is not one.
    bool Parse(std::map<std::string, JsonValue>* fields) {
        // On false, `fields` may already hold the pairs read before the failure, so the caller
        // must drop them. When a key occurs twice, the later value replaces the earlier one.
        Space();
        if (!Take('{')) return false;
        Space();
        if (Take('}')) return End();
        while (true) {
            std::string key;
            JsonValue value;
            Space();
            if (!String(&key)) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (Peek() == '"') {
                value.string = true;
                if (!String(&value.text)) return false;
            } else {
                // A nested object or array begins with a character outside this set, so its text
                // stays empty and the line is refused below.
                while (at_ < text_.size() && std::strchr("-+.0123456789eEtruefalsn", text_[at_])) {
                    value.text += text_[at_++];
                }
                if (value.text.empty()) return false;
            }
            (*fields)[key] = std::move(value);
            Space();
            if (Take('}')) return End();
            if (!Take(',')) return false;
        }
    }

private:
    // The zero returned at the end matches none of the characters that Take is asked for, so
    // callers need no bounds check of their own.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    void Space() {
        // strchr also finds a string's terminating zero, so without the last test a zero byte in
        // the line would count as white space.
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_] != '\0')
            ++at_;
    }
    // Only white space may follow the closing brace. That admits the newline getline leaves on a
    // line, and refuses two objects run together.
    bool End() {
        Space();
        return at_ == text_.size();
    }
    // Reads exactly four digits in either case: "00e9" gives 0xE9, which is 233. Fewer than four
    // left in the text is a failure.
    bool Hex4(uint32_t* code) {
        if (at_ + 4 > text_.size()) return false;
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            *code = *code * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }
    // Expects the cursor on the opening quote and appends the decoded text to `out`. Running out
    // of text before the closing quote is a failure, which is how a line cut off inside a string
    // is noticed.
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escaped = text_[at_++];
            switch (escaped) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(&code)) return false;
                    if (code >= 0xDC80 && code <= 0xDCFF) {
                        *out += static_cast<char>(code - 0xDC00);  // a byte that was not UTF-8
                    } else if (code >= 0xD800 && code < 0xDC00 &&
                               text_.compare(at_, 2, "\\u") == 0) {
                        at_ += 2;
                        uint32_t low = 0;
                        if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                        AppendUtf8(*out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                    } else {
                        AppendUtf8(*out, code);
                    }
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // A reference and not a copy: the text must outlive the parser.
    const std::string& text_;
    size_t at_ = 0;
};

std::string CurrentDirectory() {
    std::string directory(PATH_MAX, '\0');
    if (getcwd(directory.data(), directory.size()) == nullptr) return "";
    // getcwd ends the name with a zero inside the larger buffer; this cuts off the unused rest,
    // which would otherwise become part of the path.
    directory.resize(std::strlen(directory.c_str()));
    return directory;
}

// `path` made absolute without touching the disk.
std::string Absolute(const std::string& path) {
    // An empty path stays empty, since it means that no output was named and must not turn into
    // the current directory.
    if (path.empty() || path[0] == '/') return path;
    // In /data, "././a.db" becomes "/data/a.db". A ".." or a symbolic link stays as it is, as
    // resolving it would need the disk.
    std::string relative = path;
    while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
    const std::string directory = CurrentDirectory();
    // The root directory already ends in a slash, so joining it like the others would give
    // "//a.db", a different text and so a different journal key.
    return directory == "/" ? "/" + relative : directory + "/" + relative;
}

// Record writes this form and Done looks it up, so both must go through here for the keys to
// match. An empty result becomes null in the journal.
std::string JournalOutput(const Job& job) {
    if (job.to_server) return job.output;  // the table and its server, never a password
    return job.output.empty() ? "" : Absolute(job.output);
}

// A path cannot hold a zero byte, so the separator keeps "a" with "bc" apart from "ab" with "c".
// It is built as a counted string because the literal "\0" would add nothing.
std::string Key(const std::string& path, const std::string& output) {
    return path + std::string(1, '\0') + output;
}

// --- The child's result ----------------------------------------------------

void PutField(std::string& out, const std::string& field) {
    // The length comes first, so a field may hold colons, newlines or any other byte without
    // escaping: "abc" becomes "3:abc".
    out += std::to_string(field.size()) + ":" + field;
}

// DecodeResult reads the fields in this same order, so the two must change together. A job that
// succeeded with 12 records, no warnings and no messages gives the tag and then
// "1:01:02:121:01:0".
std::string EncodeResult(const Job& job) {
    std::string out = kResultTag;
    PutField(out, job.failed ? "1" : "0");
    PutField(out, job.broken_pipe ? "1" : "0");
    PutField(out, std::to_string(job.records));
    PutField(out, std::to_string(job.warnings));
    PutField(out, std::to_string(job.messages.size()));
    for (const std::string& message : job.messages) PutField(out, message);
    return out;
}

// Reads one "length:bytes" field and moves `at` past it; on failure `at` stays where it was.
bool TakeField(const std::string& in, size_t* at, std::string* field) {
    const size_t colon = in.find(':', *at);
    // At most 12 digits are accepted, so the length computed below cannot overflow 64 bits.
    if (colon == std::string::npos || colon == *at || colon - *at > 12) return false;
    uint64_t length = 0;
    for (size_t i = *at; i < colon; ++i) {
        if (in[i] < '0' || in[i] > '9') return false;
        length = length * 10 + static_cast<uint64_t>(in[i] - '0');
    }
    // Compared by subtraction, which cannot wrap because the colon lies inside the text; a result
    // cut short in the middle of a field fails here.
    if (length > in.size() - colon - 1) return false;
    *field = in.substr(colon + 1, length);
    *at = colon + 1 + length;
    return true;
}

bool TakeNumber(const std::string& in, size_t* at, uint64_t* value) {
    std::string field;
    // An empty field is refused here because strtoull would turn it into 0 and stop at the
    // terminating zero, just as if a number had been read.
    if (!TakeField(in, at, &field) || field.empty()) return false;
    char* end = nullptr;
    *value = std::strtoull(field.c_str(), &end, 10);
    return *end == '\0';
}

// The job is touched only after the whole text has been read and checked. A truncated result
// therefore leaves it as it was, and Conclude can go on to record the failure itself.
bool DecodeResult(const std::string& in, Job& job) {
    const size_t tag = sizeof kResultTag - 1;
    if (in.compare(0, tag, kResultTag) != 0) return false;
    size_t at = tag;
    uint64_t failed = 0, broken = 0, records = 0, warnings = 0, count = 0;
    if (!TakeNumber(in, &at, &failed) || !TakeNumber(in, &at, &broken) ||
        !TakeNumber(in, &at, &records) || !TakeNumber(in, &at, &warnings) ||
        !TakeNumber(in, &at, &count)) {
        return false;
    }
    std::vector<std::string> messages;
    // Nothing is reserved for `count` in advance; a count larger than the fields that follow ends
    // at the first missing one.
    for (uint64_t i = 0; i < count; ++i) {
        std::string message;
        if (!TakeField(in, &at, &message)) return false;
        messages.push_back(std::move(message));
    }
    if (at != in.size()) return false;
    job.failed = failed != 0;
    job.broken_pipe = broken != 0;
    job.records = records;
    job.warnings = static_cast<size_t>(warnings);
    // Appended, so that messages the job already had in the parent stay in front of the child's.
    job.messages.insert(job.messages.end(), messages.begin(), messages.end());
    return true;
}

// A write may take fewer bytes than it was given, so the rest is offered again from where it
// stopped. A signal's interruption is retried, and a count of zero is a failure, since retrying it
// could loop without end.
bool WriteAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

// --- The parent's side -----------------------------------------------------

struct Child {
    // The job's place in `jobs`. Start leaves it at 0 and RunIsolated fills it in.
    size_t index = 0;
    pid_t pid = -1;
    int fd = -1;  // the result pipe's reading end
    // Grows with each Drain and is decoded only once the child has been waited for.
    std::string result;
    // Taken from the steady clock, so setting the system's time neither shortens nor stretches a
    // limit.
    Clock::time_point started;
    uint64_t limit = 0;  // seconds, 0 for none
    // Set when the time limit kills the child. It prevents a second kill and lets Conclude name
    // the limit as the cause, where the signal alone would look like a crash.
    bool stopped_for_time = false;
    bool interrupted = false;  // the parent passed an interrupt on to it
};

std::string SubjectOf(const Job& job) {
    return job.database == kStandardInputArgument ? kStandardInputName : job.database;
}

// The line is put last in the job's messages, and Journal::Record relies on that when it takes the
// last message as the error.
void FailJob(Job& job, const std::string& text) {
    std::string line = text;
    if (!job.output.empty()) line += "; " + job.output + " was not written";
    job.messages.push_back(MessageLine(SubjectOf(job), line));
    job.failed = true;
}

// For example "signal 11, SIGSEGV". sigabbrev_np gives null for a signal it has no name for, and
// then the number stands alone.
std::string SignalName(int signal_number) {
    const char* abbreviation = sigabbrev_np(signal_number);
    return "signal " + std::to_string(signal_number) +
           (abbreviation != nullptr ? std::string(", SIG") + abbreviation : std::string());
}

// What a child's end says about its database.
void Conclude(const IsolationSettings& isolation, Child& child, int status,
              const struct rusage& usage, Job& job) {
    // A complete result from a child that exited by itself wins over everything below, even if its
    // time limit was reached meanwhile. The later cases go from known causes to unknown ones, so
    // the two flags must be looked at before a signal is called a crash.
    if (WIFEXITED(status) && DecodeResult(child.result, job)) return;
    if (child.stopped_for_time) {
        FailJob(job, "the converter took longer than " + CountOf(child.limit, "second", "seconds") +
                         " and was stopped");
    } else if (WIFSIGNALED(status) && child.interrupted &&
               (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT ||
                WTERMSIG(status) == SIGHUP)) {
        // A terminal's interrupt reached it too, and the second one ends a process at once.
        FailJob(job, "interrupted");
    } else if (WIFSIGNALED(status)) {
        std::string text = "the converter crashed (" + SignalName(WTERMSIG(status)) + ")";
        // Memory running out shows only as a crash; what it used says whether it might have.
        const uint64_t used = static_cast<uint64_t>(usage.ru_maxrss) / 1024;  // KiB to MiB
        // A limit of 0 means none was set. With a limit of 1024 MiB the hint appears from 512 MiB
        // on.
        if (isolation.memory_limit > 0 &&
            static_cast<double>(used) >=
                kMemoryNear * static_cast<double>(isolation.memory_limit)) {
            text += " after using " + Grouped(used) + " MiB of its memory limit of " +
                    Grouped(isolation.memory_limit) + " MiB (see --memory-limit)";
        }
        FailJob(job, text);
    } else {
        // Reached by a child that exited by itself but whose result was missing or incomplete.
        FailJob(job, "the converter ended without a result (exit status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    // A child that died could not remove its temporary file.
    if (!job.output.empty() && !job.to_server &&
        qawriter_remove_temporaries_of(job.output.c_str(), child.pid) == QAWRITER_ERROR_NO_MEMORY) {
        // Other errors in removing the file are let pass: by now the job has its failure message.
        throw std::bad_alloc();
    }
}

// On false, `error` says why, both ends of the pipe are closed and `child` is unchanged. On true
// the caller owns the process and the reading end, and must drain the pipe, wait for the process
// and close the descriptor.
bool Start(const IsolationSettings& isolation, Job& job, uint64_t size, Child* child,
           std::string* error) {
    int pipe_ends[2];
    // Both ends start out closed on exec, so a child does not inherit the reading ends kept for
    // the children already running.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    // Only the child keeps the writing end: it is inherited by this spawn alone,
    // since children are started from one thread.
    fcntl(pipe_ends[1], F_SETFD, 0);
    std::vector<std::string> arguments = {"qadump",
                                          "--batch-child-result=" + std::to_string(pipe_ends[1]),
                                          "--batch-child-database=" + job.database,
                                          "--batch-child-output=" + job.output,
                                          "--batch-child-table=" + job.table,
                                          "--batch-child-parent=" + std::to_string(getpid())};
    // The hidden options come first: the user's own may end with "--".
    arguments.insert(arguments.end(), isolation.arguments.begin(), isolation.arguments.end());
    // These pointers lead into the strings of `arguments`, which must not change or move until the
    // spawn is over. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kSelf, nullptr, nullptr, argv.data(), environ);
    // The parent's copy of the writing end has to go, whether or not the spawn worked: while it is
    // open, the pipe never reports its end and Drain would never return true.
    close(pipe_ends[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        close(pipe_ends[0]);
        *error = ErrnoText(spawned);
        return false;
    }
    // One thread serves all the children, so a read must not wait for a quiet one. The child's
    // writing end is not affected and still blocks when the pipe is full.
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
    child->index = 0;
    child->pid = pid;
    child->fd = pipe_ends[0];
    child->started = Clock::now();
    child->limit = TimeLimit(isolation.timeout, job, size);
    return true;
}

// Reads what the child has written; true at the end of its pipe.
bool Drain(Child& child) {
    char buffer[65536];
    while (true) {
        const ssize_t count = read(child.fd, buffer, sizeof buffer);
        if (count > 0) {
            child.result.append(buffer, static_cast<size_t>(count));
            continue;
        }
        // A count of zero comes only when no process holds the writing end any more, which means
        // the child closed it or ended.
        if (count == 0) return true;
        if (errno == EINTR) continue;
        // EAGAIN means that the pipe is empty for now and the child still has it open.
        return errno != EAGAIN;  // a read error: as good as the end
    }
}

}  // namespace

// Journal lines count for a later run only when their fingerprint equals the current one, so a
// change in the version or in an option named here makes the databases be converted again.
// Renaming or reordering the entries below has the same effect on existing journals.
std::string OptionsFingerprint(const Options& options, Format format) {
    std::string text = std::string("qadump ") + QADUMP_VERSION;
    // The value's length is written before it, so a value holding a newline and an equals sign
    // cannot pass for another option.
    auto add = [&](const std::string& name, const std::string& value) {
        text += "\n" + name + "=" + std::to_string(value.size()) + ":" + value;
    };
    add("format", FormatName(format));
    add("values", options.values == ValueMode::kTyped ? "typed" : "display");
    add("table", options.table);
    std::string columns;
    for (const std::string& column : options.columns) {
        // Lengths again keep lists apart: the single column "a,b" gives "3:a,b", the two columns
        // "a" and "b" give "1:a1:b".
        columns += std::to_string(column.size()) + ":" + column;
    }
    add("columns", columns);
    add("header", options.header ? "1" : "0");
    add("delimiter", std::string(1, options.delimiter));
    add("crlf", options.crlf ? "1" : "0");
    add("formula-guard", options.formula_guard ? "1" : "0");
    add("encoding", options.encoding);
    // No limit is the empty text, which keeps it apart from a limit of 0.
    add("limit", options.limit ? std::to_string(*options.limit) : "");
    add("offset", std::to_string(options.offset));
    add("strict", options.strict ? "1" : "0");
    // Made absolute, so the same filter file named from another directory gives the same
    // fingerprint.
    add("filter", options.filter.empty() ? "" : JournalPath(options.filter));
    add("schema", options.schema ? "1" : options.info ? "2" : "0");
    // Options of one format only, named only for it, so that the other
    // formats' journals keep the names they had.
    if (format == Format::kSql) add("dialect", DialectName(options.dialect));
    if (format == Format::kPostgresql) {
        add("schema-name", options.schema_name);
        add("if-exists", IfExistsName(options.if_exists));
    }
    if (format == Format::kTable) add("wide", options.wide ? "1" : "0");
    // FNV-1a, 64 bits: a short name for the text, not a guard against forgery.
    uint64_t hash = 0xcbf29ce484222325ULL;
    // The bytes are taken as unsigned, since a negative char would be sign-extended and flip the
    // hash's upper bits. The product is meant to wrap at 64 bits.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits, padded with zeros, and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// Symbolic links are resolved, so a database reached by two names has one journal entry. Where
// realpath fails, as for a file that does not exist, the plain absolute path stands in.
std::string JournalPath(const std::string& database) {
    if (database == kStandardInputArgument) return database;
    char* resolved = realpath(database.c_str(), nullptr);
    if (resolved == nullptr) {
        // Without memory the path is not what a journal line holds: that is no answer.
        if (errno == ENOMEM) throw std::bad_alloc();
        return Absolute(database);
    }
    std::string path = resolved;
    // Given a null buffer, realpath allocates the result and leaves it to the caller to free.
    std::free(resolved);
    return path;
}

// The same path, size and options give the same text, and a change in any of them gives another,
// so a mark can be compared as a whole.
std::string LoadMark(const std::string& database, uint64_t size, const std::string& fingerprint) {
    return "qadump: loaded from " + JsonString(JournalPath(database)) + " (" +
           std::to_string(size) + " bytes, options " + fingerprint + ")";
}

Journal::~Journal() {
    // The descriptor is negative when Open failed.
    if (fd_ >= 0) close(fd_);
}

bool Journal::Open(const std::string& path, std::string* error) {
    // Appending keeps the lines of earlier runs, which resuming reads, and puts each write at the
    // file's current end.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        *error = "cannot open the journal: " + ErrnoText(errno);
        return false;
    }
    path_ = path;
    return true;
}

// Path, size, status, output and options are what FinishedDatabases::Read needs to find the job
// again; without one of them it skips the line. The other fields do not affect resuming.
bool Journal::Record(const Job& job, uint64_t size, double seconds, const std::string& fingerprint,
                     std::string* error) {
    std::string error_text;
    if (job.failed && !job.messages.empty()) {
        // The failure's own line, without "qadump: ".
        error_text = job.messages.back();
        if (error_text.compare(0, 8, "qadump: ") == 0) error_text.erase(0, 8);
    }
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%.3f", seconds);
    const std::string output = JournalOutput(job);
    std::string line =
        "{\"path\":" + JsonString(JournalPath(job.database)) + ",\"size\":" + std::to_string(size) +
        ",\"status\":" + (job.failed ? "\"failed\"" : "\"done\"") +
        ",\"records\":" + std::to_string(job.records) +
        ",\"warnings\":" + std::to_string(job.warnings) +
        ",\"error\":" + (job.failed ? JsonString(error_text) : "null") +
        ",\"output\":" + (output.empty() ? "null" : JsonString(output)) +
        ",\"seconds\":" + seconds_text + ",\"options\":" + JsonString(fingerprint) + "}\n";
    return Append(line, error);
}

// Writes the line that marks a run's start, from which WrittenByTheBatch later judges the age of
// output files. The time is nanoseconds since the epoch, made by joining the seconds to nine
// padded digits: 12 s and 5 ns give 12000000005.
bool Journal::Begin(const std::string& fingerprint, std::string* error) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char started[32];
    std::snprintf(started, sizeof started, "%lld%09ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec);
    return Append(std::string("{\"run\":\"started\",\"qadump\":\"") + QADUMP_VERSION +
                      "\",\"started_ns\":" + started + ",\"options\":" + JsonString(fingerprint) +
                      "}\n",
                  error);
}

bool Journal::Append(const std::string& line, std::string* error) {
    // Held across both the write and the sync, so threads recording at the same time take turns.
    std::lock_guard<std::mutex> lock(mutex_);
    // One write, so that a line is whole or missing; then to the disk.
    if (!WriteAll(fd_, line) || fdatasync(fd_) != 0) {
        *error = "cannot write the journal: " + ErrnoText(errno);
        return false;
    }
    return true;
}

// Replays the journal from its first line, so the last line about a database and its output
// decides. Lines that do not parse, lack a field or carry another fingerprint are passed over.
bool FinishedDatabases::Read(const std::string& path, const std::string& fingerprint,
                             std::string* error) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        // No journal yet means that nothing is done, which is not an error.
        if (errno == ENOENT) return true;
        *error = "cannot read the journal: " + ErrnoText(errno);
        return false;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&buffer, &capacity, file)) > 0) {
        std::string line(buffer, static_cast<size_t>(length));
        std::map<std::string, JsonValue> fields;
        if (!FlatObjectParser(line).Parse(&fields)) continue;
        const auto run = fields.find("run");
        const auto started = fields.find("started_ns");
        if (run != fields.end() && started != fields.end()) {
            const auto options = fields.find("options");
            // Only the first start with these options is kept, a negative value meaning none so
            // far. After several resumed runs it thus covers what any of them wrote.
            if (options != fields.end() && options->second.text == fingerprint &&
                first_start_ < 0) {
                first_start_ = std::strtoll(started->second.text.c_str(), nullptr, 10);
            }
            continue;
        }
        const auto path_field = fields.find("path");
        const auto status = fields.find("status");
        const auto size = fields.find("size");
        const auto options = fields.find("options");
        const auto output = fields.find("output");
        // The output may be null, and its key then has an empty second half; the path must be a
        // string.
        if (path_field == fields.end() || !path_field->second.string || status == fields.end() ||
            size == fields.end() || options == fields.end() || output == fields.end() ||
            options->second.text != fingerprint) {
            continue;
        }
        const std::string key =
            Key(path_field->second.text, output->second.string ? output->second.text : "");
        if (status->second.text == "done") {
            done_[key] = std::strtoull(size->second.text.c_str(), nullptr, 10);
        } else {
            // A failure after an earlier success takes the database off the list, so that it is
            // converted again.
            done_.erase(key);
        }
    }
    // getline fails short of the end without the stream's error flag when memory runs out.
    const int read_errno = errno;
    std::free(buffer);
    // getline returns -1 at the end and on failure alike; a stream that has not reached its end
    // was stopped by an error.
    const bool read_error = std::ferror(file) != 0 || std::feof(file) == 0;
    std::fclose(file);
    if (read_error) {
        *error = "cannot read the journal: " + ErrnoText(read_errno != 0 ? read_errno : EIO);
        return false;
    }
    return true;
}

// Standard input cannot be compared with an earlier run, and without a named output there is
// nothing to look for, so both are converted again.
bool FinishedDatabases::Done(const Job& job) const {
    if (job.database == kStandardInputArgument || job.output.empty()) return false;
    const auto found = done_.find(Key(JournalPath(job.database), JournalOutput(job)));
    if (found == done_.end()) return false;
    struct stat status;
    // A database recorded with 4096 bytes that now has 8192, or is gone, does not count as done.
    if (stat(job.database.c_str(), &status) != 0 ||
        static_cast<uint64_t>(status.st_size) != found->second) {
        return false;
    }
    // A server's table is looked for on the server.
    if (job.to_server) return true;
    // Only an answer of exactly 1 counts as done; any error but lack of memory leads to converting
    // again.
    const int named = qawriter_names_a_file(job.output.c_str());
    if (named == QAWRITER_ERROR_NO_MEMORY) throw std::bad_alloc();
    return named == 1;
}

bool FinishedDatabases::WrittenByTheBatch(const Job& job) const {
    // Without a start on record for these options, no file's age can be judged, so none is
    // claimed. An output that belongs to a finished job is kept out as well.
    if (first_start_ < 0 || job.output.empty() || job.to_server || Done(job)) return false;
    struct stat status;
    // lstat looks at the name itself, so a symbolic link is not a regular file and is left alone
    // whatever it points to.
    if (lstat(job.output.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // The database itself, named as its own output, is never removed.
    struct stat database;
    // stat follows links here, so the database is recognised even when it was given through one.
    if (stat(job.database.c_str(), &database) == 0 && SameRegularFile(database, status)) {
        return false;
    }
    // In nanoseconds like first_start_, and widened before the multiplication. With a start at
    // 1000 s, a file changed at 999.2 s still counts and one changed at 998 s does not.
    const int64_t changed = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    // A file's time comes from a coarser clock: a second's slack.
    return changed >= first_start_ - 1000000000;
}

uint64_t TimeLimit(const std::optional<uint64_t>& timeout, const Job& job, uint64_t size) {
    // A given limit is taken as it is, and 0 turns the limit off.
    if (timeout) return *timeout;
    // Standard input's size is not known, and it may come slowly down a pipe.
    if (job.database == kStandardInputArgument) return 0;
    // A database of 2,500,000,000 bytes gets 300 + 2500 = 2800 seconds; one under a million bytes
    // gets the base alone.
    return kDefaultSeconds + size / kBytesPerExtraSecond;
}

// Start runs its children through this link, which needs /proc to be mounted.
bool IsolationAvailable() { return access(kSelf, X_OK) == 0; }

// One thread runs everything: it starts children up to `workers`, sleeps in poll, collects what
// they wrote and concludes those whose pipe has ended. `order` holds indices into both `jobs` and
// `sizes`. `done` is called on this thread, once for each job taken up; jobs held back by `stop`
// get a call only after an interrupt.
void RunIsolated(const JobSettings& settings, const IsolationSettings& isolation,
                 std::vector<Job>& jobs, const std::vector<size_t>& order, size_t workers,
                 const std::vector<uint64_t>& sizes, const std::function<bool()>& stop,
                 const std::function<void(size_t, double)>& done) {
    std::vector<Child> running;
    size_t next = 0;
    bool forwarded = false;  // the interrupt was passed on to the children
    OutputStream unused_output(STDOUT_FILENO);
    // Called once the child's pipe has ended. wait4 may still block until the process is gone, and
    // unlike waitpid it also returns that child's memory use for Conclude. The caller must then
    // take the child out of `running`.
    auto finish = [&](Child& child) {
        int status = 0;
        struct rusage usage;
        // Should wait4 fail, the usage reads as zero instead of whatever was in memory.
        std::memset(&usage, 0, sizeof usage);
        while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        close(child.fd);
        Conclude(isolation, child, status, usage, jobs[child.index]);
        done(child.index, std::chrono::duration<double>(Clock::now() - child.started).count());
    };
    while (true) {
        // `stop` is asked before each start. A job that fails without a child takes up no worker,
        // so the loop goes straight on to the next one.
        while (running.size() < workers && next < order.size() && !stop()) {
            const size_t index = order[next++];
            Job& job = jobs[index];
            if (!job.planning_error.empty()) {
                RunJob(settings, job, unused_output);  // fails at once, with its message
                done(index, 0);
                continue;
            }
            Child child;
            std::string error;
            if (!Start(isolation, job, sizes[index], &child, &error)) {
                FailJob(job, "cannot start the converter: " + error);
                done(index, 0);
                continue;
            }
            child.index = index;
            running.push_back(std::move(child));
        }
        // With nothing running, either the order is used up or `stop` prevented new starts.
        // Children still at work keep the loop going even after `stop` turns true.
        if (running.empty()) break;
        if (InterruptRequested() && !forwarded) {
            // A terminal's interrupt reaches the children itself; a kill of the parent does not.
            for (Child& child : running) {
                // The child has not been waited for yet, so its number cannot have passed to
                // another process even if it has just ended.
                kill(child.pid, SIGTERM);
                child.interrupted = true;
            }
            // Passed on once only, as a further signal would end a child before it could clean up.
            forwarded = true;
        }
        // Wait for a result, a deadline or the next look at interrupts.
        const Clock::time_point now = Clock::now();
        int wait = kTickMilliseconds;
        for (const Child& child : running) {
            // A child already killed is left out: its deadline has passed, so the wait would be 0
            // and the loop would spin until its pipe closed.
            if (child.limit == 0 || child.stopped_for_time) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                child.started + std::chrono::seconds(child.limit) - now);
            // The conversion rounds down, so a millisecond is added to avoid waking just before
            // the deadline. With 5000 ms and 40 ms left, the wait goes from 200 to 41; a deadline
            // already passed gives 0.
            wait = std::max(0, std::min<int>(wait, static_cast<int>(left.count()) + 1));
        }
        std::vector<pollfd> waiting;
        waiting.reserve(running.size());
        for (const Child& child : running) waiting.push_back({child.fd, POLLIN, 0});
        // The result is not needed: each child is drained afterwards anyway, and a read from an
        // empty pipe returns at once. A timeout or a signal only starts the round earlier.
        poll(waiting.data(), waiting.size(), wait);
        for (size_t i = 0; i < running.size();) {
            Child& child = running[i];
            if (Drain(child)) {
                finish(child);
                // This moves the next child into place i, so i is not advanced, and the reference
                // `child` must not be used any more.
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (child.limit > 0 && !child.stopped_for_time &&
                Clock::now() >= child.started + std::chrono::seconds(child.limit)) {
                // The child stays in `running`; its death closes the pipe, and a later Drain then
                // leads to finish.
                kill(child.pid, SIGKILL);
                child.stopped_for_time = true;
            }
            ++i;
        }
    }
    // After an interrupt the jobs never started say so, as they do unisolated.
    if (InterruptRequested()) {
        for (; next < order.size(); ++next) {
            RunJob(settings, jobs[order[next]], unused_output);
            done(order[next], 0);
        }
    }
}

// The other end of Start, run in the spawned process. It rebuilds the job from the hidden options,
// converts it as an unisolated run would and sends the outcome through the inherited pipe.
int RunBatchChild(const JobSettings& settings) {
    const Options& options = *settings.options;
    // A child does not outlive its parent: a killed batch leaves nothing running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after the death signal is set up, because a parent that ended before that would send
    // none. The child then has another parent, whose number differs.
    if (getppid() != options.child_parent) return 1;  // the parent is gone already
#ifndef QADUMP_SANITIZED
    // The limit is the child's own, set before it opens anything.  (A sanitizer
    // reserves terabytes of address space for its shadow, so it is left unset there.)
    if (options.memory_limit > 0) {
        // From MiB to bytes: 512 << 20 is 536,870,912. The hard limit is set along with the soft
        // one, so an unprivileged process cannot raise it again.
        const rlim_t bytes = static_cast<rlim_t>(options.memory_limit) << 20;
        const struct rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    InstallInterruptCleanup(1);
    JobSettings child = settings;
    child.keep_abandoned = true;  // the parent has looked
    // What the parent's journal will call done is on the disk first.
    child.durable = !options.journal.empty() || !options.resume.empty();
    Job job;
    job.database = options.child_database;
    job.output = options.child_output;
    job.table = options.child_table;
    // Not among the options Start passes, but derived from the format, since PostgreSQL output is
    // the one that goes to a server.
    job.to_server = settings.format == Format::kPostgresql;
    // The parent's own standard output, inherited through the spawn. The result has a descriptor
    // to itself, so it cannot mix with converted data.
    OutputStream standard_output(STDOUT_FILENO);
    RunJob(child, job, standard_output);
    const bool written = WriteAll(options.child_result_fd, EncodeResult(job));
    close(options.child_result_fd);
    // Zero means that the result was delivered, not that the conversion succeeded: a failed job
    // also sends its result, with the failure inside.
    return written ? 0 : 1;
}

}  // namespace qadump
