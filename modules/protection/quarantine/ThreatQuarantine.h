#pragma once
// The threat quarantine: a private store under the user's home folder that keeps the files and
// folders taken away as threats, so that they can be put back. One quarantine operation is one
// record: a folder named by an upper-case UUID holding the moved items ("payloads", each renamed
// to an upper-case UUID plus ".payload") and "journal.json", which says at every moment which
// payloads were moved and which were put back.
//
// The journal is an envelope {version, digest, record}: the record's JSON bytes in base64 and
// their SHA-256. It is replaced only by an atomic, flushed rename and checked on every read
// (owner, mode, one link, size, version, digest, consistency with the folder and its own state);
// a reader hashes the stored bytes and never encodes them again. Every step that changes a
// journal holds the record's exclusive, non-blocking flock on "operation.lock", so a second
// operation on the same record, in this process or another, fails at once.
//
// A session (`begin`, `Session::move`, `Session::finish`, `Session::interrupted`) moves the
// paths of one threat item in, one journalled exclusive rename at a time; `restore` moves them
// back. A crash at any point leaves a record whose journal matches the disk up to one payload,
// and `reconciled` brings the two in line again. Every refusal is AppActions::ActionError
// installFailed with a fixed sentence naming the path, id or folder concerned (`changed`).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/records/PrivilegedHelperProof.h"
#include "model/records/ThreatFindingEvidence.h"
#include "platform/Dates.h"
#include "platform/Descriptor.h"
#include "privileged/PrivilegedAtomicMover.h"

namespace sorvanto::ThreatQuarantine {

enum class State { pending, partial, quarantined, restoring, restored };

std::string toRaw(State state);
std::optional<State> stateFromRaw(std::string_view raw);
// The localised title the listing shows.
std::string title(State state);

struct Payload {
    // The path as the scan gave it.
    std::string originalPath;
    // Its parent folder with every link resolved, and that folder's identity at record creation.
    std::string originalParent;
    std::string originalParentIdentity;
    // The item's identity before the move; a rename keeps it.
    std::string sourceIdentity;
    // The revision the threat evidence recorded for the path.
    std::string sourceRevision;
    // The entry's name in the record folder: an upper-case UUID plus ".payload".
    std::string name;
    // Tree digest of the item before the move.
    std::string digest;
    // The revision measured on the moved entry, once the move is journalled.
    std::optional<std::string> movedRevision;
    bool restored = false;

    bool operator==(const Payload&) const = default;
};

struct Record {
    std::string id;
    std::string name;
    Date date;
    ThreatFindingEvidence evidence;
    State state = State::pending;
    std::vector<Payload> payloads;

    bool operator==(const Record&) const = default;
};

struct Envelope {
    std::int64_t version = 1;
    std::string digest;
    std::string record;  // the record's JSON bytes

    bool operator==(const Envelope&) const = default;
};

// The store's limits.
inline constexpr std::size_t kJournalLimit = 4194304;
inline constexpr std::int64_t kEntryLimit = 100000;
inline constexpr const char* kJournalName = "journal.json";
inline constexpr const char* kLockName = "operation.lock";

// The system as the store reaches it. Tests copy live() and replace members.
struct Runtime {
    // fsync(2): 0, or -1 with errno set.
    std::function<int(int fd)> fsync;
    // The exclusive rename (renameat2 with RENAME_NOREPLACE, never replacing anything): 0, or the
    // error number.
    std::function<int(const std::string& from, const std::string& to)> renameExclusive;
    // Whether the user may create and remove entries in `folder`.
    std::function<bool(const std::string& folder)> userMayWrite;
    // The trusted atomic move tool (PrivilegedAtomicMover::trustedHelper).
    std::function<PrivilegedAtomicMover::Helper()> trustedHelper;
    // The administrator route of a session's move.
    std::function<PrivilegedAtomicMover::Runtime()> atomicRuntime;
    // Called at each step a crash may interrupt, with the step's name; nothing in production.
    std::function<void(std::string_view point)> crashPoint;

