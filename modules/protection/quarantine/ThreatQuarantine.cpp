// The quarantine store: its folders, the journal and its verified read, identities, the tree
// digest, the record lock, reconciliation with the disk and the listing.

#include "modules/protection/quarantine/ThreatQuarantine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/FileRevision.h"
#include "model/FileWalker.h"
#include "model/FolderStack.h"
#include "model/SafetyGuard.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "platform/BoundedFile.h"
#include "platform/JsonWriter.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatQuarantine {

using nlohmann::json;
using platform::Descriptor;

namespace {

// platform::OwnFolders::quarantine: the one store at a fixed place below the home, where the
// atomic move tool (run as root, taking no path from the environment) finds it.
constexpr const char* kChain[] = {".local", "share", "sorvanto", "Threat Quarantine"};

// "subject" is left out when there is none; evidenceFrom takes a missing key and a null alike as
// no subject.
json evidenceJSON(const ThreatFindingEvidence& evidence) {
    json files = json::array();
    for (const auto& proof : evidence.files) files.push_back({{"path", proof.path}, {"revision", proof.revision}});
    json object = {{"reason", evidence.reason}, {"signatureStatus", evidence.signatureStatus}, {"files", files}};
    if (evidence.subject) object["subject"] = *evidence.subject;
    return object;
}

// at() and get() throw on a missing key or a wrong type, so damaged evidence makes the whole
// record fail to decode instead of yielding empty fields.
ThreatFindingEvidence evidenceFrom(const json& object) {
    ThreatFindingEvidence evidence;
    evidence.reason = object.at("reason").get<std::string>();
    evidence.signatureStatus = object.at("signatureStatus").get<std::string>();
    for (const auto& file : object.at("files")) {
        evidence.files.push_back({file.at("path").get<std::string>(), file.at("revision").get<std::string>()});
    }
    if (const auto subject = object.find("subject"); subject != object.end() && !subject->is_null()) {
        evidence.subject = subject->get<std::string>();
    }
    return evidence;
}

const platform::JsonWriter::Options kJournalJSON{.prettyPrinted = false, .escapeSlashes = true};

// The state a journal may hold for its payloads.
bool stateAgrees(const Record& record) {
    const auto& payloads = record.payloads;
    switch (record.state) {
        // One payload that was moved already contradicts a record that claims nothing has started.
        case State::pending:
            return std::none_of(payloads.begin(), payloads.end(),
                                [](const Payload& p) { return p.movedRevision || p.restored; });
        case State::quarantined:
            return std::all_of(payloads.begin(), payloads.end(),
                               [](const Payload& p) { return p.movedRevision && !p.restored; });
        // A payload that was never moved is fine in a restored record; one that was moved must
        // have been put back.
        case State::restored:
            return std::all_of(payloads.begin(), payloads.end(),
                               [](const Payload& p) { return !p.movedRevision || p.restored; });
        // Work stopped midway can leave any mix of moved, unmoved and restored payloads;
        // reconciled sorts them out against the disk.
        case State::partial:
        case State::restoring:
            return true;
    }
    return false;
}

bool isUuidText(std::string_view text) { return parsesAsUuid(text); }

// Writes every byte; false on a write that returns less than 1.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write of 0 bytes counts as failure, as retrying it could loop forever; only an
        // interrupted call is repeated. A partial write goes on with the bytes that remain.
        if (n < 1) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// These words are stored in the journal. Changing one would make existing journals with that state
// fail to decode.
std::string toRaw(State state) {
    switch (state) {
        case State::pending:
            return "pending";
        case State::partial:
            return "partial";
        case State::quarantined:
            return "quarantined";
        case State::restoring:
            return "restoring";
        case State::restored:
            return "restored";
    }
    return "pending";
}

// Compares against toRaw, so both directions use the same words. A new State has to be added to
// this list, or its journals are refused as unknown.
std::optional<State> stateFromRaw(std::string_view raw) {
    for (State state : {State::pending, State::partial, State::quarantined, State::restoring, State::restored}) {
        if (toRaw(state) == raw) return state;
    }
    return std::nullopt;
}

std::string title(State state) {
    switch (state) {
        case State::pending:
            return tr("No files moved yet");
        case State::partial:
            return tr("Some files need recovery");
        case State::quarantined:
            return tr("Stored in quarantine");
        case State::restoring:
            return tr("Restore needs review");
        case State::restored:
            return tr("Restored");
    }
    return {};
}

// Builds the error without throwing it, so callers write `throw changed(...)`. The subject is the
// path or id that failed its check.
AppActions::ActionError changed(const std::string& subject) {
    return AppActions::ActionError::installFailed(
        tr("Quarantine could not verify this file, journal or empty restore destination. No further files were "
           "moved: ") +
        subject);
}

std::string sameVolumeSessionMessage() {
    return tr(
        "Quarantine requires private storage on the same volume as every selected file. No services were stopped "
        "and no files were copied or deleted.");
}

std::string sameVolumeMoveMessage() {
    return tr(
        "Quarantine and restore require the source and destination on the same volume. No files were copied or "
        "deleted.");
}

Runtime Runtime::live() {
    // crashPoint is not assigned here, so crash() checks it, finds no hook and does nothing in
    // live use.
    Runtime runtime;
    runtime.fsync = [](int fd) { return ::fsync(fd); };
    runtime.renameExclusive = [](const std::string& from, const std::string& to) { return renameNoReplace(from, to); };
    // Adding or removing a name in a folder takes both write and search permission on it.
    runtime.userMayWrite = [](const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; };
    runtime.trustedHelper = PrivilegedAtomicMover::trustedHelper;
    runtime.atomicRuntime = PrivilegedAtomicMover::Runtime::live;
    return runtime;
}

// Joins text only and checks nothing on disk; secureRoot does the checking.
std::string rootPath(const std::string& home) {
    std::string path = home;
    for (const char* name : kChain) path += std::string("/") + name;
    return path;
}

std::string secureRoot(const std::string& home, bool create, const Runtime& runtime) {
    // Links within the home path are resolved here. From this point each folder of the chain is
    // examined with lstat, so a link in place of one of them is refused.
    std::string path = SafetyGuard::resolveFully(home);
    const uid_t user = ::getuid();
    for (const char* name : kChain) {
        const std::string parent = path;
        path += std::string("/") + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Only a folder that is truly missing is created, and only when asked; any other lstat
            // error is a refusal.
            if (!create || errno != ENOENT) throw changed(path);
            // The second lstat fills in the status of the new folder, which then goes through the
            // same check as one that was there before.
            if (::mkdir(path.c_str(), 0700) != 0 || ::lstat(path.c_str(), &status) != 0) throw changed(path);
            // The new folder only survives a power cut once its parent's entry is on disk.
            if (!syncFolder(parent, runtime)) throw changed(parent);
        }
        // Anyone able to write to a folder could swap what lies in it, so group and other write
        // bits are refused: 0755 passes, 0775 does not, since 0775 & 022 is 020.
        if (!S_ISDIR(status.st_mode) || status.st_uid != user || (status.st_mode & 022) != 0) throw changed(path);
    }
    // After the loop, path is the store itself. Only that folder is narrowed to 0700; the folders
    // above it keep their modes.
    if (::chmod(path.c_str(), 0700) != 0) throw changed(path);
    return path;
}

