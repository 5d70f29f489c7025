// postgresql.cpp -- connections to a PostgreSQL server through libpq
#include "postgresql.h"

#include <cstring>

#include "sql_columns.h"
#include "sqlite_value.h"
#include "words.h"

#ifdef QAWRITER_HAVE_POSTGRESQL
#include <libpq-fe.h>
#endif

namespace qawriter {

// Connects to a PostgreSQL server and runs single statements on it, handing results back as
// optional strings and errors as one line of text. Open has to come first: it stores the
// connection, the description and the schema that the other methods read. Run carries the catalog
// queries of Open and TableComment, and its failures go through ErrorText, which draws on the
// result, the connection and the warnings that Notice has gathered. Without libpq the same methods
// are compiled as stubs, and the ones that can fail report so.
std::string QualifiedName(const std::string& schema, const std::string& table) {
    return QuotedIdentifier(schema) + "." + QuotedIdentifier(table);
}

// Both schema_ and description_ are filled by Open, so the text is complete only after Open has
// succeeded.
std::string PostgresqlConnection::TableText(const std::string& table) const {
    return QualifiedName(schema_, table) + " in " + description_;
}

#ifdef QAWRITER_HAVE_POSTGRESQL

namespace {

// A conninfo value as libpq reads it back: in quotes when it is empty or
// holds a blank, a quote or a backslash.
std::string ConninfoValue(const std::string& value) {
    // An empty value needs the quotes because a bare "dbname=" would leave nothing to see where
    // the value ends.
    if (!value.empty() && value.find_first_of(" \t\r\n'\\") == std::string::npos) return value;
    std::string quoted = "'";
    for (char c : value) {
        // Inside the quotes a backslash escapes a quote or another backslash, so it's comes out as
        // 'it\'s'.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The server's warnings kept for a message.
constexpr size_t kWarningsKept = 4;

// Lines joined into one: with a blank after a full stop or before a line
// that goes on in lower case (libpq wraps its messages), else with "; ";
// blanks collapsed.
std::string OneLine(const std::string& text) {
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string piece;
        bool blank = false;
        for (size_t i = at; i < end; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                // A blank is only remembered here and written before the next visible character,
                // so leading and trailing blanks vanish and a run of them becomes one.
                blank = !piece.empty();
                continue;
            }
            if (blank) piece += ' ';
            blank = false;
            piece += c;
        }
        if (!piece.empty()) {
            // For example "closed unexpectedly", "This probably means the server stopped", "before
            // the request." on three lines become "closed unexpectedly; This probably means the
            // server stopped before the request."
            const bool goes_on = piece[0] >= 'a' && piece[0] <= 'z';
            if (!line.empty()) line += goes_on || line.back() == '.' ? " " : "; ";
            line += piece;
        }
        // Steps over the newline; after a last line without one, at passes text.size() and the
        // loop ends.
        at = end + 1;
    }
    return line;
}

}  // namespace

PostgresqlConnection::PostgresqlConnection() = default;

PostgresqlConnection::~PostgresqlConnection() {
    if (connection_ != nullptr) PQfinish(connection_);
}

// The result already includes its surrounding quotes, so callers splice it into a statement as it
// is. Escaping follows the settings of the open connection.
std::string PostgresqlConnection::Literal(const std::string& text) const {
    char* escaped = PQescapeLiteral(connection_, text.c_str(), text.size());
    if (escaped == nullptr) return "NULL";  // out of memory: the statement then fails
    std::string literal = escaped;
    // libpq allocated the string, so libpq has to free it, after the copy has been taken.
    PQfreemem(escaped);
    return literal;
}

// libpq calls this with the pointer registered in Open, which is this object; it stays valid
// because the class cannot be copied and the destructor finishes the connection.
void PostgresqlConnection::Notice(void* self, const PGresult* result) {
    // The nonlocalized severity stays "WARNING" whatever language the server writes its messages
    // in.
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity == nullptr || std::strcmp(severity, "WARNING") != 0) return;  // NOTICE, INFO
    auto& warnings = static_cast<PostgresqlConnection*>(self)->warnings_;
    // Drops the oldest first, so a fifth warning leaves the second to the fifth.
    if (warnings.size() == kWarningsKept) warnings.erase(warnings.begin());
    warnings.push_back(OneLine(PQresultErrorMessage(result)));
}

