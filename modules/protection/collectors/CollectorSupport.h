#pragma once
// Small pieces the collectors share: file tests as the current user sees them, the display form
// of a folder, and the matches several collectors make alike.

#include <cstddef>
#include <optional>
#include <string>

#include "modules/protection/engine/ThreatEngine.h"
#include "modules/protection/engine/ThreatFinding.h"

namespace sorvanto::ThreatCollectors::support {

// How many items a collector checks at once.
inline constexpr std::size_t kConcurrentChecks = 6;

bool startsWith(const std::string& text, std::string_view prefix);
bool endsWith(const std::string& text, std::string_view suffix);
// A status query of the path itself (a final link not followed) succeeds.
bool exists(const std::string& path);
bool isExecutable(const std::string& path);
// A regular file (a final link not followed) that is a program: an ELF or Mach-O executable or a
// script starting with "#!", and executable for the current user. Sockets, FIFOs, devices and
// data files with an execute bit are not programs.
bool isProgramFile(const std::string& path);
// The current user may not take the entry out of its parent folder: the folder is not writable,
// or its sticky bit (a shared temporary folder) keeps another account's entry from the user.
bool parentIsReadOnly(const std::string& path);
std::string lastComponent(const std::string& path);
std::string parentFolder(const std::string& path);
// The lower-cased extension after the last "." of the last component, or "".
std::string lowerExtension(const std::string& path);
// The parent folder, with a leading home path written as "~".
std::string displayFolder(const std::string& path, const std::string& home);
// The engine has Full Disk Access, or the path is not a privacy-protected place.
bool mayRead(const ThreatEngine& engine, const std::string& path);
// Each command rule of the rule set that finds a match in the text, once, in rule order.
std::vector<ThreatMatch> commandMatches(const ThreatEngine& engine, const std::string& text);
// The bundle identifier of the application bundle at the path, read from its Info.plist.
std::optional<std::string> bundleIdentifier(const std::string& bundle);

}  // namespace sorvanto::ThreatCollectors::support
