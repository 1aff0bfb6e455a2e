// Restore of a quarantine record: every pending payload verified against its journal entry, then
// moved back with one exclusive rename (or as administrator, or recovered from the atomic move
// tool's store), verified again and journalled before the next.

#include <sys/stat.h>

#include <cerrno>

#include "model/FileRevision.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatQuarantine {

namespace {

// Throws when the payload may not be restored now; changes nothing. Without `verifyContent` the
// stored entry's revision and digest are left to the caller, which verified them a moment ago.
void validateRestore(const Payload& payload, const std::string& directory, const PerformOptions& options,
                     bool allowMissing, bool verifyContent) {
    // The ignore list and home come from the current call, so a restore follows today's options
    // and not those of the day the record was made.
    SafetyGuard::check(payload.originalPath, payload.originalParent, options.ignoreList, options.home);
    // The original folder is resolved again because one of its components may since have become a
    // link. If /home/u/Docs now points to /home/u/Other, the result no longer equals the recorded
    // parent and the restore is refused.
    const std::string holder =
        SafetyGuard::resolveFully(platform::PathText::deletingLastComponent(payload.originalPath));
    if (holder != payload.originalParent) throw changed(payload.originalPath);
    // An equal path is not enough: a folder deleted and made again under the same name has to be
    // told apart by its identity.
    if (!FileWalker::isDirectory(payload.originalParent) ||
        identity(payload.originalParent) != payload.originalParentIdentity) {
        throw changed(payload.originalPath);
    }
    requireAbsent(payload.originalPath);
    const std::string stored = directory + "/" + payload.name;
    struct stat status {};
    // A missing stored entry is accepted only for a record whose restore had already begun. There
    // is then nothing to compare here, and restorePayload turns to the mover's recovery instead.
    if (allowMissing && ::lstat(stored.c_str(), &status) != 0) {
        requireAbsent(stored);
        return;
    }
    if (identity(stored) != payload.sourceIdentity) throw changed(stored);
    if (!verifyContent) return;
    if (!payload.movedRevision) throw changed(stored);
    // Revision and digest come from one reading of the tree, so both describe the same state of
    // the payload.
    const TreeState state = treeState(stored);
    if (state.revision != *payload.movedRevision || state.digest != payload.digest) throw changed(stored);
}

void restorePayload(const Record& record, const Payload& payload, const std::string& directory,
                    const PerformOptions& options, bool allowMissing,
                    const PrivilegedAtomicMover::Runtime& atomicRuntime, const Runtime& runtime) {
    concurrency::checkCancellation();
    // The content is verified here although restore() has already validated every pending payload,
    // because moving the earlier payloads takes time in which this one may change.
    validateRestore(payload, directory, options, allowMissing, true);
    const std::string stored = directory + "/" + payload.name;
    struct stat status {};
    if (::lstat(stored.c_str(), &status) == 0) {
        // The cleanup preflight works on a CleanItem, so the stored payload is described as one,
        // with the record's own folder as its allowed root.
        CleanItem item;
        item.id = stored;
        item.name = record.name;
        item.paths = {stored};
        item.size = 0;
        item.icon = ItemIcons::Symbol{"doc"};
        item.action = ItemActions::Remove{};
        item.selectedByDefault = true;
        item.requiresAdmin = false;
        item.allowedRoot = directory;
        const CleanupPreflight::Plan plan = CleanupPreflight::capture(item, options, false);
        requireAbsent(payload.originalPath);
        // The capture just walked the stored tree for locks.
        plan.revalidate(stored, options, false);
        // A rename cannot cross file systems, so both sides must be on one device. Checking it
        // first gives the user that reason instead of a bare rename error.
        struct stat source {};
        struct stat parent {};
        if (::lstat(stored.c_str(), &source) != 0 || ::lstat(payload.originalParent.c_str(), &parent) != 0 ||
            !S_ISDIR(parent.st_mode) || source.st_dev != parent.st_dev) {
            throw AppActions::ActionError::installFailed(sameVolumeMoveMessage());
        }
        // This is the last look at the revision before the rename, and it catches a change made
        // while the plan was captured and revalidated.
        if (measured(stored) != payload.movedRevision) throw changed(stored);
        const int error = runtime.renameExclusive(stored, payload.originalPath);
        // Only a permission error leads to the administrator route. Other errors, such as an entry
        // that has just appeared at the original path, end the restore of this payload.
        if (error == EPERM || error == EACCES) {
            PrivilegedAtomicMover::move(stored, payload.originalPath, options, plan.atomicMoverPreflight(),
                                        payload.movedRevision, std::nullopt, std::nullopt, atomicRuntime);
        } else if (error != 0) {
            throw changed(payload.originalPath);
        }
    } else {
        PrivilegedAtomicMover::recover(stored, payload.originalPath, options, atomicRuntime);
    }
    crash(runtime, "restore.moved");
    // Whichever route was taken, the outcome is checked on disk: the stored entry is gone, and the
    // original path holds the same entry with the same digest.
    struct stat gone {};
    if (::lstat(stored.c_str(), &gone) == 0 || identity(payload.originalPath) != payload.sourceIdentity ||
        treeDigest(payload.originalPath) != payload.digest) {
        throw changed(payload.originalPath);
    }
}

}  // namespace