// A null result is allowed and means that only the connection can tell what happened.
std::string PostgresqlConnection::ErrorText(const PGresult* pg_result) const {
    const char* primary =
        pg_result != nullptr ? PQresultErrorField(pg_result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text;
    if (primary != nullptr) {
        // The server's error.
        const char* severity = PQresultErrorField(pg_result, PG_DIAG_SEVERITY);
        const char* detail = PQresultErrorField(pg_result, PG_DIAG_MESSAGE_DETAIL);
        text = std::string(severity != nullptr ? severity : "ERROR") + ": " + primary;
        // Gives, for example, "ERROR: duplicate key (Key (id)=(1) already exists.)".
        if (detail != nullptr) text += " (" + std::string(detail) + ")";
        return OneLine(text);
    }
    // libpq's own, as a lost connection: after what the server said last.
    for (const std::string& warning : warnings_) text += warning + "\n";
    text += pg_result != nullptr ? PQresultErrorMessage(pg_result) : "";
    // The connection's message is added only when the result has none, so that the same error is
    // not told twice.
    if (connection_ != nullptr && (pg_result == nullptr || *PQresultErrorMessage(pg_result) == 0)) {
        text += PQerrorMessage(connection_);
    }
    text = OneLine(text);
    return text.empty() ? "the server gave no reason" : text;
}

bool PostgresqlConnection::Open(const std::string& conninfo, const std::string& schema,
                                std::string* error) {
    // The conninfo is expanded in place of dbname; the keywords after it win.
    const char* keywords[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const std::string program = ProgramName();
    const char* values[] = {conninfo.c_str(), "UTF8", program.c_str(), nullptr};
    // The final 1 turns on the expansion of dbname, without which a whole URI would be taken for a
    // database name.
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (connection_ == nullptr) {
        *error = "cannot connect to PostgreSQL: out of memory";
        return false;
    }
    // A failed attempt still yields a connection object. It is kept, since ErrorText reads the
    // reason from it and the destructor releases it.
    if (PQstatus(connection_) != CONNECTION_OK) {
        *error = "cannot connect to PostgreSQL: " + ErrorText(nullptr);
        return false;
    }
    // The server's notices are not printed; its warnings go into messages.
    PQsetNoticeReceiver(connection_, &PostgresqlConnection::Notice, this);
    // Uses the values the connection settled on, not the conninfo, so defaults and environment
    // settings show and a password never enters the description.
    const auto add = [&](const char* keyword, const char* value) {
        if (value == nullptr || *value == '\0') return;
        if (!description_.empty()) description_ += ' ';
        description_ += keyword;
        description_ += '=';
        description_ += ConninfoValue(value);
    };
    add("host", PQhost(connection_));
    add("port", PQport(connection_));
    add("dbname", PQdb(connection_));
    add("user", PQuser(connection_));
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!schema.empty()) {
        // Fitted before the lookup, so that the name checked is the same one later statements use.
        schema_ = FitSqlName(schema, Dialect::kPostgresql);
        if (!Run("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1", {schema_}, error,
                 &rows)) {
            return false;
        }
        if (rows.empty()) {
            *error = "the schema " + QuotedIdentifier(schema_) + " does not exist in " +
                     description_ + " (CREATE SCHEMA makes it)";
            return false;
        }
        return true;
    }
    if (!Run("SELECT pg_catalog.current_schema()", {}, error, &rows)) return false;
    // current_schema() returns NULL when no schema of the search_path exists, which arrives here
    // as an unset cell.
    if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) {
        *error = "no schema of the search_path exists in " + description_ +
                 ", so there is none to create the table in (choose one with --schema-name)";
        return false;
    }
    schema_ = *rows[0][0];
    return true;
}

