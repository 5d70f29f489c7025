// main.cpp -- qagen: writes a Q&A Database file from a description
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "description.h"
#include "encoder.h"
#include "write_database.h"

namespace {

// Turns a command line into one run: the options are checked, the code page is opened, the
// description is read and parsed, and the database is written. A step that fails reports to stderr
// and ends the run with status 1 or 2, so no output is touched until the description has parsed.
// WriteOutput fills a temporary file beside the target and renames it at the end. The temporary
// name lives in the global g_temporary, shared with the signal handler; an empty string there
// means there is nothing to remove.
constexpr int kExitFailure = 1;
// Covers a bad command line and a code page the encoder refuses; an unreadable or faulty
// description and a failed write give kExitFailure.
constexpr int kExitUsage = 2;
constexpr size_t kOutputBufferSize = 1 << 20;

const char kHelp[] = R"(Usage: qagen DESCRIPTION -o OUT [--records N] [--seed S] [--encoding NAME]

Writes a Q&A Database file (both layouts, every field kind and style, every
format setting) from a short description, optionally followed by generated
records: realistic names, addresses, numbers, money, dates, times and notes.

Options:
  -o, --output OUT      the database file to write; it is written beside OUT
                        and renamed when complete, so a failure leaves no
                        partial file ("-" writes to standard output)
  -n, --records N       append N generated records after the listed ones
  -s, --seed S          the seed of the generated records (default 1): the same
                        description and seed give the same file
  -e, --encoding NAME   the database's code page (default CP437, the DOS code
                        page; CP850 built in too, any other name iconv knows)
  -h, --help            show this help
  -V, --version         show the version

DESCRIPTION ("-" reads standard input) holds one statement a line; '#' starts
a comment (write \# for a '#' in a value):
  layout older|newer
      older (the default) keeps the field names as marked entries, newer in a
      table of offsets
  settings KEY=VALUE ...
      currency=C              the currency symbol, one character ($)
      placement=before|after|none   where the symbol goes (before)
      space=yes|no            a blank between symbol and amount (no)
      money-decimals=N        decimals of money values, 0 to 254 (2)
      decimal=point|comma     the decimal mark (point)
      time=24|24dot|12        13:05, 13.05 or 1:05 pm (24)
      date=1..20              the date format code (9: 02/05/1998)
  field NAME KIND [style=1|2|3] [decimals=0..7|free] [grouped] [unnamed]
      NAME is a word or a quoted text ("Zip code"); KIND is text, wholetext
      (text that is never split), number, money, date or time.  decimals
      (numbers only) defaults to free, or to 0 for a grouped number; grouped
      (numbers and money) groups digits by threes; unnamed gives the field no
      name entry in the older layout.  Names up to 255 bytes.
  record VALUE|VALUE|...
      one stored value per field, as the database stores it: text as is,
      numbers "1234.5", money "19.99", dates "1998/02/05", times "13:05"; an
      empty value is empty.  Escapes: \| \\ \# \xNN (a byte as stored, for
      example \xFF\x00); a trailing blank is written \x20.

Text in the description is UTF-8 and is stored in the database's code page.

Example:
  layout newer
  settings currency=$ placement=before money-decimals=2 date=19 time=12
  field "Order no" text
  field Customer text
  field Total money grouped
  field Date date
  record A-1001|José Núñez|1234.5|1998/02/05

  qagen orders.qagen -o orders.dtf --records 1000 --seed 7
)";

// The temporary output, removed when qagen is interrupted.
char g_temporary[4096] = "";

// Installed as a signal handler, so it can learn of the temporary file only through the global.
// While no such file exists the name is empty and nothing is unlinked.
void RemoveTemporaryAndExit(int signal_number) {
    if (g_temporary[0] != '\0') unlink(g_temporary);
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so a calling shell sees an interruption (130 for SIGINT) and not an ordinary exit
    // status.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "qagen: %s\nTry 'qagen --help' for more information.\n", message.c_str());
    return kExitUsage;
}

// Accepts a string made up of decimal digits and nothing else: from_chars skips no blanks and
// takes no sign for an unsigned type. "12" gives 12; "12x" stops early at the 'x', "-1" and ""
// match nothing, and 18446744073709551616 is out of range, so these give nullopt.
std::optional<uint64_t> ParseCount(const char* text) {
    uint64_t value = 0;
    const char* end = text + std::strlen(text);
    auto [stop, fault] = std::from_chars(text, end, value);
    if (fault != std::errc() || stop != end || stop == text) return std::nullopt;
    return value;
}

bool ReadAll(std::FILE* in, std::string* text) {
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text->append(chunk, got);
    // fread returns 0 at the end of the input as well as on an error, so ferror is what tells a
    // complete text from a broken one.
    return !std::ferror(in);
}

bool ReadDescription(const std::string& path, std::string* text) {
    if (path == "-") {
        if (ReadAll(stdin, text)) return true;
        std::fprintf(stderr, "qagen: standard input: %s\n", std::strerror(errno));
        return false;
    }
    struct stat status;
    // On Linux fopen opens a directory for reading and only the read fails, hence the test up
    // front. A failing stat is passed over, as fopen then reports the reason.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "qagen: %s: is a directory\n", path.c_str());
        return false;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "qagen: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = ReadAll(in, text);
    // Reported before fclose, which may change errno.
    if (!ok) std::fprintf(stderr, "qagen: %s: %s\n", path.c_str(), std::strerror(errno));
    std::fclose(in);
    return ok;
}

