// format.h -- the output formats of qadump
#pragma once

#include <optional>
#include <string>

namespace qadump {

enum class Format { kTable, kCsv, kTsv, kJsonLines, kJson, kSqlite, kXlsx };

std::optional<Format> ParseFormat(const std::string& name);
const char* FormatName(Format format);
// The extension of a file written into an output directory (".csv").
const char* FormatExtension(Format format);

}  // namespace qadump
