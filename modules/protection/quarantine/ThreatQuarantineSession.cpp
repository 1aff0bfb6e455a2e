// A quarantine session: one record created after every check passed, then one journalled,
// exclusive rename per path, then the record marked quarantined; after a failure the best
// journal the disk allows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "model/FileRevision.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "platform/Descriptor.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/UserHome.h"
#include "platform/Uuid.h"

namespace sorvanto::ThreatQuarantine {

namespace {

// The session's record folder, refused when it is no longer the folder the session created.
std::string sessionFolder(const Session& session) {
    std::string folder = secureRecordDirectory(session.id, session.home);
    if (identity(folder) != session.directoryIdentity) throw changed(folder);
    return folder;
}

// True when the evidence's one proof of `path` has this revision.
bool provenRevision(const ThreatFindingEvidence& evidence, const std::string& path, const std::string& revision) {
    const auto proof = std::find_if(evidence.files.begin(), evidence.files.end(),
                                    [&](const ThreatFindingEvidence::FileProof& p) { return p.path == path; });
    return proof != evidence.files.end() && proof->revision == revision;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The owner of the entry at `path` when it is another account than the one running this.
std::optional<uid_t> otherOwner(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid == ::geteuid()) return std::nullopt;
    return status.st_uid;
}

// The refusal of another account's file: that it is not the user's to move is the whole reason,
// and who can remove it. Why the administrator route did not take it (not installed, not
// verified, out of its reach) would change nothing for the user, so it goes to the log only.
AppActions::ActionError notYours(const std::string& path, uid_t owner, const std::string& route) {
    logging::info(logging::protection, "another account's file {} was not quarantined: {}", path, route);
    const std::string account = platform::accountName(owner).value_or(std::to_string(owner));
    return AppActions::ActionError::installFailed(
        localizedText("This file belongs to another account (\u201c%@\u201d), not to you, so Sorvanto can't move it "
                      "to your quarantine.",
                      {account}) +
        " " + tr("An administrator can remove it: ") + path);
}

// A path the user may not rename goes to the administrator route; when that is not available
// and the file is another account's, that is the reason given.
void requireAdministratorRoute(const std::string& path, const Runtime& runtime) {
    try {
        runtime.trustedHelper();
    } catch (const PrivilegedAtomicMover::Failure& failure) {
        if (const auto owner = otherOwner(path)) throw notYours(path, *owner, failure.what());
        throw;
    }
}

// Takes a record that holds no payload away: its journal, its lock and any temporary journal,
// then the folder, and flushes the store root. False, with nothing more removed, when the folder
// holds anything else or a step fails.
bool removeEmptyRecord(const std::string& folder, const Runtime& runtime) {
    std::vector<std::string> names;
    try {
        names = listNames(folder);
    } catch (const std::system_error& error) {
        logging::warning(logging::protection, "could not list the empty quarantine record {}: {}", folder,
                         error.what());
        return false;
    }
    for (const auto& name : names) {
        const bool temporary = name.size() >= 5 && name.front() == '.' && name.ends_with(".tmp");
        if (name != kJournalName && name != kLockName && !temporary) return false;
    }
    platform::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    for (const auto& name : names) {
        if (::unlinkat(fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
    }
    fd.reset();
    if (::rmdir(folder.c_str()) != 0) return false;
    syncFolder(platform::PathText::deletingLastComponent(folder), runtime);
    return true;
}

}  // namespace

Session begin(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    if (options.dryRun || !item.threatEvidence || item.paths.empty()) throw changed(item.name);
    const ThreatFindingEvidence& evidence = *item.threatEvidence;
    validateEvidence(evidence, item.paths);
    const CleanupPreflight::Plan plan = CleanupPreflight::capture(item, options, false);

    std::vector<std::string> normalized;
    for (const auto& path : item.paths) normalized.push_back(SafetyGuard::normalize(path));
    const std::string storeRoot = SafetyGuard::resolveFully(rootPath(options.home));
    if (std::set<std::string>(normalized.begin(), normalized.end()).size() != normalized.size()) {
        throw changed(item.name);
    }
    for (const auto& a : normalized) {
        for (const auto& b : normalized) {
            if (a != b && b.starts_with(a + "/")) throw changed(item.name);
        }
        if (a == storeRoot || a.starts_with(storeRoot + "/") || storeRoot.starts_with(a + "/")) {
            throw changed(item.name);
        }
    }

    std::vector<Payload> payloads;
    for (const auto& path : item.paths) {
        // The capture just walked every tree for locks; each move walks its tree again right
        // before its rename.
        plan.revalidate(path, options, false);
        if (!exists(path) || SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) throw changed(path);
        const auto proof = std::find_if(evidence.files.begin(), evidence.files.end(),
                                        [&](const ThreatFindingEvidence::FileProof& p) { return p.path == path; });
        if (proof == evidence.files.end()) throw changed(path);
        const std::string parent = platform::PathText::deletingLastComponent(path);
        // A folder the user may not write, or another account's entry in a folder with the sticky bit
        // (a shared temporary folder): only the administrator route can move it.
        if (!runtime.userMayWrite(parent) || ThreatCollectors::support::parentIsReadOnly(path)) {
            requireAdministratorRoute(path, runtime);
        }
        Payload payload;
        payload.originalPath = path;
        payload.originalParent = SafetyGuard::resolveFully(parent);
        payload.originalParentIdentity = identity(payload.originalParent);
        payload.sourceIdentity = identity(path);
        payload.sourceRevision = proof->revision;
        payload.name = platform::Uuid::make() + ".payload";
        payload.digest = treeDigest(path);
        payloads.push_back(std::move(payload));
    }

    const std::string id = platform::Uuid::make();
    const std::string root = secureRoot(options.home, true, runtime);
    struct stat rootStatus {};
    if (::lstat(root.c_str(), &rootStatus) != 0) throw changed(root);
    for (const auto& path : item.paths) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || status.st_dev != rootStatus.st_dev) {
            throw AppActions::ActionError::installFailed(sameVolumeSessionMessage());
        }
    }
    const std::string folder = root + "/" + id;
    if (::mkdir(folder.c_str(), 0700) != 0) throw changed(folder);
    crash(runtime, "begin.folderMade");
    // Payloads renamed into a folder whose own entry never reached the disk would vanish with it
    // in a power cut: the store root is flushed before anything can be moved in.
    if (!syncFolder(root, runtime)) throw changed(root);
    crash(runtime, "begin.rootSynced");