std::string secureRecordDirectory(const std::string& id, const std::string& home) {
    // The id becomes a path component below, so it is checked before any path is built from it.
    if (!platform::Uuid::isValid(id)) throw changed(id);
    const std::string root = secureRoot(home, false);
    std::string folder = root + "/" + id;
    // Stricter than the check of the store's parents: the permission bits must be exactly 0700, so
    // even 0750 is refused.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 0777) != 0700) {
        throw changed(folder);
    }
    return folder;
}

// Names a node as device, inode and octal mode, for example "2049:131:100644" for a regular file
// with mode 0644. The text stays the same when the node is renamed within its file system, which
// lets reconciled recognize a payload in either place; a chmod changes it.
std::string identity(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), path);
    return fmt::format("{}:{}:{:o}", static_cast<std::int32_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint16_t>(status.st_mode));
}

// Takes the exclusive lock of a record folder. It lasts as long as the returned descriptor stays
// open, so the caller must keep that for the whole operation. When the lock is held elsewhere,
// this fails at once instead of waiting.
Descriptor lockDirectory(const std::string& directory) {
    const std::string path = directory + "/" + kLockName;
    // Without O_EXCL, a lock file left by an earlier run is reused; the flock and not the file's
    // existence marks the folder as busy.
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) throw changed(directory);
    struct stat status {};
    // The descriptor itself is examined, not the path, so the checks and the lock apply to the
    // same file. A second hard link is refused, because the file could then also be reached from
    // elsewhere.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        status.st_nlink != 1 || (status.st_mode & 077) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        throw changed(directory);
    }
    return fd;
}

void requireAbsent(const std::string& path) {
    struct stat status {};
    // Only ENOENT proves absence. A dangling link counts as present, and so does a path that
    // cannot be examined.
    if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) throw changed(path);
}

