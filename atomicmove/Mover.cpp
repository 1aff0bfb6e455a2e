#include "atomicmove/Mover.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Failure.h"
#include "atomicmove/Fingerprint.h"
#include "atomicmove/OwnerProof.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/Permit.h"
#include "atomicmove/ProcessGuard.h"
#include "atomicmove/RootStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace sorvanto::AtomicMove {

namespace {

// Flushes both parents, the second even when the first failed; the first error number, or 0.
int syncParents(RunState& state) {
    const int source = SyncFolder(state.sourceParent.get(), "sourceParentSync");
    const int destination = SyncFolder(state.destinationParent.get(), "destinationParentSync");
    return source != 0 ? source : destination;
}

bool sameLeaf(RunState& state) {
    Attributes named;
    return StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), named) &&
           FullMatch(named, state.payloadAttributes);
}

bool pin(RunState& state) {
    Attributes& pinned = state.payloadAttributes;
    if (!StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), pinned)) {
        Err("sourceStat");
        return false;
    }
    if (!pinned.isRegular() && !pinned.isDirectory()) {
        Fail("unsafeSource", "The payload root must be a regular file or directory, never a symbolic link.");
        return false;
    }
    if (!SameMount(pinned, state.sourceParentAttributes) || !SameMount(pinned, state.destinationParentAttributes)) {
        Fail("differentVolume",
             "Atomic quarantine moves require one filesystem; no copy/delete fallback is permitted.");
        return false;
    }
    if (!Absent(state.destinationParent.get(), state.destinationLeaf)) return false;
    int flags = kObjectFlags | (pinned.isDirectory() ? O_DIRECTORY : 0);
    BuildConfig::TestPoint("beforePinOpen", state.sourceParent.get());
    state.payload.reset(::openat(state.sourceParent.get(), state.sourceLeaf.c_str(), flags));
    if (!state.payload) {
        Err("openNode");
        return false;
    }
    Attributes held;
    if (!StatDescriptor(state.payload.get(), held) || !FullMatch(held, pinned)) {
        Fail("sourceChanged", "The source changed before it could be pinned.");
        return false;
    }
    return true;
}

}  // namespace

int SyncFolder(int fd, const char* point) {
    BuildConfig::TestPoint(point, fd);
    return ::fsync(fd) == 0 ? 0 : errno;
}

bool OpenParents(RunState& state) {
    BuildConfig::TestPoint("openParents");
    const Request& request = state.request;
    state.sourceParentPath = ParentPath(request.source);
    state.destinationParentPath = ParentPath(request.destination);
    state.sourceLeaf = LeafName(request.source);
    state.destinationLeaf = LeafName(request.destination);
    state.sourceParent = OpenDirectory(state.sourceParentPath);
    if (!state.sourceParent) return false;
    state.destinationParent = OpenDirectory(state.destinationParentPath);
    if (!state.destinationParent) {
        state.sourceParent.reset();
        return false;
    }
    if (!StatDescriptor(state.sourceParent.get(), state.sourceParentAttributes) ||
        !StatDescriptor(state.destinationParent.get(), state.destinationParentAttributes)) {
        Err("sourceStat");
        return false;
    }
    const bool quarantine = request.direction == Direction::quarantine;
    const int record = quarantine ? state.destinationParent.get() : state.sourceParent.get();
    const Attributes& recordAttributes = quarantine ? state.destinationParentAttributes : state.sourceParentAttributes;
    if (recordAttributes.owner != request.uid || (recordAttributes.mode & 0777) != 0700) {
        Fail("privateStorage", "The pinned quarantine record directory is no longer private.");
        return false;
    }
    return PrivateACL(record);
}

