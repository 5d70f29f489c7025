// library_info.h -- which reader and filter qadump uses, for --version and --info
#pragma once

#include <string>

namespace qadump {

// The path of the reader library that is loaded (its directory as the
// dynamic loader found it, "bin/../lib" folded to "lib").
std::string ReaderPath();

// "version 1.0.0" of the loaded reader.
std::string ReaderVersionText();

// "built Dec 25 2026 09:55:00" of the outside filter library at `path`, or
// false with a reason when it cannot be loaded or has no FylGetInfo.
bool FilterBuildText(const std::string& path, std::string* text);

}  // namespace qadump