namespace {

// The tree digest's walk. Every entry below the root is reached through its folder's descriptor
// (fstatat, openat and readlinkat with no link followed), never by its path again, and a file or
// folder is read only when the descriptor opened is the entry whose status was taken.
//
// Asked for the revision as well, the same walk feeds each entry's revision line (model/
// FileRevision.h) from the status it took, and checks each folder's listing as the revision's
// measurement does. The two orders agree while every name is plain ASCII (both ascending by
// bytes); a tree with any other name has its revision measured by a walk of its own afterwards.
class TreeDigest {
public:
    // root_ refers to the caller's string, so an object must not outlive it; treeDigest and
    // treeState use a temporary within one expression.
    TreeDigest(const std::string& root, bool withRevision) : root_(root), withRevision_(withRevision), stack_(-1) {
        if (withRevision_) {
            rootPrefix_ = platform::PathText::appendingComponent(root_, "");
            // Makes the prefix end in a slash, so header can append a relative path without its
            // leading one.
            if (rootPrefix_.empty() || rootPrefix_.back() != '/') rootPrefix_.push_back('/');
        }
    }

    TreeState run() {
        struct stat status {};
        // The root counts towards the entry limit like any other entry.
        enter();
        if (::lstat(root_.c_str(), &status) != 0) throw changed(root_);
        // Entries on another device are refused later in the walk: a rename moves a tree only
        // within one file system, so a mount inside it could not come along.
        device_ = status.st_dev;
        header("", status);
        if (S_ISDIR(status.st_mode)) {
            descend(Descriptor(::open(root_.c_str(), kFolderFlags)), status, "", std::string());
            walk();
        } else if (S_ISREG(status.st_mode)) {
            content(Descriptor(::open(root_.c_str(), kFileFlags)), status, root_);
        } else if (S_ISLNK(status.st_mode)) {
            hash_.update(readLink(root_));
        } else {
            // Pipes, sockets and devices have no content that could be verified, so a tree holding
            // one is refused.
            throw changed(root_);
        }
        TreeState state{hash_.hex(), {}};
        if (withRevision_) {
            // When a name outside ASCII turned up, what revision_ has gathered is incomplete and
            // is dropped in favour of a separate measurement.
            state.revision = revisionOrderHolds_ ? revision_.hex() : measured(root_);
        }
        return state;
    }

private:
    static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Non-blocking: a file swapped for a pipe between its status and its opening must not hang.
    static constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    static constexpr std::size_t kReadSize = 1048576;

    struct Child {
        std::string name;
        unsigned char type = DT_UNKNOWN;  // as the listing gives it; only a hint
    };
    // One level of the walk. folders_ and stack_ grow and shrink together: the last Folder here is
    // the one whose descriptor is on top of stack_.
    struct Folder {
        std::string relative;  // the folder's path below the root ("" for the root)
        std::vector<Child> children;
        std::size_t next = 0;
    };

    // Before each entry: the task may have been cancelled, and a tree over the limit is refused
    // naming its root.
    void enter() {
        concurrency::checkCancellation();
        // The post-increment lets exactly kEntryLimit entries through; the next one is refused.
        if (count_++ >= kEntryLimit) throw changed(root_);
    }

    // Adds an entry to the digest and, if asked, to the revision. The digest line holds only the
    // relative path, mode and owners, so it survives a move into the store. The revision line
    // holds the full path, node numbers and times, so a moved tree needs its revision taken again
    // at its new place.
    void header(std::string_view relative, const struct stat& status) {
        std::string text(relative);
        text += fmt::format("{}{}:{}:{}\n", '\0', static_cast<unsigned>(status.st_mode),
                            static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid));
        hash_.update(text);
        // Once the order is known not to hold, further lines are skipped, since the revision will
        // be measured separately.
        if (withRevision_ && revisionOrderHolds_) {
            // substr(1) drops the leading slash: root "/q/x" and relative "/a/b" give "/q/x/" +
            // "a/b".
            std::string line = relative.empty() ? root_ : rootPrefix_ + std::string(relative.substr(1));
            line += fmt::format(
                "{}{}:{}:{}:{}:{}:{}:{}:{}\n", '\0',
                static_cast<std::int32_t>(static_cast<std::uint32_t>(status.st_dev)),
                static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint16_t>(status.st_mode),
                static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::int64_t>(status.st_ctim.tv_sec),
                static_cast<std::int64_t>(status.st_ctim.tv_nsec));
            revision_.update(line);
        }
    }

    // Compares device, inode and file type. A change of permissions between the two readings does
    // not count as another node.
    static bool sameNode(int fd, const struct stat& status) {
        struct stat opened {};
        return ::fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino &&
               (opened.st_mode & S_IFMT) == (status.st_mode & S_IFMT);
    }