    Record record;
    record.id = id;
    record.name = item.name;
    record.date = std::chrono::system_clock::now();
    record.evidence = evidence;
    record.state = State::pending;
    record.payloads = std::move(payloads);
    write(record, folder, runtime);
    crash(runtime, "begin.journalled");
    return Session{id, options.home, identity(folder), runtime};
}

void Session::move(const std::string& path, const CleanupPreflight::Plan& plan, const PerformOptions& options,
                   const std::optional<std::string>& expectedDigest,
                   const std::optional<PrivilegedHelperProof>& helperProof) const {
    const std::string folder = sessionFolder(*this);
    const platform::Descriptor lock = lockDirectory(folder);
    crash(runtime, "move.locked");
    Record record = read(folder);
    if (record.state != State::pending && record.state != State::partial) throw changed(path);
    const auto found = std::find_if(record.payloads.begin(), record.payloads.end(),
                                    [&](const Payload& p) { return p.originalPath == path; });
    if (found == record.payloads.end() || found->movedRevision) throw changed(path);
    Payload& payload = *found;

    // The evidence holds now, and the journal's revision is the evidence's: begin took it from
    // there. The content is verified next; the location, locks and revision are looked at again
    // after that, immediately before the rename, so any change while the content is read shows.
    std::optional<TreeState> state;
    validateEvidence(record.evidence, path, [&] {
        state = treeState(path);
        return state->revision;
    });
    if (!provenRevision(record.evidence, path, payload.sourceRevision) || identity(path) != payload.sourceIdentity ||
        state->digest != payload.digest) {
        throw changed(path);
    }

    const std::string destination = folder + "/" + payload.name;
    requireAbsent(destination);
    const std::optional<std::string> digestToCheck =
        expectedDigest ? expectedDigest
                       : (helperProof ? std::optional<std::string>(helperProof->installedDigest) : std::nullopt);
    requireAbsent(destination);
    plan.revalidate(path, options, true);

    struct stat source {};
    struct stat target {};
    if (::lstat(path.c_str(), &source) != 0 || ::lstat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode) ||
        source.st_dev != target.st_dev) {
        throw AppActions::ActionError::installFailed(sameVolumeMoveMessage());
    }
    if (measured(path) != payload.sourceRevision) throw changed(path);
    if (digestToCheck) {
        const auto digest = CodeSignature::fileDigest(path);
        if (!digest || *digest != *digestToCheck) throw changed(path);
    }

