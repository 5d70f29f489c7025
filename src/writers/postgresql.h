// postgresql.h -- connections to a PostgreSQL server through libpq
//
// The connection is what the host gives, as libpq takes it: a postgresql://
// URI or a key=value string, or nothing for libpq's environment alone
// (PGHOST, PGDATABASE, PGPASSFILE, ...).  It always speaks UTF-8.  Nothing
// said about it names a password: a server is named by its host, port,
// database and user as the connection found them.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace qawriter {

// "schema"."table", quoted as the server reads it.
std::string QualifiedName(const std::string& schema, const std::string& table);

class PostgresqlConnection {
public:
    PostgresqlConnection();
    ~PostgresqlConnection();
    PostgresqlConnection(const PostgresqlConnection&) = delete;
    PostgresqlConnection& operator=(const PostgresqlConnection&) = delete;

    // Connects with `conninfo`, then finds the schema: `schema` fitted to the
    // server's names, or the first one of the search_path.  False with
    // `error` set (one line) when it cannot.
    bool Open(const std::string& conninfo, const std::string& schema, std::string* error);
    PGconn* get() const { return connection_; }
    // "host=/run/postgresql port=5432 dbname=archive user=ann", never a password.
    const std::string& description() const { return description_; }
    const std::string& schema() const { return schema_; }
    // "\"public\".\"orders\" in host=... user=ann": a table on this server, for messages.
    std::string TableText(const std::string& table) const;

    // Runs `sql` with text parameters (null: NULL).  Rows of a query go to
    // `rows` (each column's text, NULL as unset).  False with `error` set.
    bool Run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
             std::string* error,
             std::vector<std::vector<std::optional<std::string>>>* rows = nullptr);

    // `text` as a string literal of this server.
    std::string Literal(const std::string& text) const;

    // What went wrong, as one line in the server's own words: the error of
    // `result`, or else of the last call on the connection,
    // after the warnings the server sent (as it stops, say).
    std::string ErrorText(const PGresult* result) const;

    // The comment of the table `table` in the schema, or unset when there is
    // no such table (or no comment: then `exists` alone is set).
    bool TableComment(const std::string& table, bool* exists, std::optional<std::string>* comment,
                      std::string* error);

private:
    static void Notice(void* self, const PGresult* result);

    PGconn* connection_ = nullptr;
    std::vector<std::string> warnings_;  // the server's warnings, the last few
    std::string description_;
    std::string schema_;
};

}  // namespace qawriter
