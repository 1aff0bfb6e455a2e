#pragma once
// The key files this platform's desktops and service manager write (freedesktop source and
// desktop files, systemd unit files): "[Group]" headers and "Key=Value" lines, '#' and ';'
// comments. Reading one group, and the command line of a unit's ExecStart. A file is read only
// when it is a regular file of at most 256 KiB, and never through a final link.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::KeyFile {

// The keys of the group (the first value of each key; for ExecStart the first non-empty one,
// as an empty ExecStart resets the list), or nothing when the file cannot be read or has no
// such group.
std::optional<std::map<std::string, std::string>> readGroup(const std::string& path, const std::string& group);

// The words of a unit's ExecStart line past the special prefixes "@-:+!" (double quotes with
// backslash escapes group words); nothing for an unbalanced quote.
std::optional<std::vector<std::string>> unitCommand(const std::string& line);

// The program a command's words start: the first, past an `env`, its options (with the values
// of -u and -C) and its assignments.
std::optional<std::string> programOf(const std::vector<std::string>& words);

}  // namespace sorvanto::platform::KeyFile