    void walk() {
        while (!folders_.empty()) {
            // This reference goes stale when descend pushes a new Folder, so the child and its
            // paths are copied out first and folder is not used after that.
            Folder& folder = folders_.back();
            if (folder.next == folder.children.size()) {
                folders_.pop_back();
                // After the root folder is popped there is no parent to return to, so the result
                // matters only while folders remain.
                if (stack_.pop().climb == FolderStack::Stack::Climb::lost && !folders_.empty()) throw changed(root_);
                continue;
            }
            const Child child = std::move(folder.children[folder.next++]);
            const std::string relative = folder.relative + "/" + child.name;
            const std::string path = root_ + relative;
            enter();
            const int parent = stack_.top();
            // Without a descriptor for the parent, the child could only be reached by path, which
            // this walk avoids.
            if (parent < 0) throw changed(path);
            // A file the listing calls regular is opened at once and examined through its
            // descriptor; anything else, or a file that is no longer regular when opened, has its
            // status read first and is opened only as what that status said.
            if (child.type == DT_REG) {
                Descriptor fd(::openat(parent, child.name.c_str(), kFileFlags));
                struct stat status {};
                // If the opening or the type check fails, nothing has been hashed for this child
                // yet, so the general route below can start afresh and adds its header once.
                if (fd && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
                    if (status.st_dev != device_) throw changed(path);
                    header(relative, status);
                    read(fd.get(), status, path);
                    continue;
                }
            }
            struct stat status {};
            // Reads the status of a link itself; its target is never visited, only its text is
            // hashed.
            if (::fstatat(parent, child.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) throw changed(path);
            if (status.st_dev != device_) throw changed(path);
            header(relative, status);
            if (S_ISDIR(status.st_mode)) {
                descend(Descriptor(::openat(parent, child.name.c_str(), kFolderFlags)), status, relative, child.name);
            } else if (S_ISREG(status.st_mode)) {
                content(Descriptor(::openat(parent, child.name.c_str(), kFileFlags)), status, path);
            } else if (S_ISLNK(status.st_mode)) {
                hash_.update(linkTarget(parent, child.name, path));
            } else {
                throw changed(path);
            }
        }
    }

    // Lists the folder, opened as `fd`, in ascending byte order and makes it the deepest.
    void descend(Descriptor fd, const struct stat& status, const std::string& relative, std::string name) {
        const std::string path = root_ + relative;
        if (!fd) throw std::system_error(errno, std::generic_category(), path);
        if (!sameNode(fd.get(), status)) throw changed(path);
        Folder folder{relative, {}, 0};
        // One buffer serves listings and file contents alike. That works because each listing is
        // copied into children before any file is read.
        if (!buffer_) buffer_.reset(new char[kReadSize]);
        for (;;) {
            const ssize_t count = ::getdents64(fd.get(), buffer_.get(), kReadSize);
            if (count == 0) break;
            if (count < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), path);
            }
            for (ssize_t offset = 0; offset < count;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + offset);
                // Records vary in length, so the offset moves by the record's own size, and it
                // does so before the filter so that a skipped name cannot stall the loop.
                offset += entry->d_reclen;
                const std::string_view childName = entry->d_name;
                if (childName.empty() || childName == "." || childName == "..") continue;
                if (std::any_of(childName.begin(), childName.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
                    // Stays false for the rest of the tree; one such name is enough to have the
                    // revision measured separately.
                    revisionOrderHolds_ = false;
                }
                folder.children.push_back(Child{std::string(childName), entry->d_type});
            }
        }
        // The listing belongs to the folder whose status was recorded, unchanged while it was read.
        struct stat again {};
        // Adding or removing an entry changes the folder's modification time, so equal times
        // before and after mean the listing matches the recorded status. A plain digest skips this
        // check.
        if (withRevision_ &&
            (::fstat(fd.get(), &again) != 0 || again.st_dev != status.st_dev || again.st_ino != status.st_ino ||
             again.st_mtim.tv_sec != status.st_mtim.tv_sec || again.st_mtim.tv_nsec != status.st_mtim.tv_nsec)) {
            throw changed(path);
        }
        // The file system lists names in no fixed order. Sorting gives the same digest for the
        // same tree, and std::string compares its characters as unsigned bytes.
        std::sort(folder.children.begin(), folder.children.end(),
                  [](const Child& a, const Child& b) { return a.name < b.name; });
        folders_.push_back(std::move(folder));
        stack_.push(std::move(fd),
                    FolderStack::NodeStatus{.mode = status.st_mode, .device = status.st_dev, .inode = status.st_ino},
                    std::move(name));
    }

    void content(Descriptor fd, const struct stat& status, const std::string& path) {
        // The file is opened after its status was taken, so the open descriptor is matched with
        // that status before any byte is hashed.
        if (!fd || !sameNode(fd.get(), status)) throw changed(path);
        read(fd.get(), status, path);
    }

    // Hashes the file's bytes up to its end. A read short of the buffer that ends at the size the
    // opened file had is its end, as a further read would say; otherwise reading goes on to it.
    void read(int fd, const struct stat& status, const std::string& path) {
        if (!buffer_) buffer_.reset(new char[kReadSize]);
        off_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer_.get(), kReadSize);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), path);
            }
            if (n == 0) break;
            concurrency::checkCancellation();
            hash_.update(std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
            total += n;
            if (static_cast<std::size_t>(n) < kReadSize && total == status.st_size) break;
        }
    }

    // Does the work of readLink relative to the parent's descriptor, growing the buffer until the
    // target fits with room to spare.
    static std::string linkTarget(int parent, const std::string& name, const std::string& path) {
        std::string target(4096, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(parent, name.c_str(), target.data(), target.size());
            if (n < 0) throw std::system_error(errno, std::generic_category(), path);
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    const std::string& root_;
    bool withRevision_;
    std::string rootPrefix_;
    bool revisionOrderHolds_ = true;
    Sha256 hash_;
    Sha256 revision_;
    std::int64_t count_ = 0;
    dev_t device_ = 0;
    std::vector<Folder> folders_;
    FolderStack::Stack stack_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

// Takes the digest alone, without revision lines or the second look at each folder's times.
std::string treeDigest(const std::string& root) { return TreeDigest(root, false).run().digest; }

// Takes digest and revision in a single walk, so both describe the same reading of the tree unless
// the revision needs its own.
TreeState treeState(const std::string& root) { return TreeDigest(root, true).run(); }

std::string encodeRecord(const Record& record) {
    json payloads = json::array();
    for (const auto& p : record.payloads) {
        json object = {{"originalPath", p.originalPath},
                       {"originalParent", p.originalParent},
                       {"originalParentIdentity", p.originalParentIdentity},
                       {"sourceIdentity", p.sourceIdentity},
                       {"sourceRevision", p.sourceRevision},
                       {"name", p.name},
                       {"digest", p.digest},
                       {"restored", p.restored}};
        // Written only for a payload that has been moved. decodeRecord reads the missing key back
        // as "not moved", which stateAgrees and reconciled rely on.
        if (p.movedRevision) object["movedRevision"] = *p.movedRevision;
        payloads.push_back(std::move(object));
    }
    const json object = {{"id", record.id},
                         {"name", record.name},
                         {"date", secondsSinceReferenceDate(record.date)},
                         {"evidence", evidenceJSON(record.evidence)},
                         {"state", toRaw(record.state)},
                         {"payloads", payloads}};
    return platform::JsonWriter::write(object, kJournalJSON);
}

// The record travels as base64 inside the envelope, so the digest covers its exact bytes and does
// not depend on how JSON happens to be formatted or ordered.
std::string encodeEnvelope(const Envelope& envelope) {
    const json object = {
        {"version", envelope.version}, {"digest", envelope.digest}, {"record", base64Encode(envelope.record)}};
    return platform::JsonWriter::write(object, kJournalJSON);
}

// Turns JSON into a record and throws on missing keys, wrong types or an unknown state. It does
// not judge whether the fields fit together; read does that afterwards.
Record decodeRecord(std::string_view bytes) {
    const json object = json::parse(bytes);
    Record record;
    record.id = object.at("id").get<std::string>();
    record.name = object.at("name").get<std::string>();
    const json& date = object.at("date");
    if (!date.is_number()) throw json::type_error::create(302, "date must be a number", &date);
    record.date = dateFromReferenceSeconds(date.get<double>());
    record.evidence = evidenceFrom(object.at("evidence"));
    const auto state = stateFromRaw(object.at("state").get<std::string>());
    if (!state) throw json::other_error::create(501, "unknown state", &object);
    record.state = *state;
    for (const auto& item : object.at("payloads")) {
        Payload p;
        p.originalPath = item.at("originalPath").get<std::string>();
        p.originalParent = item.at("originalParent").get<std::string>();
        p.originalParentIdentity = item.at("originalParentIdentity").get<std::string>();
        p.sourceIdentity = item.at("sourceIdentity").get<std::string>();
        p.sourceRevision = item.at("sourceRevision").get<std::string>();
        p.name = item.at("name").get<std::string>();
        p.digest = item.at("digest").get<std::string>();
        if (const auto moved = item.find("movedRevision"); moved != item.end() && !moved->is_null()) {
            p.movedRevision = moved->get<std::string>();
        }
        p.restored = item.at("restored").get<bool>();
        record.payloads.push_back(std::move(p));
    }
    return record;
}

// Only unpacks. Comparing the version and the digest is left to read.
Envelope decodeEnvelope(std::string_view bytes) {
    const json object = json::parse(bytes);
    Envelope envelope;
    envelope.version = object.at("version").get<std::int64_t>();
    envelope.digest = object.at("digest").get<std::string>();
    const auto decoded = base64Decode(object.at("record").get<std::string>());
    if (!decoded) throw json::other_error::create(502, "record is not base64", &object);
    envelope.record = *decoded;
    return envelope;
}

// Replaces the journal of a record folder through a temporary file: write, flush, rename, flush
// the folder. The order matters, as a crash at any step should leave either the previous journal
// or the complete new one under kJournalName.
void write(const Record& record, const std::string& directory, const Runtime& runtime) {
    const std::string bytes = encodeRecord(record);
    const std::string envelope = encodeEnvelope({1, sha256Hex(bytes), bytes});
    // read applies the same limit, so a larger journal could never be loaded again; it is refused
    // before anything is written.
    if (envelope.size() > kJournalLimit) throw changed(directory);

    Descriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) throw changed(directory);
    // The leading dot and ".tmp" ending match what isBeingCreated accepts, so a temporary file in
    // a fresh folder does not make that folder look damaged.
    const std::string temporary = "." + platform::Uuid::make() + ".tmp";
    Descriptor file(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw changed(directory);
    // Closes and removes the temporary file, then returns the error for the caller to throw. Used
    // only up to the rename.
    auto fail = [&]() -> AppActions::ActionError {
        file.reset();
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return changed(directory);
    };
    if (!writeAll(file.get(), envelope)) throw fail();
    crash(runtime, "write.written");
    // The content must be on disk before the rename, or the journal's name could point to an
    // incomplete file after a power cut.
    if (runtime.fsync(file.get()) != 0) throw fail();
    crash(runtime, "write.synced");
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), kJournalName) != 0) throw fail();
    crash(runtime, "write.renamed");
    // The rename is only durable once the folder is flushed; a journal that may fall back to its
    // previous version after a power cut must not be reported as written.
    const bool folderSynced = runtime.fsync(folder.get()) == 0;
    // After the rename the temporary name is normally gone, so the unlink finds nothing and its
    // result is ignored.
    file.reset();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    // The new journal is already in place when this is thrown, so a caller must not take the error
    // to mean that the old one still stands.
    if (!folderSynced) throw changed(directory);
    crash(runtime, "write.folderSynced");
}