std::int64_t restore(const std::string& id, const PerformOptions& options,
                     const PrivilegedAtomicMover::Runtime& atomicRuntime, const Runtime& runtime) {
    concurrency::checkCancellation();
    const std::string directory = secureRecordDirectory(id, options.home);
    // The lock is taken before the journal is read and held until return, so the record written
    // below is based on the state read here.
    const platform::Descriptor lock = lockDirectory(directory);
    Record record = reconciled(read(directory), directory);
    if (record.state == State::restored) return 0;

    // Payloads that never reached the store or are already back are skipped, which lets a partial
    // restore resume where it stopped.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < record.payloads.size(); ++i) {
        if (record.payloads[i].movedRevision && !record.payloads[i].restored) pending.push_back(i);
    }
    // This is read before the state becomes restoring below; computed later it would be true for
    // every record.
    const bool allowMissing = record.state == State::partial || record.state == State::restoring;

    // All pending payloads are validated before the first one moves, so a conflict with the last
    // one leaves everything in place. The helper is resolved here for the same reason: if that
    // throws, the journal is still untouched.
    for (const std::size_t i : pending) {
        const Payload& payload = record.payloads[i];
        // The reconciliation above has just verified every stored payload's identity, revision
        // and digest; each is verified again right before it moves.
        validateRestore(payload, directory, options, allowMissing, false);
        if (!options.dryRun && !runtime.userMayWrite(payload.originalParent)) atomicRuntime.resolveHelper();
    }
    if (options.dryRun) return 0;

    record.state = State::restoring;
    write(record, directory, runtime);
    crash(runtime, "restore.begun");
    try {
        for (const std::size_t i : pending) {
            restorePayload(record, record.payloads[i], directory, options, allowMissing, atomicRuntime, runtime);
            // The flag is set only after restorePayload has verified the result, and is written
            // before the next move, so the journal trails the disk by one payload at most.
            record.payloads[i].restored = true;
            write(record, directory, runtime);
            crash(runtime, "restore.journalled");
        }
        record.state = State::restored;
        write(record, directory, runtime);
    } catch (...) {
        // Payloads already marked restored keep their flag, so a later call takes up only the
        // rest. A cancellation between two payloads also ends here.
        record.state = State::partial;
        try {
            write(record, directory, runtime);
        } catch (const std::exception& error) {
            // The restore's own failure is the one reported; the journal keeps its last state.
            logging::warning(logging::protection, "could not journal a partial restore in {}: {}", directory,
                             error.what());
        }
        throw;
    }
    return 0;
}

}  // namespace sorvanto::ThreatQuarantine
