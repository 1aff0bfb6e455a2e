#pragma once
// Reading command lines the way a shell would, far enough to find what a launch item or a
// scheduled task really runs: the words of a line, a home abbreviation expanded, the plain name
// of a program, and the program or script behind a shell, an interpreter or a launcher.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto::ThreatCommandLine {

const std::set<std::string>& shells();
const std::set<std::string>& interpreters();
const std::set<std::string>& launchers();
// In any of the three sets.
bool isRunner(const std::string& name);

// The words of a command line: single and double quotes group (and are removed), a backslash
// outside single quotes takes the next character literally, and white space, ";", "|", "&",
// "(", ")", "<", ">" and "`" end a word. Empty words are dropped.
std::vector<std::string> tokens(const std::string& line);

// A leading "~/", "$HOME/" or "${HOME}/" replaced by the home folder and "/".
std::string expand(const std::string& path, const std::string& home);

// The last path component, lower-cased, without trailing digits and dots; anything ending in
// "python" is "python".
std::string name(const std::string& path);

// The program or script that the arguments following a shell, interpreter or launcher run.
std::optional<std::string> payload(const std::vector<std::string>& arguments, const std::string& home);

}  // namespace sorvanto::ThreatCommandLine