// Loads a journal and believes it only after every check: the file itself, the envelope's digest,
// the id, the payload names and the state. It does not look at the stored files; reconciled does
// that next.
Record read(const std::string& directory) {
    const std::string path = directory + "/" + kJournalName;
    // Opened without blocking or following a link, and kept only as a regular file: a pipe put
    // in the journal's place must not hold the listing up.
    const Descriptor fd = platform::BoundedFile::openRegular(path, platform::BoundedFile::FinalLink::refuse);
    if (!fd) throw changed(path);
    struct stat status {};
    // The file must be the user's own, private, reached by one name and neither empty nor over the
    // limit before a byte is read.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        status.st_nlink != 1 || (status.st_mode & 077) != 0 || status.st_size < 1 ||
        static_cast<std::uint64_t>(status.st_size) > kJournalLimit) {
        throw changed(path);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, because the file may have grown since its size was taken.
        if (bytes.size() > kJournalLimit) throw changed(path);
    }
    const Envelope envelope = decodeEnvelope(bytes);
    if (envelope.version != 1) throw changed(path);
    // Compared before the record is parsed, so decodeRecord sees only bytes that match their
    // digest.
    if (sha256Hex(envelope.record) != envelope.digest) throw changed(path);
    Record record = decodeRecord(envelope.record);
    // Ties the journal to its folder: one copied from another record carries the wrong id and is
    // refused.
    if (record.id != platform::PathText::lastComponent(directory)) throw changed(path);
    if (record.payloads.empty()) throw changed(path);
    std::set<std::string> names;
    std::set<std::string> originals;
    for (const auto& p : record.payloads) {
        // Two payloads sharing a stored name or an original path would overwrite or block one
        // another when moved.
        if (!names.insert(p.name).second || !originals.insert(p.originalPath).second) throw changed(path);
    }
    for (const auto& p : record.payloads) {
        constexpr std::string_view suffix = ".payload";
        // A stored name is a UUID of 36 characters plus ".payload", 44 in all. It is later joined
        // to the record folder, so this form also rules out a slash that would lead out of it.
        if (p.name.size() < suffix.size() ||
            p.name.compare(p.name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !isUuidText(std::string_view(p.name).substr(0, p.name.size() - suffix.size())) ||
            !p.originalPath.starts_with("/") || !p.originalParent.starts_with("/") ||
            platform::PathText::lastComponent(p.originalPath).empty() || p.originalPath.back() == '/') {
            throw changed(path);
        }
    }
    if (!stateAgrees(record)) throw changed(path);
    return record;
}