// Takes one statement per call, as the extended query protocol does. On failure `rows` is left as
// it was.
bool PostgresqlConnection::Run(const std::string& sql,
                               const std::vector<std::optional<std::string>>& parameters,
                               std::string* error,
                               std::vector<std::vector<std::optional<std::string>>>* rows) {
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const std::optional<std::string>& parameter : parameters) {
        // The pointers borrow from `parameters`, which outlives the call; a null pointer is sent
        // as NULL, unlike an empty string.
        values.push_back(parameter ? parameter->c_str() : nullptr);
    }
    // The null arrays leave the parameter types to the server and mark every parameter as text;
    // the last 0 asks for text results.
    PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()),
                                    nullptr, values.data(), nullptr, nullptr, 0);
    // A null result, as when memory runs out, reads as a fatal error and so takes the failure path
    // below.
    const ExecStatusType status = PQresultStatus(result);
    // A COPY ... FROM STDIN would answer with another status and count as a failure here, so such
    // statements cannot go through Run.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        *error = "PostgreSQL: " + ErrorText(result);
        PQclear(result);
        return false;
    }
    if (rows != nullptr) {
        rows->clear();
        for (int row = 0; row < PQntuples(result); ++row) {
            std::vector<std::optional<std::string>> cells;
            for (int column = 0; column < PQnfields(result); ++column) {
                // PQgetvalue gives an empty string for NULL too, so only this test keeps the two
                // apart.
                if (PQgetisnull(result, row, column)) {
                    cells.emplace_back();
                } else {
                    cells.emplace_back(PQgetvalue(result, row, column));
                }
            }
            rows->push_back(std::move(cells));
        }
    }
    // The cells were copied into strings above, so nothing in `rows` points into the freed result.
    PQclear(result);
    return true;
}

// Looks only at ordinary ('r') and partitioned ('p') tables, so a view of that name counts as no
// table. On failure neither `exists` nor `comment` is changed.
bool PostgresqlConnection::TableComment(const std::string& table, bool* exists,
                                        std::optional<std::string>* comment, std::string* error) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!Run("SELECT pg_catalog.obj_description(c.oid, 'pg_class') FROM pg_catalog.pg_class c "
             "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
             "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p')",
             {schema_, table}, error, &rows)) {
        return false;
    }
    *exists = !rows.empty();
    // Cleared first, so a value from an earlier call cannot pass for this table's comment.
    comment->reset();
    if (!rows.empty() && rows[0][0]) *comment = *rows[0][0];
    return true;
}

#else

PostgresqlConnection::PostgresqlConnection() = default;
// connection_ stays null in this build, so there is nothing to finish.
PostgresqlConnection::~PostgresqlConnection() = default;

std::string PostgresqlConnection::Literal(const std::string& /*text*/) const { return "NULL"; }

void PostgresqlConnection::Notice(void* /*self*/, const PGresult* /*result*/) {}

std::string PostgresqlConnection::ErrorText(const PGresult* /*result*/) const { return ""; }

// Always fails, leaving the description and the schema empty.
bool PostgresqlConnection::Open(const std::string& /*conninfo*/, const std::string& /*schema*/,
                                std::string* error) {
    *error = "this library was built without libpq, so it cannot write to PostgreSQL";
    return false;
}

bool PostgresqlConnection::Run(const std::string& /*sql*/,
                               const std::vector<std::optional<std::string>>& /*parameters*/,
                               std::string* error,
                               std::vector<std::vector<std::optional<std::string>>>* /*rows*/) {
    *error = "this library was built without libpq";
    return false;
}

// Sets only `error`; a caller must check the return value before reading `exists` or `comment`.
bool PostgresqlConnection::TableComment(const std::string& /*table*/, bool* /*exists*/,
                                        std::optional<std::string>* /*comment*/,
                                        std::string* error) {
    *error = "this library was built without libpq";
    return false;
}

#endif

}  // namespace qawriter
