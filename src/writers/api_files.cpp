// api_files.cpp -- the C interface's outputs named by a path or a descriptor, and the
// process's temporary files (POSIX)
//
// A build of the text writers alone (api_text_only.cpp in its place) writes
// to the host's sink only.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "output_file.h"
#include "output_stream.h"
#include "qawriter.h"
#include "words.h"
#include "writer.h"
#include "writer_object.h"

namespace {

using qawriter::Failure;
using qawriter::Guarded;
using qawriter::NeedsFile;
using qawriter::NotAStream;

// The file of the database being read, when it is a regular file.
std::optional<qawriter::FileIdentity> InputOf(const qawriter_writer& writer) {
    // A path wins over a descriptor when both are set. With neither, or when the input isn't a
    // regular file, the result is empty, and callers take that as nothing to compare the output
    // with.
    if (!writer.input_path.empty()) return qawriter::RegularFileIdentity(writer.input_path);
    if (writer.input_fd >= 0) return qawriter::RegularFileIdentity(writer.input_fd);
    return std::nullopt;
}

// A writer not yet open: QAWRITER_OK, else its status.
int Openable(const qawriter_writer* writer) {
    // A failed writer keeps reporting the status of its stored failure. In any state other than
    // kNew or kFailed, such as already open, the call itself is the mistake and gets
    // QAWRITER_ERROR_ARGUMENT.
    if (writer->state == qawriter_writer::State::kNew) return QAWRITER_OK;
    return writer->state == qawriter_writer::State::kFailed ? writer->failure.status
                                                            : QAWRITER_ERROR_ARGUMENT;
}

}  // namespace

bool qawriter::FilesAvailable() { return true; }

extern "C" {

QAWRITER_API int qawriter_open_path(qawriter_writer* writer, const char* path) {
    if (writer == nullptr || path == nullptr || writer->format == QAWRITER_FORMAT_POSTGRESQL) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    // Openable dereferences the writer, so it has to follow the null check. Its status is returned
    // without going through Fail, so a second open leaves a writer that is already open as it was.
    if (const int openable = Openable(writer); openable != QAWRITER_OK) return openable;
    return Guarded(writer, [&] {
        qawriter::OutputRules rules;
        rules.replace = writer->replace;
        // Stays null for formats that can be streamed; only SQLite and xlsx outputs carry the
        // phrase.
        rules.not_a_stream = NeedsFile(writer->format) ? NotAStream(writer->format) : nullptr;
        rules.input = InputOf(*writer);
        rules.durable = writer->durable;
        rules.keep_abandoned = writer->keep_abandoned;
        rules.stop = writer->stop;
        rules.stop_context = writer->stop_context;
        auto file = std::make_unique<qawriter::OutputFile>();
        Failure failure;
        if (!file->Create(path, rules, &failure)) return writer->Fail(failure);
        // Taken before the move below, which leaves the local pointer null. The object itself
        // stays where it is on the heap, now owned by writer->file, so the reference remains good.
        qawriter::OutputFile& created = *file;
        writer->file = std::move(file);
        if (!NeedsFile(writer->format)) {
            writer->fd = created.fd();
            return qawriter::OpenStream(writer, qawriter::DescriptorSink(writer));
        }
        // SQLite and libxlsxwriter open the file by its name themselves.
        created.CloseDescriptor();
        const std::string& temporary = created.temporary_path();
        // Every format that NeedsFile accepts, other than SQLite, lands in the xlsx branch, so a
        // new one needs its own case here.
        writer->records =
            writer->format == QAWRITER_FORMAT_SQLITE
                ? qawriter::MakeSqliteWriter(temporary, writer->settings, writer->columns)
                : qawriter::MakeXlsxWriter(temporary, writer->settings, writer->columns);
        writer->state = qawriter_writer::State::kOpen;
        if (!writer->records->Begin()) return writer->Fail(writer->records->failure());
        return static_cast<int>(QAWRITER_OK);
    });
}

QAWRITER_API int qawriter_open_fd(qawriter_writer* writer, int fd) {
    if (writer == nullptr || fd < 0 || writer->format == QAWRITER_FORMAT_POSTGRESQL) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    if (const int openable = Openable(writer); openable != QAWRITER_OK) return openable;
    return Guarded(writer, [&] {
        // Checked before the descriptor is stored, since there is no path here for a library to
        // open by name.
        if (NeedsFile(writer->format)) {
            return writer->Fail(QAWRITER_ERROR_REFUSED,
                                "is descriptor " + std::to_string(fd) + ", and " +
                                    NotAStream(writer->format) +
                                    " is not a stream (write it to a file)");
        }
        const std::optional<qawriter::FileIdentity> input = InputOf(*writer);
        // The test of input comes first because two empty optionals compare equal: reading from
        // one pipe and writing to another would otherwise be refused as the same file.
        if (input && qawriter::RegularFileIdentity(fd) == input) {
            return writer->Fail(QAWRITER_ERROR_REFUSED, "is the database being read, which " +
                                                            qawriter::ProgramName() +
                                                            " never writes over");
        }
        // No OutputFile is made here, so the replace, durable and keep_abandoned settings are not
        // consulted.
        writer->fd = fd;
        return qawriter::OpenStream(writer, qawriter::DescriptorSink(writer));
    });
}

QAWRITER_API int qawriter_track_temporaries(size_t most) {
    return qawriter::TrackTemporaries(most) ? QAWRITER_OK : QAWRITER_ERROR_NO_MEMORY;
}

QAWRITER_API void qawriter_remove_temporaries(void) { qawriter::RemoveTemporaryFiles(); }

QAWRITER_API int qawriter_remove_abandoned(const char* target) {
    if (target == nullptr) return QAWRITER_ERROR_ARGUMENT;
    // There is no writer to hand to Guarded, so running out of memory is turned into a status
    // here, before it can cross the C boundary.
    try {
        const size_t removed = qawriter::RemoveAbandonedTemporariesBeside(target);
        // The count shares an int with the error statuses, so it is capped: cast directly,
        // 3000000000 would come out as -1294967296.
        return removed > INT32_MAX ? INT32_MAX : static_cast<int>(removed);
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

QAWRITER_API int qawriter_remove_temporaries_of(const char* target, int64_t pid) {
    // Zero and negative values don't name a single process, so they are turned away before the
    // cast to pid_t.
    if (target == nullptr || pid <= 0) return QAWRITER_ERROR_ARGUMENT;
    try {
        qawriter::RemoveTemporariesOf(target, static_cast<pid_t>(pid));
        return QAWRITER_OK;
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

QAWRITER_API int qawriter_names_a_file(const char* target) {
    if (target == nullptr) return QAWRITER_ERROR_ARGUMENT;
    try {
        // The result has three outcomes: 1, 0 or an error status. Callers should compare it with
        // 1, as an error status may also count as true.
        return qawriter::NamesAFile(target) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

}  // extern "C"