// Compares each payload with the disk and catches up on moves that finished just before their
// journal entry could be written. It works on its own copy of the record and writes nothing; a
// caller that wants the result kept must save it.
Record reconciled(Record record, const std::string& directory) {
    for (auto& p : record.payloads) {
        const std::string entry = directory + "/" + p.name;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) {
            // Nothing is expected in the store for a payload that was never moved or has already
            // gone back.
            if (!p.movedRevision || p.restored) continue;
            // A quarantined record claims to hold every file, so a missing one is an error. Only
            // interrupted work can explain the gap.
            if (record.state != State::partial && record.state != State::restoring) throw changed(entry);
            struct stat original {};
            if (::lstat(p.originalPath.c_str(), &original) == 0) {
                // The file may have been moved back before the journal said so. It counts as
                // restored only if it is the same node with the same content, not merely something
                // at the same path.
                if (identity(p.originalPath) != p.sourceIdentity || treeDigest(p.originalPath) != p.digest) {
                    throw changed(entry);
                }
                p.restored = true;
            } else if (errno == ENOENT) {
                // The file is in neither place. The payload stays marked as moved and not
                // restored, and the record as needing recovery.
                record.state = State::partial;
            } else {
                throw changed(p.originalPath);
            }
            continue;
        }
        // A payload recorded as restored must not still lie in the store, and one that does lie
        // there must be the node that was taken from the original path.
        if (p.restored || identity(entry) != p.sourceIdentity) throw changed(entry);
        const TreeState state = treeState(entry);
        if (state.digest != p.digest) throw changed(entry);
        if (p.movedRevision) {
            // The digest leaves out times and node numbers; the revision includes them, so this
            // also notices a file rewritten with equal content.
            if (state.revision != *p.movedRevision) throw changed(entry);
            continue;
        }
        struct stat original {};
        // The file is stored but was never recorded as moved: the move finished and the journal
        // did not. This is accepted only when the original path is empty, since with a file in
        // both places it is unclear which one is meant.
        if (::lstat(p.originalPath.c_str(), &original) == 0 || errno != ENOENT) throw changed(entry);
        p.movedRevision = state.revision;
        record.state = State::partial;
    }
    const auto& payloads = record.payloads;
    // A restore whose last step went unrecorded ends up as restored here. The any_of is needed
    // because all_of alone also holds when nothing was ever moved, and such a record was not
    // restored.
    if ((record.state == State::partial || record.state == State::restoring) &&
        std::any_of(payloads.begin(), payloads.end(), [](const Payload& p) { return p.movedRevision.has_value(); }) &&
        std::all_of(payloads.begin(), payloads.end(),
                    [](const Payload& p) { return !p.movedRevision || p.restored; })) {
        record.state = State::restored;
    }
    return record;
}

