#pragma once
// Reading command lines the way a shell would, far enough to find what a launch item or a
// scheduled task really runs: the words of a line, a home abbreviation expanded, the plain name
// of a program, and the program or script behind a shell, an interpreter or a launcher.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::ThreatCommandLine {

const std::set<std::string>& shells();
const std::set<std::string>& interpreters();
const std::set<std::string>& launchers();
// In any of the three sets.
bool isRunner(const std::string& name);

// The words of a command line: single and double quotes group (and are removed), a backslash
// outside single quotes takes the next character literally, and white space, ";", "|", "&",
// "(", ")", "<", ">" and "`" end a word. The line is read a user-perceived character at a time,
// so a quote or separator joined by a combining mark is part of the word. Empty words are dropped.
std::vector<std::string> tokens(std::string_view line);

// A leading "~/", "$HOME/" or "${HOME}/" replaced by the home folder and "/".
std::string expand(const std::string& path, const std::string& home);

// The last path component (trailing slashes ignored), lower-cased, without trailing digits (in
// the Unicode sense) and dots; anything ending in "python" is "python".
std::string name(std::string_view path);

// The program or script that the arguments following a shell, interpreter or launcher run.
std::optional<std::string> payload(const std::vector<std::string>& arguments, const std::string& home);

}  // namespace sorvanto::ThreatCommandLine
