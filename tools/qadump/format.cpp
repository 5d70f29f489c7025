// format.cpp -- the output formats of qadump
#include "format.h"

namespace qadump {

namespace {

// Ties each output format to its command-line name and file extension through one table, which is
// searched from the front in both directions. An unknown name gives no value, while a format
// without an entry gives an empty string. The SQL dialects and the choices for an existing table
// have names only, so plain switches serve them.
struct FormatEntry {
    Format format;
    const char* name;
    const char* extension;
};

// The order here is the order of FormatNames. The extension of postgresql is empty because its
// output is a table on a server, not a file.
constexpr FormatEntry kFormats[] = {
    {Format::kTable, "table", ".txt"}, {Format::kCsv, "csv", ".csv"},
    {Format::kTsv, "tsv", ".tsv"},     {Format::kJsonLines, "jsonl", ".jsonl"},
    {Format::kJson, "json", ".json"},  {Format::kSqlite, "sqlite", ".db"},
    {Format::kXlsx, "xlsx", ".xlsx"},  {Format::kSql, "sql", ".sql"},
    {Format::kPostgresql, "postgresql", ""},
};

}  // namespace

// The match is exact and respects case: "csv" is found, "CSV" and ".csv" are not.
std::optional<Format> ParseFormat(const std::string& name) {
    for (const FormatEntry& entry : kFormats) {
        if (name == entry.name) return entry.format;
    }
    return std::nullopt;
}

std::vector<std::string> FormatNames() {
    std::vector<std::string> names;
    for (const FormatEntry& entry : kFormats) names.emplace_back(entry.name);
    return names;
}

const char* FormatName(Format format) {
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format) return entry.name;
    }
    return "";
}

const char* FormatExtension(Format format) {
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format) return entry.extension;
    }
    return "";
}

const char* DialectName(Dialect dialect) {
    switch (dialect) {
        case Dialect::kPostgresql: return "postgresql";
        case Dialect::kSqlite: return "sqlite";
        case Dialect::kMysql: return "mysql";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

const char* IfExistsName(IfExists if_exists) {
    switch (if_exists) {
        case IfExists::kFail: return "fail";
        case IfExists::kReplace: return "replace";
        case IfExists::kAppend: return "append";
    }
    return "";
}

}  // namespace qadump