// Tells a record folder that is just being set up from a damaged one. It must have no journal yet,
// have changed within the last 120 seconds and hold nothing but the lock and temporary files.
bool isBeingCreated(const std::string& directory) {
    struct stat status {};
    const std::string journal = directory + "/" + kJournalName;
    // A journal that exists, or whose absence cannot be confirmed, means the folder goes on to the
    // normal checks.
    if (::lstat(journal.c_str(), &status) == 0 || errno != ENOENT) return false;
    if (::lstat(directory.c_str(), &status) != 0) return false;
    // From 120 seconds on, setting up is taken to have been abandoned; items then tries to read
    // the folder, fails for lack of a journal and lists it as an issue.
    if (std::time(nullptr) - status.st_mtim.tv_sec >= 120) return false;
    std::vector<std::string> names;
    try {
        names = listNames(directory);
    } catch (const std::exception& error) {
        logging::debug(logging::protection, "{} could not be listed: {}", directory, error.what());
        return false;
    }
    // An empty folder passes, as all_of holds for no names. The length of at least 5 keeps out the
    // bare name ".tmp".
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return name == kLockName || (name.size() >= 5 && name.front() == '.' && name.ends_with(".tmp"));
    });
}

CleanItem issueItem(const std::string& path, const std::string& reason) {
    CleanItem item;
    // The prefix differs from that of real records, so the two kinds of item cannot share an id.
    item.id = "quarantineIssue:" + path;
    item.name = tr("Unreadable quarantine entry");
    item.detail = reason;
    item.icon = ItemIcons::Symbol{"exclamationmark.triangle"};
    // Nothing to run: the entry is left as it is for the user to look at.
    item.action = ItemActions::Custom{"quarantineIssue"};
    item.tags = {"quarantine", "quarantineIssue"};
    item.selectionReason =
        tr("This entry of the quarantine store could not be read as a record and was left as it is: ") + path;
    return item;
}