// Throws so that a failed write leaves the database writer at once and reaches the catch in
// WriteOutput, which removes the temporary file.
void Write(std::FILE* out, const uint8_t* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, out) != size) throw std::runtime_error(std::strerror(errno));
}

// Writes the database to standard output or to a temporary file beside
// `path` that replaces `path` once complete.
bool WriteOutput(const std::string& path, const qagen::Description& description, uint64_t records,
                 uint64_t seed, qagen::Encoder& encoder) {
    bool to_stdout = path == "-";
    std::FILE* out = stdout;
    if (!to_stdout) {
        // The same directory normally means the same file system, which rename needs to replace
        // the target in one step. mkstemp turns the six X's into a unique ending.
        std::string temporary = path + ".qagen-XXXXXX";
        // The >= keeps room for the terminating zero: a name of 4095 bytes fits the 4096-byte
        // array, one of 4096 does not.
        if (temporary.size() >= sizeof g_temporary) {
            std::fprintf(stderr, "qagen: %s: the path is too long\n", path.c_str());
            return false;
        }
        std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
        int descriptor = mkstemp(g_temporary);
        if (descriptor < 0) {
            g_temporary[0] = '\0';
            std::fprintf(stderr, "qagen: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        // umask can only be read by setting it, so it is set to 0 and put back at once. mkstemp
        // creates the file as 0600; with a mask of 022 the fchmod makes it 0644, as for an
        // ordinary new file.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
        out = fdopen(descriptor, "wb");
        // The stream owns the descriptor only once fdopen succeeds, so here it is closed by hand.
        // The message comes first because close and unlink may change errno.
        if (out == nullptr) {
            std::fprintf(stderr, "qagen: %s: %s\n", path.c_str(), std::strerror(errno));
            close(descriptor);
            unlink(g_temporary);
            g_temporary[0] = '\0';
            return false;
        }
    }
    std::vector<char> buffer(kOutputBufferSize);
    // setvbuf has to precede the first output on the stream, and the stream goes on using this
    // memory, so the vector must live until the stream is closed or given another buffer.
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    std::string failure;
    try {
        qabuild::DatabaseWriter writer(
            [out](const uint8_t* bytes, size_t size) { Write(out, bytes, size); });
        qagen::WriteDatabase(description, records, seed, encoder, writer);
        // Bytes still in the buffer may meet a full disk only now, so the flush counts as part of
        // writing.
        if (std::fflush(out) != 0) failure = std::strerror(errno);
    } catch (const std::exception& fault) {
        failure = fault.what();
    }
    if (to_stdout) {
        std::setvbuf(out, nullptr, _IONBF, 0);  // the buffer goes out of scope
    } else {
        // fclose stands first in the condition so that it runs even after a failure; the earlier
        // message, nearer the cause, is then kept.
        if (std::fclose(out) != 0 && failure.empty()) failure = std::strerror(errno);
        // Only a complete, closed file takes the target's name, so after a failure an existing
        // database at that path is still the old one.
        if (failure.empty() && std::rename(g_temporary, path.c_str()) != 0) {
            failure = std::strerror(errno);
        }
        if (!failure.empty()) unlink(g_temporary);
        g_temporary[0] = '\0';
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "qagen: %s: %s\n", to_stdout ? "standard output" : path.c_str(),
                     failure.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"records", required_argument, nullptr, 'n'},
        {"seed", required_argument, nullptr, 's'},
        {"encoding", required_argument, nullptr, 'e'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::string output;
    std::string code_page = "CP437";
    uint64_t records = 0;
    uint64_t seed = 1;
    // Silences getopt_long's own messages; the leading ':' in the option string makes a missing
    // value come back as ':' and not as '?', so the two get different messages.
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, ":o:n:s:e:hV", kOptions, nullptr)) != -1) {
        std::optional<uint64_t> number;
        switch (option) {
            case 'o': output = optarg; break;
            case 'n':
                if (!(number = ParseCount(optarg))) {
                    return Usage("--records takes a count, not \"" + std::string(optarg) + "\"");
                }
                records = *number;
                break;
            case 's':
                if (!(number = ParseCount(optarg))) {
                    return Usage("--seed takes a whole number, not \"" + std::string(optarg) +
                                 "\"");
                }
                seed = *number;
                break;
            case 'e': code_page = optarg; break;
            case 'h': std::fputs(kHelp, stdout); return 0;
            case 'V': std::printf("qagen %s\n", QAGEN_VERSION); return 0;
            case ':': return Usage(std::string("option ") + argv[optind - 1] + " needs a value");
            default: return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // GNU getopt_long moves operands behind the options, so "orders.qagen -o orders.dtf" also
    // leaves the description at argv[optind].
    if (optind == argc) return Usage("no description given");
    if (argc - optind > 1) return Usage("one description at a time");
    if (output.empty()) return Usage("no output given (-o OUT)");
    std::string source = argv[optind];

    std::string fault;
    qagen::Encoder encoder;
    // Opened before the description is read, because ParseDescription needs the encoder for names
    // and values.
    if (!encoder.Open(code_page, &fault)) return Usage(fault);
    std::string text;
    if (!ReadDescription(source, &text)) return kExitFailure;
    qagen::Description description;
    std::vector<std::string> faults;
    if (!qagen::ParseDescription(text, source == "-" ? "standard input" : source, encoder,
                                 &description, &faults)) {
        for (const std::string& line : faults) std::fprintf(stderr, "qagen: %s\n", line.c_str());
        return kExitFailure;
    }
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, RemoveTemporaryAndExit);
    }
    return WriteOutput(output, description, records, seed, encoder) ? 0 : kExitFailure;
}