    static Runtime live();
};

// ---- Store and journal ----

// home + "/.local/share/sorvanto/Threat Quarantine" (platform::OwnFolders::quarantine), without
// checks.
std::string rootPath(const std::string& home);
// Checks (and with `create`, makes, mode 0700) the private chain of folders below the home
// folder and returns the store root, set to 0700. A folder made here is flushed into its parent.
std::string secureRoot(const std::string& home, bool create, const Runtime& runtime = Runtime::live());
// The record folder of an upper-case id: it must exist, be a real folder of the user, mode 0700.
std::string secureRecordDirectory(const std::string& id, const std::string& home);
// "device:inode:mode" from lstat, the mode in octal.
std::string identity(const std::string& path);
// Takes the record's lock; closing the descriptor releases it. Never waits.
platform::Descriptor lockDirectory(const std::string& directory);
// Throws unless lstat fails with ENOENT.
void requireAbsent(const std::string& path);
// SHA-256 over a pre-order walk (names, modes, owners, contents, link targets), at most 100,000
// entries, on the root's device only. Stops with CancellationError when the task is cancelled.
std::string treeDigest(const std::string& path);
// The tree digest and the revision (model/FileRevision.h, at most 100,000 entries) of `path`,
// both from one walk where the tree's names allow it, else the revision measured just after.
struct TreeState {
    std::string digest;
    std::string revision;
};
TreeState treeState(const std::string& path);

// The record's JSON bytes and the envelope's, sorted keys, "/" written as "\/".
std::string encodeRecord(const Record& record);
std::string encodeEnvelope(const Envelope& envelope);
// Decoding; nlohmann::json's errors pass on (a missing key, a wrong type, an unknown state).
Record decodeRecord(std::string_view bytes);
Envelope decodeEnvelope(std::string_view bytes);

// Replaces "journal.json" atomically: temporary file, fsync, rename, fsync of the folder. Any
// failure refuses with the folder's path; before the rename the previous journal is unchanged.
void write(const Record& record, const std::string& directory, const Runtime& runtime = Runtime::live());
// Reads and verifies "journal.json".
Record read(const std::string& directory);
// The record brought in line with the disk; writes nothing.
Record reconciled(Record record, const std::string& directory);
// True while a session is still creating the folder (no journal, young, only the lock and
// temporary journals inside).
bool isBeingCreated(const std::string& directory);
// One restorable item per stored record that is not fully restored; an entry of the store that
// is not a sound record becomes an issue item (tags "quarantine" and "quarantineIssue", action
// "quarantineIssue", which restores nothing) instead of failing the listing. Throws only when
// the store itself cannot be trusted or listed, and CancellationError.
std::vector<CleanItem> items(const std::string& home);
// The issue item of an entry of the store.
CleanItem issueItem(const std::string& path, const std::string& reason);
// The store's refusal naming `subject`.
AppActions::ActionError changed(const std::string& subject);
// The two same-volume refusals.
std::string sameVolumeSessionMessage();
std::string sameVolumeMoveMessage();

// Checks the item's threat evidence: one proof per path, each revision measured now equal to
// the recorded one. Refuses with "The threat evidence changed. Scan again before taking action."
void validateEvidence(const ThreatFindingEvidence& evidence, const std::string& path);
void validateEvidence(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths);
// The same check of one path with the revision `measure` gives, measured by the caller.
void validateEvidence(const ThreatFindingEvidence& evidence, const std::string& path,
                      const std::function<std::string()>& measure);

// ---- Session ----

struct Session {
    std::string id;
    std::string home;
    std::string directoryIdentity;
    Runtime runtime = Runtime::live();

    // Moves one of the item's paths into the record with one exclusive rename, or through the
    // administrator move when the user may not rename it.
    void move(const std::string& path, const CleanupPreflight::Plan& plan, const PerformOptions& options,
              const std::optional<std::string>& expectedDigest,
              const std::optional<PrivilegedHelperProof>& helperProof) const;
    // Drops a payload whose path vanished before its move (checked again under the record's lock):
    // nothing of it was taken, so nothing of it can be put back, and finish no longer waits for
    // it. A path that still exists, or a payload already moved, is refused. When no payload is
    // left the empty record is taken away and false is returned: there is nothing to finish.
    bool forget(const std::string& path) const;
    // Marks the record quarantined once every path is moved.
    void finish() const;
    // Leaves the best journal it can after a failure; never fails.
    void interrupted() const noexcept;
};

// Opens a session for a threat item: checks everything, then creates the record folder and its
// first journal (state pending).
Session begin(const CleanItem& item, const PerformOptions& options, const Runtime& runtime = Runtime::live());

// ---- Restore ----

// Puts every pending payload of the record back at its original path; returns 0.
std::int64_t restore(const std::string& id, const PerformOptions& options,
                     const PrivilegedAtomicMover::Runtime& atomicRuntime = PrivilegedAtomicMover::Runtime::live(),
                     const Runtime& runtime = Runtime::live());

}  // namespace sorvanto::ThreatQuarantine
