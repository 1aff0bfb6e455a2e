#pragma once
// Which files of a path are evaluated against YARA rules, what kind of file each is (program,
// script or other), and how a file's bytes are read for it; plus the evaluator slot the engine
// asks. Everything here is synchronous and never throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto {

// An evaluator of rule files over one file's contents.
class ThreatYaraEvaluating {
public:
    virtual ~ThreatYaraEvaluating() = default;
    // The identifiers of the rules of `ruleFiles` that match the file (repeats possible).
    virtual std::vector<std::string> matches(const std::string& path, const std::vector<std::string>& ruleFiles,
                                             std::int64_t byteLimit) = 0;
};

namespace ThreatYara {

enum class Kind { program, script, other };

struct Target {
    std::string path;
    Kind kind = Kind::other;
    bool operator==(const Target&) const = default;
};

// The eight lower-case extensions that mark a script.
const std::set<std::string>& scriptExtensions();

// The evaluator the engine uses: the shared YARA engine unless another was installed. Empty
// means no YARA evaluation at all.
std::shared_ptr<ThreatYaraEvaluating> engine();
// Replaces the evaluator for the process (tests; an empty pointer turns evaluation off).
void installEngine(std::shared_ptr<ThreatYaraEvaluating> evaluator);

// A single regular file (whatever its kind), or the program and script files of a folder,
// programs inside Contents/MacOS first, filling `budget` greedily. At most `fileLimit` walked
// entries of a folder are looked at.
std::vector<Target> targets(const std::string& path, std::int64_t byteLimit, std::int64_t budget,
                            std::int64_t fileLimit);

// Program by its first four bytes, script by its first bytes or its extension, else other. A
// final link is not followed.
Kind kind(const std::string& path);

// The whole file, read without keeping it in the system's cache, when it is a regular file (a
// final link not followed) of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> contents(const std::string& path, std::int64_t limit);

// The same for any of the engine's reads: a regular file of at most `limit` bytes, a final link
// followed only when asked. A file that shrinks while it is read gives what was there.
std::optional<std::vector<std::uint8_t>> readWhole(const std::string& path, std::int64_t limit, bool followFinalLink);

}  // namespace ThreatYara

}  // namespace sorvanto
