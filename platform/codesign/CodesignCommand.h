#pragma once
// The command-line interface of the codesign stand-in used by root-run shell scripts:
//
//   codesign --verify [--deep] [--strict] [--all-architectures] [-a arch] [-R requirement] [-v...] PATH...
//   codesign -d [--verbose[=N] | -v...] [-a arch] [--entitlements -] PATH...
//
// Verification checks every slice of a universal file, as the platform's tool does, unless an
// architecture is named with -a (--architecture): then that slice alone is checked, and a file
// without it fails. Display describes the named slice, else the host's.
// A requirement argument that begins with "=" is requirement text; otherwise it names a file
// holding the text. Verification, display lines and messages go to the error stream, as the
// platform tool writes them; entitlements go to the output stream. Exit status: 0 success,
// 1 failure, 2 bad usage, 3 a requirement not satisfied.

#include "platform/codesign/TrustSettings.h"

#include <ostream>
#include <string>
#include <vector>

namespace sorvanto::platform::codesign {

// This system's own programs carry no embedded signature: a requirement that is exactly
// `identifier "X"` for one of them (com.quendrel.Sorvanto, .Helper, .AtomicMove) is judged by
// code identity instead, against the installation record at `identityRecord`.
int runCodesignCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       const TrustSettings& trust, const std::string& identityRecord);

}  // namespace sorvanto::platform::codesign
