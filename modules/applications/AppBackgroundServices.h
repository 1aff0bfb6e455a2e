#pragma once
// Reading one launchd job description of an application into its scan-time record, and checking
// that record again before anything acts on the job. Only files are read; nothing is run.

#include <optional>
#include <set>
#include <string>

#include "model/records/AppBackgroundService.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::AppBackgroundServices {

// The job described by the property list at `plistPath`, or nothing when the file is not an
// acceptable job description: a final link, missing, unreadable, larger than the launchd
// property list limit, not a dictionary, a bad label, no program or a relative one, a line feed
// or NUL in a path, a program that is a link or, for a list inside the bundle `appPath`, a
// program outside that bundle. `home` is the user's home folder: an agent listed outside it
// needs an administrator to stop. The digest is of exactly the bytes that were parsed.
std::optional<AppBackgroundService> read(const std::string& plistPath, const std::optional<std::string>& appPath,
                                         const std::set<std::string>& owners, const std::string& home);

// A launchd job description read once, whole and capped, and parsed and digested from those
// same bytes: a list rewritten in between can never be recorded under another list's digest.
// Nothing when it is missing, empty, too large or not a dictionary.
struct ParsedList {
    platform::codesign::PropertyList list;
    // SHA-256 of the bytes, 64 lower-case hexadecimal digits.
    std::string digest;
};
std::optional<ParsedList> readList(const std::string& plistPath);

// The program a launchd job names: "Program" when it is text, else the first of
// "ProgramArguments" when that is a non-empty list of texts.
std::optional<std::string> declaredProgram(plist_t root);

// Reads the job's list again (inside the bundle its path names; no home is read, since nothing
// compared depends on one) and throws AppActions::ActionError (installFailed) when its digest, program, label or domain
// differs, or when a recorded program digest no longer matches the program file.
void verifyUnchanged(const AppBackgroundService& service);

}  // namespace sorvanto::AppBackgroundServices
