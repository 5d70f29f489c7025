// byte_scan.h -- the reader's scans over text eight bytes at a time, for the writers
//
// The CSV and JSON writers look for the bytes they must quote or escape with
// the same word-at-a-time scans that the reader converts text with.
#pragma once

#include "reader/byte_scan.h"

namespace qadump {

using qareader::CopyUntilAnyOf;
using qareader::CopyUntilJsonEscape;
using qareader::FindAnyOf;
using qareader::FindJsonEscape;
using qareader::FourBytes;

}  // namespace qadump
