/*
 * Drives a separate move tool through JSON requests and judges the JSON it prints. For a move, the
 * installed tool is pinned by digest, the source is checked, a snapshot run yields identities and
 * a fingerprint, the source is checked again, and those values go back in the request of a root
 * run whose output decides success. Recovery skips the snapshot and relies on the tool's own
 * receipt. The root run goes through a shell script that copies and checks the tool before
 * starting it. One cancellation gate lives for the whole operation, and refusals surface as
 * Failure kinds or as a cancellation error.
 */
#include "privileged/PrivilegedAtomicMover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileRevision.h"
#include "model/SafetyGuard.h"
#include "platform/OwnFolders.h"
#include "platform/CodeIdentity.h"
#include "platform/JsonWriter.h"
#include "platform/Localization.h"
#include "platform/StandInTools.h"
#include "platform/SystemTools.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::PrivilegedAtomicMover {

namespace {

using nlohmann::json;

// Largest encoded request that encode lets through, in bytes: 65535 passes and 65536 is refused as
// changed.
constexpr std::size_t kMaxRequestBytes = 65535;
constexpr std::size_t kMaxLineBytes = 65535;
// Passed to measureRevision as its entry limit. With the live runtime, a tree above it is refused
// as changed rather than compared.
constexpr int kRevisionEntryLimit = 100000;
constexpr double kSnapshotTimeLimit = 120;
// Serves both as the name of the installation record and as the file name under Contents/Helpers.
// The staging script spells the same name out for its own copy, so a rename has to touch both.
constexpr const char* kToolName = "SorvantoAtomicMove";
constexpr const char* kToolIdentifier = "com.quendrel.Sorvanto.AtomicMove";

// The staging script, as root: copy the tool into a fresh root-only folder, check the copy's
// digest and the installed tool's identity, check the owning application of a privileged-helper
// payload, then run the copy with an emptied environment (the search path, and the account the
// prompt asked for, alone). Every value arrives as a positional
// argument; nothing is spliced into the text.
std::string stagingScript() {
    // These tool paths and the search path come from our own platform code and are the parts
    // joined into the script. The request, the digests and the application paths stay in $1 to $8,
    // where quoting keeps the shell from reading them as code.
    const std::string codesign = platform::StandInTools::codesign();
    // The owning application lies in the user's folders: its seal is opened once, without
    // following a link and without waiting (a FIFO put in its place would hold root for ever),
    // must be a regular file, and is digested from that descriptor. The shell cannot open without
    // waiting, so the open is perl's, in taint mode (no PERL5LIB or PERL5OPT of the caller's).
    const std::string heldSealDigest =
        platform::SystemTools::perl() +
        " -T -MFcntl -e 'sysopen(my $f, $ARGV[0], O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY) or exit 1; "
        "-f $f or exit 1; fcntl($f, F_SETFL, 0) or exit 1; open(STDIN, \"<&\", $f) or exit 1; close($f); "
        "%ENV = (PATH => \"" +
        platform::SystemTools::searchPath() + "\"); exec { \"" + platform::SystemTools::sha256sum() +
        "\" } \"sha256sum\" or exit 1' --";
    // The digest is taken from the staged copy because that copy is what runs: replacing $1 after
    // the cp no longer matters to it. sha256sum prints the digest, then blanks and a name, so
    // ${actual%% *} cuts at the first blank and leaves the digest. The tool runs as a child of the
    // shell, not through exec, so the EXIT trap can still remove the folder. An empty $5 skips the
    // owner check and an empty $7 skips its seal comparison. Errors are merged into the output,
    // which verify reads line by line.
    const std::vector<std::string> lines = {
        "set -eu",
        "umask 077",
        "stage=$(/usr/bin/mktemp -d /root/SorvantoAtomicMove.XXXXXXXX) || exit 1",
        "trap '/bin/rm -rf \"$stage\"' EXIT HUP INT TERM",
        "[ -f \"$1\" ] && [ ! -L \"$1\" ] || exit 1",
        "/bin/cp \"$1\" \"$stage/SorvantoAtomicMove\" || exit 1",
        "[ -f \"$stage/SorvantoAtomicMove\" ] && [ ! -L \"$stage/SorvantoAtomicMove\" ] || exit 1",
        "/bin/chmod 0500 \"$stage/SorvantoAtomicMove\" || exit 1",
        "actual=$(/usr/bin/sha256sum \"$stage/SorvantoAtomicMove\") || exit 1",
        "[ \"${actual%% *}\" = \"$2\" ] || exit 1",
        codesign + " --verify --strict --all-architectures -R \"=$3\" \"$1\" || exit 1",
        "verify_helper_owner() {",
        "    [ -n \"$1\" ] || return 0",
        "    " + codesign + " --verify --deep --strict --all-architectures \"$1\" >/dev/null 2>&1 || return 1",
        "    owner_code=$(" + codesign + " -d --verbose=4 \"$1\" 2>&1 | /usr/bin/sed -n 's/^CDHash=//p')",
        "    [ \"$owner_code\" = \"$2\" ] || return 1",
        "    if [ -n \"$3\" ]; then",
        "        owner_seal=$(" + heldSealDigest + " \"$1/Contents/_CodeSignature/CodeResources\") || return 1",
        "        [ \"${owner_seal%% *}\" = \"$3\" ] || return 1",
        "    fi",
        "}",
        "verify_helper_owner \"$5\" \"$6\" \"$7\" || exit 1",
        // The prompt records the account it asked in PKEXEC_UID of the environment it built; the
        // tool acts only for that account. Root started otherwise has no such record, and the
        // tool gets none (an empty one it refuses).
        "if [ \"${PKEXEC_UID+set}\" = set ]; then",
        "    /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin PKEXEC_UID=\"$PKEXEC_UID\" "
        "\"$stage/SorvantoAtomicMove\" \"$8\" \"$4\" 2>&1",
        "else",
        "    /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin \"$stage/SorvantoAtomicMove\" \"$8\" \"$4\" 2>&1",
        "fi",
    };
    std::string script;
    // Line breaks go between the entries, since the function and the if blocks depend on them as
    // command separators.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) script += '\n';
        script += lines[i];
    }
    return script;
}

