// api_server.cpp -- the C interface's PostgreSQL: a writer's server, and the
// connections a host plans its loads with
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "postgresql.h"
#include "qawriter.h"
#include "sql_columns.h"
#include "writer.h"
#include "writer_object.h"

// Gives C callers PostgreSQL in two separate ways: qawriter_open_server starts the output of an
// existing writer, while a qawriter_server is a connection the host holds itself to ask about its
// schema and tables. The handle keeps the last error and the last table comment beside the
// connection, because C callers receive bare pointers into these strings; such a pointer lasts
// until a later call changes the string or the handle is freed. Running out of memory is turned
// into a status or NoMemory's result, so that std::bad_alloc does not cross into C.
struct qawriter_server {
    qawriter::PostgresqlConnection connection;
    std::string error;
    std::optional<std::string> comment;
};

namespace {

using qawriter::CopyText;
using qawriter::Guarded;
using qawriter::NoMemory;

}  // namespace

extern "C" {

QAWRITER_API int qawriter_open_server(qawriter_writer* writer) {
    if (writer == nullptr || writer->format != QAWRITER_FORMAT_POSTGRESQL) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    // Only a new writer can be opened: one that already failed repeats its recorded status, and
    // any other state counts as a wrong call.
    if (writer->state != qawriter_writer::State::kNew) {
        return writer->state == qawriter_writer::State::kFailed ? writer->failure.status
                                                                : QAWRITER_ERROR_ARGUMENT;
    }
    return Guarded(writer, [&] {
        writer->records =
            qawriter::MakePostgresqlWriter(writer->settings, writer->columns, writer->profiles);
        if (writer->records == nullptr) {
            return writer->Fail(QAWRITER_ERROR_UNAVAILABLE,
                                "this library was built without libpq, so it cannot write to "
                                "PostgreSQL");
        }
        writer->state = qawriter_writer::State::kOpen;
        // The state has left kNew before Begin runs; if Begin fails, Fail takes over the failure
        // that the records object kept.
        if (!writer->records->Begin()) return writer->Fail(writer->records->failure());
        return static_cast<int>(QAWRITER_OK);
    });
}

// A failed open still hands out a server, so that its message can be read with
// qawriter_server_error; the caller must free it then too. `*server` is left null only when memory
// runs out.
QAWRITER_API int qawriter_server_open(const char* conninfo, const char* schema_name,
                                      qawriter_server** server) {
    if (server == nullptr) return QAWRITER_ERROR_ARGUMENT;
    *server = nullptr;
    try {
        auto made = std::make_unique<qawriter_server>();
        int status = QAWRITER_OK;
        if (!qawriter::PostgresqlAvailable()) {
            made->error = "this library was built without libpq, so it cannot write to PostgreSQL";
            status = QAWRITER_ERROR_UNAVAILABLE;
        } else if (!made->connection.Open(conninfo != nullptr ? conninfo : "",
                                          schema_name != nullptr ? schema_name : "",
                                          &made->error)) {
            status = QAWRITER_ERROR_SERVER;
        }
        *server = made.release();
        return status;
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

QAWRITER_API void qawriter_server_free(qawriter_server* server) { delete server; }

QAWRITER_API const char* qawriter_server_error(const qawriter_server* server) {
    return server == nullptr ? "" : server->error.c_str();
}

QAWRITER_API const char* qawriter_server_description(const qawriter_server* server) {
    return server == nullptr ? "" : server->connection.description().c_str();
}

QAWRITER_API const char* qawriter_server_schema(const qawriter_server* server) {
    return server == nullptr ? "" : server->connection.schema().c_str();
}

// Needs no connection, since both names follow from `table` alone; a nonzero `fields` picks the
// name of the fields table.
QAWRITER_API size_t qawriter_server_table_name(const char* table, int fields, char* buffer,
                                               size_t size) {
    try {
        const qawriter::ServerTableNames names =
            qawriter::ServerTablesFor(table != nullptr ? table : "");
        return CopyText(fields != 0 ? names.fields : names.table, buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API size_t qawriter_server_table_text(const qawriter_server* server, const char* table,
                                               char* buffer, size_t size) {
    if (server == nullptr) return CopyText("", buffer, size);
    try {
        return CopyText(server->connection.TableText(table != nullptr ? table : ""), buffer, size);
    } catch (const std::bad_alloc&) {
        return NoMemory(buffer, size);
    }
}

QAWRITER_API int qawriter_server_table_comment(qawriter_server* server, const char* table,
                                               int* exists, const char** comment) {
    if (server == nullptr || table == nullptr || exists == nullptr || comment == nullptr) {
        return QAWRITER_ERROR_ARGUMENT;
    }
    *exists = 0;
    *comment = nullptr;
    try {
        bool found = false;
        // Cleared first, or the message of an earlier failure would still be readable after this
        // call succeeds.
        server->error.clear();
        if (!server->connection.TableComment(table, &found, &server->comment, &server->error)) {
            return QAWRITER_ERROR_SERVER;
        }
        *exists = found ? 1 : 0;
        // Borrowed from the server: the next call overwrites it. With `*exists` 1, a null comment
        // means a table without one.
        if (server->comment) *comment = server->comment->c_str();
        return QAWRITER_OK;
    } catch (const std::bad_alloc&) {
        return QAWRITER_ERROR_NO_MEMORY;
    }
}

}  // extern "C"