Reply SnapshotOrMove(RunState& state) {
    const Request& request = state.request;
    const bool root = ::geteuid() == 0;
    auto reject = [] { return FailureReply(ExitStatus::rejected); };

    if (!pin(state)) return reject();
    BuildConfig::TestPoint("afterPin", state.payload.get());

    const bool strict = request.mode == Mode::move && request.direction == Direction::quarantine && root;
    std::optional<std::string> fingerprint = Fingerprint(
        state.sourceParent.get(), state.sourceLeaf, state.payload.get(), std::nullopt, strict, state.payloadAttributes);
    if (!fingerprint) return reject();
    BuildConfig::TestPoint("afterFingerprint", state.payload.get());

    const std::string sourceIdentity = Identity(state.payloadAttributes);
    const std::string sourceParentIdentity = Identity(state.sourceParentAttributes);
    const std::string destinationParentIdentity = Identity(state.destinationParentAttributes);

    if (request.mode == Mode::move) {
        const ExpectedSnapshot& expected = *request.expected;
        if (expected.sourceIdentity != sourceIdentity || expected.sourceParentIdentity != sourceParentIdentity ||
            expected.destinationParentIdentity != destinationParentIdentity || expected.fingerprint != *fingerprint) {
            Fail("snapshotChanged", "The source, its content, or a parent changed after the snapshot.");
            return reject();
        }
    }
    if (!QuarantinePath(request.quarantineEndpoint(), request.home, request.uid) ||
        !VerifyParent(state.sourceParentPath, state.sourceParentAttributes) ||
        !VerifyParent(state.destinationParentPath, state.destinationParentAttributes))
        return reject();

    if (request.mode == Mode::snapshot)
        return SnapshotReply(sourceIdentity, sourceParentIdentity, destinationParentIdentity, *fingerprint);

    // Last checks, as close to the rename as they can be.
    BuildConfig::TestPoint("beforeLastChecks", state.payload.get());
    if (!OwnerProof(request.ownerProof, request.source, state.payload.get())) return reject();
    if (!CheckProcesses(request.blockedApplicationPaths)) return reject();
    bool unchanged = QuarantinePath(request.quarantineEndpoint(), request.home, request.uid) &&
                     VerifyParent(state.sourceParentPath, state.sourceParentAttributes) &&
                     VerifyParent(state.destinationParentPath, state.destinationParentAttributes) && sameLeaf(state) &&
                     Absent(state.destinationParent.get(), state.destinationLeaf) &&
                     CheckPermit(state.permitPath, state.permit.get(), state.permitAttributes);
    if (!unchanged) {
        Fail("sourceChanged", "The source changed immediately before rename.");
        return reject();
    }

    if (root && request.direction == Direction::restore) return RootRestore(state, /*recover=*/false, fingerprint);

    if (root) {
        // An administrator quarantine: the receipt is written before the payload moves, so
        // that a later protected restore can prove what it puts back.
        state.store = RootReceiptDirectory(request, /*create=*/true);
        Attributes storeAttributes;
        bool recorded =
            state.store && StatDescriptor(state.store.get(), storeAttributes) &&
            SameMount(storeAttributes, state.payloadAttributes) &&
            WriteReceipt(state.store.get(), Receipt(request, *fingerprint, state.payloadAttributes,
                                                    state.sourceParentAttributes, state.destinationParentAttributes));
        if (!recorded) {
            Fail("differentVolume",
                 "Administrator quarantine requires protected recovery storage on the same filesystem.");
            return reject();
        }
        BuildConfig::TestPoint("afterReceipt", state.store.get());
        bool stillUnchanged = VerifyParent(state.sourceParentPath, state.sourceParentAttributes) &&
                              VerifyParent(state.destinationParentPath, state.destinationParentAttributes) &&
                              sameLeaf(state) && Absent(state.destinationParent.get(), state.destinationLeaf) &&
                              CheckPermit(state.permitPath, state.permit.get(), state.permitAttributes);
        if (!stillUnchanged) {
            Fail("sourceChanged", "The source changed while its protected recovery receipt was persisted.");
            return reject();
        }
    }

    BuildConfig::TestPoint("beforeRename", state.destinationParent.get());
    if (::renameat2(state.sourceParent.get(), state.sourceLeaf.c_str(), state.destinationParent.get(),
                    state.destinationLeaf.c_str(), RENAME_NOREPLACE) != 0) {
        Err("rename");
        return reject();
    }
    state.permit.reset();

    // Verification at the destination.
    BuildConfig::TestPoint("afterRename", state.payload.get());
    Attributes moved;
    const bool movedRead = StatAt(state.destinationParent.get(), state.destinationLeaf.c_str(), moved);
    auto verify = [&]() -> bool {
        Attributes held;
        if (!movedRead || !IdentityMatch(moved, state.payloadAttributes) ||
            !StatDescriptor(state.payload.get(), held) || !IdentityMatch(held, moved)) {
            Fail("movedObjectChanged", "The source leaf changed at rename; recovery must verify its location.");
            return false;
        }
        std::optional<std::string> after = Fingerprint(state.destinationParent.get(), state.destinationLeaf,
                                                       state.payload.get(), state.payloadAttributes,
                                                       /*strict=*/false, moved);
        if (!after) return false;
        if (*after != *fingerprint) {
            Fail("movedContentChanged", "The moved payload changed while the rename was verified.");
            return false;
        }
        if (!QuarantinePath(request.quarantineEndpoint(), request.home, request.uid) ||
            !VerifyParent(state.sourceParentPath, state.sourceParentAttributes) ||
            !VerifyParent(state.destinationParentPath, state.destinationParentAttributes))
            return false;
        Attributes recreated;
        if (StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), recreated) || errno != ENOENT) {
            Fail("sourceRecreated", "The source path was recreated while the move was verified.");
            return false;
        }
        return true;
    };
    if (verify()) {
        if (const int error = syncParents(state)) {
            // The payload sits at the destination, but the rename may not survive a crash: it
            // is not reported as moved, and the caller has to find where the payload is.
            Err("rename", error);
            return FailureReply(ExitStatus::partial);
        }
        return MovedReply(Identity(moved), *fingerprint);
    }

    if (root) {
        // Root's moves are never undone here: the receipt lets a recovery locate the payload.
        // The outcome is partial whether or not the flush works; the failure that stopped the
        // run stays the one reported.
        syncParents(state);
        return FailureReply(ExitStatus::partial);
    }

    // A user's run puts the payload back, and only the very object it moved: when something
    // else sits at the destination, renaming that back would put a stranger at the source and
    // report the payload as restored while it is elsewhere.
    bool restored = false;
    if (movedRead && IdentityMatch(moved, state.payloadAttributes)) {
        Attributes current, back;
        restored = StatAt(state.destinationParent.get(), state.destinationLeaf.c_str(), current) &&
                   IdentityMatch(current, moved) &&
                   ::renameat2(state.destinationParent.get(), state.destinationLeaf.c_str(), state.sourceParent.get(),
                               state.sourceLeaf.c_str(), RENAME_NOREPLACE) == 0 &&
                   StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), back) && IdentityMatch(back, moved) &&
                   VerifyParent(state.sourceParentPath, state.sourceParentAttributes) &&
                   VerifyParent(state.destinationParentPath, state.destinationParentAttributes);
    }
    // A rollback that cannot be flushed may be undone by a crash: then the payload's place is
    // not known for sure.
    const bool flushed = syncParents(state) == 0;
    return FailureReply(restored && flushed ? ExitStatus::rolledBack : ExitStatus::partial);
}

}  // namespace sorvanto::AtomicMove
