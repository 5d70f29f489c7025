// format.h -- the output formats of qadump
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qadump {

enum class Format { kTable, kCsv, kTsv, kJsonLines, kJson, kSqlite, kXlsx, kSql, kPostgresql };

// The SQL of -f sql: whose quoting, literals and types.
enum class Dialect { kPostgresql, kSqlite, kMysql };

// What -f postgresql does with a table of the name it is to create.
enum class IfExists { kFail, kReplace, kAppend };

std::optional<Format> ParseFormat(const std::string& name);
// Every format's name, in the order --help gives them.
std::vector<std::string> FormatNames();
const char* FormatName(Format format);
// The names the command line gives them: "postgresql", "fail", ...
const char* DialectName(Dialect dialect);
const char* IfExistsName(IfExists if_exists);
// The extension of a file written into an output directory (".csv").
const char* FormatExtension(Format format);

}  // namespace qadump