// Uses the same key names that decodeSnapshot reads, so the tool gets its own snapshot values back
// under the names it gave them.
json frozenJSON(const Frozen& frozen) {
    return json{{"destinationParentIdentity", frozen.destinationParentIdentity},
                {"fingerprint", frozen.fingerprint},
                {"sourceIdentity", frozen.sourceIdentity},
                {"sourceParentIdentity", frozen.sourceParentIdentity}};
}

// A missing key and a value of another type, such as null or a number, both give nothing. Without
// the type test, get would throw on such a value.
std::optional<std::string> stringField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Accepts JSON integers only: 1 is read, while 1.0 and "1" give nothing.
std::optional<std::int64_t> integerField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// The whole text must be one JSON object, so extra output before or after it makes the parse fail.
// Presence and type are settled here; move judges the version, the status and the empty values.
std::optional<Snapshot> decodeSnapshot(const std::string& text) {
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value.
    auto object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Snapshot snapshot;
    auto version = integerField(object, "version");
    auto status = stringField(object, "status");
    auto source = stringField(object, "sourceIdentity");
    auto sourceParent = stringField(object, "sourceParentIdentity");
    auto destinationParent = stringField(object, "destinationParentIdentity");
    auto fingerprint = stringField(object, "fingerprint");
    if (!version || !status || !source || !sourceParent || !destinationParent || !fingerprint) return std::nullopt;
    return Snapshot{*version, *status, *source, *sourceParent, *destinationParent, *fingerprint};
}