    const int error = runtime.renameExclusive(path, destination);
    if (error == EPERM || error == EACCES) {
        try {
            PrivilegedAtomicMover::move(path, destination, options, plan.atomicMoverPreflight(), payload.sourceRevision,
                                        digestToCheck, helperProof, runtime.atomicRuntime());
        } catch (const PrivilegedAtomicMover::Failure& failure) {
            // Another account's file that the administrator route could not take either: that it
            // is not the user's is the reason, and scanning again would change nothing.
            const bool routeRefused = failure.kind() == PrivilegedAtomicMover::Failure::Kind::outOfReach ||
                                      failure.kind() == PrivilegedAtomicMover::Failure::Kind::unavailable;
            if (const auto owner = otherOwner(path); owner && routeRefused)
                throw notYours(path, *owner, failure.what());
            throw;
        }
    } else if (error != 0) {
        throw changed(destination);
    }
    crash(runtime, "move.renamed");

    if (exists(path) || identity(destination) != payload.sourceIdentity) throw changed(destination);
    const TreeState moved = treeState(destination);
    if (moved.digest != payload.digest) throw changed(destination);
    payload.movedRevision = moved.revision;
    record.state = State::partial;
    write(record, folder, runtime);
    crash(runtime, "move.journalled");
}

bool Session::forget(const std::string& path) const {
    const std::string folder = sessionFolder(*this);
    const platform::Descriptor lock = lockDirectory(folder);
    Record record = read(folder);
    if (record.state != State::pending && record.state != State::partial) throw changed(path);
    const auto found = std::find_if(record.payloads.begin(), record.payloads.end(),
                                    [&](const Payload& p) { return p.originalPath == path; });
    if (found == record.payloads.end() || found->movedRevision) throw changed(path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) throw changed(path);
    record.payloads.erase(found);
    if (record.payloads.empty()) {
        if (!removeEmptyRecord(folder, runtime)) throw changed(folder);
        return false;
    }
    write(record, folder, runtime);
    return true;
}

void Session::finish() const {
    const std::string folder = sessionFolder(*this);
    const platform::Descriptor lock = lockDirectory(folder);
    Record record = reconciled(read(folder), folder);
    if (!std::all_of(record.payloads.begin(), record.payloads.end(),
                     [](const Payload& p) { return p.movedRevision && !p.restored; })) {
        throw changed(folder);
    }
    record.state = State::quarantined;
    write(record, folder, runtime);
    crash(runtime, "finish.journalled");
}

void Session::interrupted() const noexcept {
    try {
        const std::string folder = sessionFolder(*this);
        const platform::Descriptor lock = lockDirectory(folder);
        Record record = reconciled(read(folder), folder);
        const bool anyMoved = std::any_of(record.payloads.begin(), record.payloads.end(),
                                          [](const Payload& p) { return p.movedRevision.has_value(); });
        // Nothing was taken: a record of it would hold no file to put back, so none is left.
        if (!anyMoved && removeEmptyRecord(folder, runtime)) return;
        record.state = anyMoved ? State::partial : State::pending;
        try {
            write(record, folder, runtime);
        } catch (const std::exception& error) {
            logging::warning(logging::protection, "could not journal an interrupted quarantine in {}: {}", folder,
                             error.what());
        }
    } catch (const std::exception& error) {
        logging::warning(logging::protection, "could not read an interrupted quarantine's journal: {}", error.what());
    } catch (...) {
        // noexcept: called from failure paths, where nothing may leave, whatever it was.
        logging::warning(logging::protection, "could not journal an interrupted quarantine: {}",
                         logging::describeCurrent());
    }
}

}  // namespace sorvanto::ThreatQuarantine
