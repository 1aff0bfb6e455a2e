#pragma once
// Moves one threat payload into the user's private quarantine store, or back out of it, as root,
// when the user's own rename was refused. It never touches the payload itself: it drives the
// atomic move tool, first as the user to pin and fingerprint the payload, then as root behind
// one administrator prompt with that frozen identity, and accepts the move only when the tool
// reports it with the same identity and fingerprint.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/PerformOptions.h"
#include "platform/CommandRunner.h"
#include "model/records/PrivilegedHelperProof.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::PrivilegedAtomicMover {

// The pinned identity of a payload, as the tool writes it.
struct Frozen {
    std::string sourceIdentity;
    std::string sourceParentIdentity;
    std::string destinationParentIdentity;
    std::string fingerprint;
    bool operator==(const Frozen&) const = default;
};

// The tool's answer in snapshot mode.
struct Snapshot {
    std::int64_t version = 0;
    std::string status;
    std::string sourceIdentity;
    std::string sourceParentIdentity;
    std::string destinationParentIdentity;
    std::string fingerprint;
};

// One line of the tool's output in move or recover mode (failure lines decode too).
struct Reply {
    std::int64_t version = 0;
    std::string status;
    std::optional<std::string> code;
    std::optional<std::string> sourceIdentity;
    std::optional<std::string> fingerprint;
};

// The part of a helper ownership proof the tool checks again as root.
struct OwnerProof {
    std::string appPath;
    std::string appCodeDigest;
    std::optional<std::string> resourceEnvelopeDigest;
    std::string requirement;
    std::string installedDigest;

    static OwnerProof from(const PrivilegedHelperProof& proof);
};

struct Request {
    std::uint32_t uid = 0;
    std::string home;
    std::string source;
    std::string destination;
    std::string direction;  // "quarantine" or "restore"
    std::optional<Frozen> expected;
    std::optional<std::string> permitPath;
    std::vector<std::string> blockedApplicationPaths;
    std::optional<OwnerProof> ownerProof;
};

// The pinned tool inside the application bundle.
struct Helper {
    std::string path;
    std::string sha256;
    std::string requirement;
    bool operator==(const Helper&) const = default;
};

enum class Operation { moveMode, recoverMode };

class Failure : public std::runtime_error {
public:
    enum class Kind { incomplete, unavailable, changed, processesUnavailable, unsupportedTree, outOfReach };
    static Failure incomplete(const std::string& recordFolder);
    static Failure unavailable();
    static Failure changed();
    // The tool refused the payload's place itself (outside the home folder and the locations it
    // supports, or a protected system folder): no administrator move can take it from there.
    static Failure outOfReach();
    static Failure processesUnavailable();
    static Failure unsupportedTree();
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    Failure(Kind kind, std::string path, const std::string& description)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

// What the mover needs of the removal plan captured at scan time: the applications whose
// processes guard it, its root re-check of the source, and the guard that wraps a root command.
struct Preflight {
    std::vector<std::string> applicationPaths;
    // Throws when the source no longer matches its scan-time identity.
    std::function<void(const std::string& path, const PerformOptions& options, bool inspectDescendants)> revalidate;
    // A longer command that re-checks the path as root before running `command`; throws when
    // the plan has no usable entry for the path.
    std::function<std::vector<std::string>(const std::vector<std::string>& command, const std::string& path)>
        guardedCommand;
};

struct Runtime {
    std::function<Helper()> resolveHelper;
    std::function<CommandRunner::Result(const std::string& toolPath, const std::vector<std::string>& arguments)>
        inspect;
    std::function<PrivilegedRunner::Outcome(const std::vector<PrivilegedRunner::Command>& commands)> authorize;
    // The revision text of a payload tree (model/FileRevision.h), measured with an entry limit;
    // throws Failure::changed when the tree cannot be measured or is larger than the limit.
    std::function<std::string(const std::string& path, int limit)> measureRevision;

    static Runtime live();
};

void move(const std::string& source, const std::string& to, const PerformOptions& options, const Preflight& preflight,
          const std::optional<std::string>& expectedRevision, const std::optional<std::string>& expectedDigest,
          const std::optional<PrivilegedHelperProof>& helperProof, const Runtime& runtime = Runtime::live());

void recover(const std::string& source, const std::string& to, const PerformOptions& options,
             const Runtime& runtime = Runtime::live());

// Proves that the running application is intact and pins the tool inside its bundle.
Helper trustedHelper();

std::string encode(const Request& request);
std::vector<std::string> stagingCommand(const Helper& helper, const std::string& request,
                                        const std::optional<PrivilegedHelperProof>& ownerProof, Operation operation);
void verify(const PrivilegedRunner::Outcome& outcome, const PrivilegedRunner::CancellationGate& gate,
            const std::optional<Frozen>& expected, const std::string& recoveryPath);
void validateSource(const std::string& path, const std::optional<std::string>& revision,
                    const std::optional<std::string>& digest, const Runtime& runtime = Runtime::live());
bool isDigest(const std::string& text);

// Where root-run scripts find the code-signature tool: the installed stand-in (platform/StandInTools.h).
std::string codesignToolPath();

}  // namespace sorvanto::PrivilegedAtomicMover