// Version and status are required, the rest may be absent, which lets a refusal without identities
// decode. Ordinary error text mixed into the output is not a JSON object and gives nothing, so
// callers can pass over it.
std::optional<Reply> decodeReply(std::string_view line) {
    auto object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto version = integerField(object, "version");
    auto status = stringField(object, "status");
    if (!version || !status) return std::nullopt;
    return Reply{*version, *status, stringField(object, "code"), stringField(object, "sourceIdentity"),
                 stringField(object, "fingerprint")};
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an
// empty string.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The quarantine store of the home folder; a destination below it is a quarantine.
std::string directionOf(const std::string& normalizedDestination, const PerformOptions& options) {
    // The store is resolved first, because the comparison is plain text against the normalized
    // destination. The added slash keeps a sibling apart: with the store at "/h/q", "/h/q/x" is a
    // quarantine, while "/h/q2/x" and "/h/q" itself count as a restore.
    const std::string store = SafetyGuard::resolveFully(platform::OwnFolders::quarantine(options.home));
    const std::string prefix = store + "/";
    return normalizedDestination.compare(0, prefix.size(), prefix) == 0 ? "quarantine" : "restore";
}

// Every way out of a move removes the cancellation handler and the gate's folder.
struct GateScope {
    // Declared before the callback because the callback's initializer copies it; members are
    // initialized in declaration order.
    std::shared_ptr<PrivilegedRunner::CancellationGate> gate = std::make_shared<PrivilegedRunner::CancellationGate>();
    // If a stop was already requested, the callback runs at once, inside this constructor. It
    // holds its own shared reference, so the gate outlives any call in progress.
    std::stop_callback<std::function<void()>> onCancel{concurrency::currentTask().stop,
                                                       std::function<void()>([g = gate] { g->cancel(); })};
    ~GateScope() { gate->cleanup(); }
};

// Looks at the entry itself, not at what a link points to, so a dangling link counts as present.
// An error other than ENOENT, such as a denied folder, does not count as absent either.
bool absent(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Exists, or is certainly absent; a path that cannot be tested is neither.
bool testable(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno == ENOENT;
}

CommandRunner::Result inspectLive(const std::string& tool, const std::vector<std::string>& arguments) {
    return CommandRunner::run(tool, arguments, kSnapshotTimeLimit);
}

PrivilegedRunner::Outcome authorizeLive(const std::vector<PrivilegedRunner::Command>& commands) {
    return PrivilegedRunner::run(commands, true);
}

}  // namespace

// The fields are filled by position and follow the order in OwnerProof, so reordering that struct
// would silently swap texts of the same type.
OwnerProof OwnerProof::from(const PrivilegedHelperProof& proof) {
    return OwnerProof{proof.appPath, proof.appCodeDigest, proof.resourceEnvelopeDigest, proof.requirement,
                      proof.installedDigest};
}

// The folder appears in the message and also in path(), so a caller can use it without taking the
// sentence apart. The other kinds leave path() empty.
Failure Failure::incomplete(const std::string& recordFolder) {
    return Failure(
        Kind::incomplete, recordFolder,
        tr("The administrator move could not be verified. Review the quarantine recovery files before trying "
           "again: ") +
            recordFolder);
}

Failure Failure::unavailable() {
    return Failure(Kind::unavailable, "",
                   tr("The installed application's atomic move helper could not be verified. Reinstall the application "
                      "before using administrator quarantine."));
}

// The general refusal of the checks made before root is asked: a differing revision or digest, an
// unusable snapshot, or a request that cannot be encoded.
Failure Failure::changed() {
    return Failure(Kind::changed, "",
                   tr("The file, destination or atomic move evidence changed. Scan again before moving it."));
}

Failure Failure::outOfReach() {
    return Failure(Kind::outOfReach, "",
                   tr("Administrator quarantine does not reach this location, so it cannot move this file either. "
                      "Nothing was moved."));
}

Failure Failure::processesUnavailable() {
    return Failure(
        Kind::processesUnavailable, "",
        tr("A running process could not be verified. This payload was not moved. Close the affected applications "
           "and scan again before retrying."));
}

Failure Failure::unsupportedTree() {
    return Failure(
        Kind::unsupportedTree, "",
        tr("Administrator quarantine requires private storage and a root-owned tree without shared write access, "
           "ACL grants or set-ID permissions. This payload was kept in place."));
}

std::string codesignToolPath() { return platform::StandInTools::codesign(); }

Runtime Runtime::live() {
    Runtime runtime;
    runtime.resolveHelper = trustedHelper;
    runtime.inspect = inspectLive;
    runtime.authorize = authorizeLive;
    // The payload's tree measured now, to compare with the revision its scan recorded. A tree that
    // cannot be measured (gone, over the limit, changed while measured, reaching into another
    // volume) is refused with the mover's own sentence; a folder that cannot be listed and a
    // cancellation pass unchanged.
    runtime.measureRevision = [](const std::string& path, int limit) {
        try {
            // Only this error type is translated; any other exception leaves the lambda as it was
            // thrown.
            return AppLeftovers::measuredRevision(path, limit).revision;
        } catch (const AppActions::ActionError&) {
            throw Failure::changed();
        }
    };
    return runtime;
}

// Exactly 64 characters, the length of a SHA-256 digest in hex, and lowercase only. An empty text
// or one with "A" to "F" is refused, which matters because digests are compared as plain text.
bool isDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Optional values that are not set are left out instead of being written as null. In move this
// gives two forms of one request: the snapshot form without expected and permitPath, and the root
// form with both.
std::string encode(const Request& request) {
    json object;
    object["version"] = 1;
    object["uid"] = request.uid;
    object["home"] = request.home;
    object["source"] = request.source;
    object["destination"] = request.destination;
    object["direction"] = request.direction;
    if (request.expected) object["expected"] = frozenJSON(*request.expected);
    if (request.permitPath) object["permitPath"] = *request.permitPath;
    object["blockedApplicationPaths"] = request.blockedApplicationPaths;
    if (request.ownerProof) {
        json proof{{"appPath", request.ownerProof->appPath},
                   {"appCodeDigest", request.ownerProof->appCodeDigest},
                   {"requirement", request.ownerProof->requirement},
                   {"installedDigest", request.ownerProof->installedDigest}};
        if (request.ownerProof->resourceEnvelopeDigest) {
            proof["resourceEnvelopeDigest"] = *request.ownerProof->resourceEnvelopeDigest;
        }
        object["ownerProof"] = std::move(proof);
    }
    std::string text;
    try {
        text = platform::JsonWriter::write(object);
    } catch (const std::exception&) {
        throw Failure::changed();  // a text that is not UTF-8 cannot reach the tool unchanged
    }
    // Measured on the finished text, so escapes and key names count too. A long list of
    // application paths can therefore reach the limit even when each path is short.
    if (text.size() > kMaxRequestBytes) throw Failure::changed();
    return text;
}

std::vector<std::string> stagingCommand(const Helper& helper, const std::string& request,
                                        const std::optional<PrivilegedHelperProof>& ownerProof, Operation operation) {
    // After -c and the script, "--" becomes $0, so the path of the tool is $1, its digest $2, the
    // requirement $3 and the request $4. The owner's path, code digest and seal digest are $5 to
    // $7, and the mode is $8. Adding or moving an entry shifts the numbers the script uses.
    // Missing owner values are passed as empty strings, because the script runs with set -u and
    // would stop on an unset parameter.
    return {"/bin/sh",
            "-c",
            stagingScript(),
            "--",
            helper.path,
            helper.sha256,
            helper.requirement,
            request,
            ownerProof ? ownerProof->appPath : "",
            ownerProof ? ownerProof->appCodeDigest : "",
            ownerProof ? ownerProof->resourceEnvelopeDigest.value_or("") : "",
            operation == Operation::moveMode ? "--move" : "--recover"};
}

void verify(const PrivilegedRunner::Outcome& outcome, const PrivilegedRunner::CancellationGate& gate,
            const std::optional<Frozen>& expected, const std::string& recoveryPath) {
    // Cancellation is tested before the output, so a cancelled run is reported as such whatever
    // the tool printed. The gate and the task are asked as well, for a stop that the outcome does
    // not show.
    if (outcome.cancelled) throw concurrency::CancellationError();
    if (gate.isCancelled() || concurrency::isCancelled()) throw concurrency::CancellationError();

    // The last line that decodes wins: after some error text, a "rejected" line and then a "moved"
    // line, the "moved" one is judged.
    std::optional<Reply> last;
    for (auto line : PrivilegedRunner::splitLines(outcome.output)) {
        if (line.size() > kMaxLineBytes) continue;
        if (auto reply = decodeReply(line)) last = std::move(reply);
    }
    // Read before the command results, because a failed command would otherwise turn these two
    // specific refusals into the general incomplete one.
    if (last && last->version == 1 && last->status == "rejected" && last->code) {
        if (*last->code == "processPath" || *last->code == "processList") throw Failure::processesUnavailable();
        if (*last->code == "untrustedRestoreTree" || *last->code == "privateACL") throw Failure::unsupportedTree();
    }
    // From here on root may have changed something, so the failure names the recovery folder
    // instead of claiming that the payload stayed in place.
    if (!outcome.failedCommands.empty() || !outcome.skippedCommands.empty()) throw Failure::incomplete(recoveryPath);
    // Clean command results are not enough: a "moved" reply with a non-empty identity and a
    // well-formed fingerprint is needed too. With a frozen snapshot both must equal it; recovery
    // passes none, so there the form alone is checked. The parent identities are not compared, as
    // a reply has no fields for them.
    const bool accepted =
        last && last->version == 1 && last->status == "moved" && last->sourceIdentity &&
        !last->sourceIdentity->empty() && last->fingerprint && isDigest(*last->fingerprint) &&
        (!expected || (last->sourceIdentity == expected->sourceIdentity && last->fingerprint == expected->fingerprint));
    if (!accepted) throw Failure::incomplete(recoveryPath);
}

// Each check runs only when its expected value is given; with neither, the source passes
// unexamined.
void validateSource(const std::string& path, const std::optional<std::string>& revision,
                    const std::optional<std::string>& digest, const Runtime& runtime) {
    if (revision) {
        // An expected revision that cannot be measured counts as a change, so a runtime without
        // this function refuses the move instead of skipping the check.
        if (!runtime.measureRevision) throw Failure::changed();
        if (runtime.measureRevision(path, kRevisionEntryLimit) != *revision) throw Failure::changed();
    }
    // An unreadable file yields no digest, which differs from the expected one and so is refused
    // as well.
    if (digest && CodeSignature::fileDigest(path) != *digest) throw Failure::changed();
}

void move(const std::string& source, const std::string& to, const PerformOptions& options, const Preflight& preflight,
          const std::optional<std::string>& expectedRevision, const std::optional<std::string>& expectedDigest,
          const std::optional<PrivilegedHelperProof>& helperProof, const Runtime& runtime) {
    concurrency::checkCancellation();
    // A dry run ends before the gate is made and before the tool is looked up, so it reports
    // neither a missing tool nor a changed source.
    if (options.dryRun) return;
    GateScope scope;
    const Helper helper = runtime.resolveHelper();

    // Run twice, before and after the snapshot, with the same expectations. It uses the source
    // path as given, while the request carries the normalized one.
    const auto revalidate = [&] {
        preflight.revalidate(source, options, true);
        validateSource(source, expectedRevision, expectedDigest, runtime);
    };
    revalidate();

    Request request;
    request.uid = static_cast<std::uint32_t>(::getuid());
    request.home = SafetyGuard::resolveFully(options.home);
    request.source = SafetyGuard::normalize(source);
    request.destination = SafetyGuard::normalize(to);
    request.direction = directionOf(request.destination, options);
    // The set removes duplicates and gives a fixed order: applications B, A, B with source C
    // become A, B, C. The source is added so that it is guarded even when the plan lists no
    // application.
    std::set<std::string> guarded(preflight.applicationPaths.begin(), preflight.applicationPaths.end());
    guarded.insert(request.source);
    request.blockedApplicationPaths.assign(guarded.begin(), guarded.end());
    if (helperProof) request.ownerProof = OwnerProof::from(*helperProof);

    // At this point the request has neither expected identities nor a permit path, which is the
    // form meant for a snapshot.
    const auto result = runtime.inspect(helper.path, {"--snapshot", encode(request)});
    concurrency::checkCancellation();
    if (result.status != 0 && result.output.size() < 65536) {
        // A refusal of the place itself is not a change: scanning again would only meet it again.
        std::optional<Reply> refusal;
        for (auto line : PrivilegedRunner::splitLines(result.output)) {
            if (line.size() > kMaxLineBytes) continue;
            if (auto reply = decodeReply(line)) refusal = std::move(reply);
        }
        if (refusal && refusal->version == 1 && refusal->status == "rejected" &&
            (refusal->code == "scope" || refusal->code == "protected")) {
            throw Failure::outOfReach();
        }
    }
    // Output of 65536 bytes or more is refused even after a successful exit, and is not parsed.
    if (result.status != 0 || result.output.size() >= 65536) throw Failure::changed();
    const auto snapshot = decodeSnapshot(result.output);
    // Empty identities are refused here because they are about to become the values the root run
    // is held to; an empty one would pin nothing.
    if (!snapshot || snapshot->version != 1 || snapshot->status != "snapshot" || !isDigest(snapshot->fingerprint) ||
        snapshot->sourceIdentity.empty() || snapshot->sourceParentIdentity.empty() ||
        snapshot->destinationParentIdentity.empty()) {
        throw Failure::changed();
    }
    revalidate();  // the payload may have changed while the snapshot ran

    const Frozen frozen{snapshot->sourceIdentity, snapshot->sourceParentIdentity, snapshot->destinationParentIdentity,
                        snapshot->fingerprint};
    // The request is reused, so the root run gets the same paths, direction and guarded list as
    // the snapshot, plus the frozen identity.
    request.expected = frozen;
    // The path belongs to the gate of this scope, so the scope has to last until verify returns;
    // its destructor cleans the gate up.
    request.permitPath = scope.gate->permitPath();
    // The staging command is the inner one: the plan's guard wraps it and re-checks the source as
    // root before the script starts.
    const auto command =
        preflight.guardedCommand(stagingCommand(helper, encode(request), helperProof, Operation::moveMode), source);
    const auto outcome = runtime.authorize({command});
    // Picks the quarantine side in both directions: the folder of the destination when
    // quarantining, that of the source when restoring.
    const std::string recoveryPath = parentOf(request.direction == "quarantine" ? to : source);
    verify(outcome, *scope.gate, frozen, recoveryPath);
}

void recover(const std::string& source, const std::string& to, const PerformOptions& options, const Runtime& runtime) {
    concurrency::checkCancellation();
    GateScope scope;
    const Helper helper = runtime.resolveHelper();
    // The original path may already hold the restored payload when an earlier recovery finished
    // without being recorded: the tool confirms that case against its receipt, so only the
    // quarantine side must be gone.
    if (!absent(source) || !testable(to)) throw Failure::changed();

    Request request;
    request.uid = static_cast<std::uint32_t>(::getuid());
    request.home = SafetyGuard::resolveFully(options.home);
    request.source = SafetyGuard::normalize(source);
    request.destination = SafetyGuard::normalize(to);
    request.direction = "restore";
    request.permitPath = scope.gate->permitPath();
    // There is no plan to supply applications here, so the two ends of the move are the whole
    // guarded list.
    request.blockedApplicationPaths = {request.source, request.destination};
    // Without a proof, $5 to $7 are empty and the script's owner check passes at once. No guard
    // wraps this command, and with no frozen identity verify has nothing to compare the reply
    // with.
    const auto outcome =
        runtime.authorize({stagingCommand(helper, encode(request), std::nullopt, Operation::recoverMode)});
    verify(outcome, *scope.gate, std::nullopt, parentOf(source));
}

Helper trustedHelper() {
    namespace identity = platform::CodeIdentity;
    // Our own programs carry no signature here: the running application and the tool must be the
    // installed, root-owned files whose digests were recorded at installation.
    const auto application = identity::recorded("Sorvanto");
    const auto tool = identity::recorded(kToolName);
    // The process check ties the record to the program now running; a matching file on disk alone
    // would not show that.
    if (!application || !tool || !identity::matchesProcess(::getpid(), *application)) throw Failure::unavailable();
    const std::string executable = SafetyGuard::resolveFully(application->path);
    // .../X.app/Contents/MacOS/Sorvanto
    const std::string bundle = parentOf(parentOf(parentOf(executable)));
    const std::string toolPath = bundle + "/Contents/Helpers/" + kToolName;
    // The two forms differ when a link lies on the way to the tool, so a linked helper or folder
    // is refused.
    if (SafetyGuard::resolveFully(toolPath) != SafetyGuard::normalize(toolPath)) throw Failure::unavailable();
    if (tool->path != toolPath || !identity::matchesFile(toolPath, *tool)) throw Failure::unavailable();
    const auto digest = CodeSignature::fileDigest(toolPath);
    // This digest is also the one handed to the staging script as $2, so the root-side copy is
    // held to the value recorded at installation.
    if (!digest || *digest != tool->sha256) throw Failure::unavailable();
    // The script puts "=" in front of this text, which tells codesign to read it as the
    // requirement itself and not as a file name.
    return Helper{toolPath, *digest, std::string("identifier \"") + kToolIdentifier + "\""};
}

}  // namespace sorvanto::PrivilegedAtomicMover