std::vector<CleanItem> items(const std::string& home) {
    std::vector<CleanItem> result;
    struct stat status {};
    // A store that was never made is the normal case and gives an empty list; the checks of
    // secureRoot apply only once something is there.
    if (::lstat(rootPath(home).c_str(), &status) != 0) return result;
    const std::string root = secureRoot(home, false);
    std::vector<std::string> children = FileWalker::checkedChildren(root);
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        // One entry that is not a sound record (a stray file, a damaged journal, the folder of a
        // session that crashed while making it) is listed as an issue; the others still are.
        Record record;
        try {
            const std::string id = platform::PathText::lastComponent(child);
            // A stray name is refused before it is used to look up a record folder.
            if (!isUuidText(id)) throw changed(child);
            const std::string folder = secureRecordDirectory(id, home);
            if (isBeingCreated(folder)) continue;
            // The result is for display only: read checks the journal, reconciled adjusts it to
            // the disk, and nothing is written back.
            record = reconciled(read(folder), folder);
        } catch (const concurrency::CancellationError&) {
            // Cancellation ends the whole listing instead of being noted as an issue of this one
            // entry.
            throw;
        } catch (const std::exception& error) {
            result.push_back(issueItem(child, error.what()));
            continue;
        }
        if (record.state == State::restored) continue;
        // Counts the payloads still in the store: with three moved and one put back, the item
        // shows 2.
        const auto stored = std::count_if(record.payloads.begin(), record.payloads.end(),
                                          [](const Payload& p) { return p.movedRevision && !p.restored; });
        // A record that holds no file (a removal stopped before anything was moved) has nothing
        // to restore: it is neither offered nor counted.
        if (stored == 0) continue;
        CleanItem item;
        item.id = "quarantine:" + record.id;
        item.name = record.name;
        item.detail = countedText(stored, "1 stored file", "%lld stored files") + tr(" · ") + title(record.state) +
                      tr(" · ") + abbreviatedDateTime(record.date);
        item.size = 0;
        item.date = record.date;
        item.icon = ItemIcons::Symbol{"lock.shield"};
        // The record id follows the bar, so the action can find its record again; whatever handles
        // it depends on this form.
        item.action = ItemActions::Custom{"restoreQuarantine|" + record.id};
        item.selectedByDefault = false;
        item.requiresAdmin = false;
        // Uses the stored word for the state and not its translated title, so the tag is the same
        // in every language.
        item.tags = {"quarantine", "quarantineState:" + toRaw(record.state)};
        item.selectionReason =
            tr("Restore puts verified files back only when their original paths are empty. Apps, background services "
               "and autostart entries are not started or enabled. Private storage is accessible to processes running "
               "as your user.");
        result.push_back(std::move(item));
    }
    return result;
}

void validateEvidence(const ThreatFindingEvidence& evidence, const std::string& path) {
    // The measurement is passed as a function, so the tree is walked only after the evidence is
    // known to hold exactly one proof for the path.
    validateEvidence(evidence, path, [&] { return AppLeftovers::measuredRevision(path, kEntryLimit).revision; });
}

void validateEvidence(const ThreatFindingEvidence& evidence, const std::string& path,
                      const std::function<std::string()>& measure) {
    const std::string message = tr("The threat evidence changed. Scan again before taking action.");
    const auto proofs = std::count_if(evidence.files.begin(), evidence.files.end(),
                                      [&](const ThreatFindingEvidence::FileProof& p) { return p.path == path; });
    // No proof means the path was not part of the scan; two would leave open which revision
    // counts. Both are refused.
    if (proofs != 1) throw AppActions::ActionError::installFailed(message);
    const auto proof = std::find_if(evidence.files.begin(), evidence.files.end(),
                                    [&](const ThreatFindingEvidence::FileProof& p) { return p.path == path; });
    // Any difference from the revision taken at scan time stops the action, even if the content
    // were the same.
    if (measure() != proof->revision) throw AppActions::ActionError::installFailed(message);
}

// Requires the evidence and the chosen paths to name the same files, then measures each one again.
// Order does not matter, and a path missing on either side is refused: evidence for A alone does
// not cover A and B.
void validateEvidence(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths) {
    const std::string message = tr("The threat evidence changed. Scan again before taking action.");
    std::set<std::string> proven;
    for (const auto& proof : evidence.files) proven.insert(proof.path);
    // Empty evidence is refused separately, because with no paths either the two empty sets would
    // be equal and the check would pass.
    if (evidence.files.empty() || proven != std::set<std::string>(paths.begin(), paths.end())) {
        throw AppActions::ActionError::installFailed(message);
    }
    // A path proven twice in the evidence slips through the set comparison above, but is refused
    // here by the count of proofs.
    for (const auto& proof : evidence.files) validateEvidence(evidence, proof.path);
}

}  // namespace sorvanto::ThreatQuarantine
