/*
 * Keeps root's recovery receipts and uses them to bring a payload back from a user's quarantine. A
 * receipt records the payload's identity, strict fingerprint and status-change time, and a restore
 * compares the payload with it in the quarantine, in the staging place and again at its
 * destination. RootRestore drives the restore: it opens and locks the store folder, reads and
 * checks the receipt, renames the payload into the store, repeats the checks there and then
 * renames it to its original place. The order matters for the reply, because a failure before the
 * first rename is rejected while later ones are partial and left for "--recover". The RunState
 * passed in carries the pinned parents, the permit and the store lock through these steps.
 */
#include "atomicmove/RootStore.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Failure.h"
#include "atomicmove/Fingerprint.h"
#include "atomicmove/OwnerProof.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/Permit.h"
#include "atomicmove/ProcessGuard.h"
#include "platform/JsonWriter.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

namespace sorvanto::AtomicMove {

namespace {

using Json = nlohmann::json;

constexpr const char* kReceiptName = "receipt.json";
constexpr const char* kStagedName = "payload";

// Splits an absolute path at its slashes. The first character is skipped unchecked, so the path
// must begin with "/": "/a/bc" gives "a" and "bc". A doubled or trailing slash yields an empty
// part.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The record and payload names of the quarantine endpoint (".../RECORD/PAYLOAD.payload").
std::pair<std::string, std::string> storeNames(const Request& request) {
    // The suffix is cut by length and not compared, which relies on the endpoint having the
    // payload layout: "P.payload" has 9 characters and becomes "P". A name of 8 characters or
    // fewer is left whole, so the result is not cut to nothing.
    const std::string& endpoint = request.quarantineEndpoint();
    std::string record = LeafName(ParentPath(endpoint));
    std::string payload = LeafName(endpoint);
    constexpr std::string_view suffix = ".payload";
    if (payload.size() > suffix.size()) payload.resize(payload.size() - suffix.size());
    return {record, payload};
}

// Accepts a JSON number with a whole value within low and high, whichever way the parser stored
// it: 3 and 3.0 pass, while 3.5, a string and a boolean do not. high must not be negative, because
// the unsigned branch converts it to an unsigned type.
bool integral(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    // Tested first because the library also calls an unsigned value an integer. Comparing with
    // high before the conversion keeps a value above the signed 64-bit range from turning
    // negative.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high)) return false;
        out = static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // Infinity and NaN are refused before the conversion to an integer, which has no defined
        // result for them.
        if (!std::isfinite(d) || std::floor(d) != d || d < static_cast<double>(low) || d > static_cast<double>(high))
            return false;
        out = static_cast<std::int64_t>(d);
    } else {
        return false;
    }
    // The signed branch has no range test of its own and the unsigned one has not looked at low,
    // so both bounds are settled here.
    return out >= low && out <= high;
}

// The reply while this run has moved nothing. Once the payload is staged or published, partial()
// is used instead, so that the caller knows recovery is needed.
Reply reject() { return FailureReply(ExitStatus::rejected); }

// Declared early because WriteReceipt needs the quiet form: with record false, an unreadable
// receipt gives nothing and records no failure.
std::optional<Json> readReceipt(int folder, bool record);
Reply partial() { return FailureReply(ExitStatus::partial); }

bool syncFolder(int fd) { return ::fsync(fd) == 0; }

}  // namespace

// For user id 1000 and an endpoint ending in "R/P.payload" this is the store path followed by
// "/1000/R/P". It must name the same folder that RootReceiptDirectory walks to, since RootRestore
// hands this path to OwnerProof for the staged payload.
std::string RootReceiptPath(const Request& request) {
    auto [record, payload] = storeNames(request);
    return BuildConfig::RootStorePath() + "/" + std::to_string(request.uid) + "/" + record + "/" + payload;
}

// Walks down from "/" one folder at a time, opening each name relative to the descriptor just
// checked, so that a check holds for the very folder the next step uses. The lock lives as long as
// the returned descriptor, and the caller must keep it open while it works in the store.
Descriptor RootReceiptDirectory(const Request& request, bool create) {
    auto [record, payload] = storeNames(request);
    std::vector<std::string> system = components(BuildConfig::RootStorePath());
    std::vector<std::string> path = system;
    system.pop_back();  // the store folder itself and everything below it are the tool's own
    path.push_back(std::to_string(request.uid));
    path.push_back(record);
    path.push_back(payload);

    Descriptor current(::open("/", kDirectoryFlags));
    if (!current) {
        Err("rootStore");
        return {};
    }
    Attributes attributes;
    // The mask 022 covers write permission for group and others: mode 0755 passes and 0775 does
    // not. Whoever could write here could replace the folders below.
    if (!StatDescriptor(current.get(), attributes) || attributes.owner != 0 || (attributes.mode & 022) != 0 ||
        !PrivateACL(current.get())) {
        Fail("rootStore", "The root recovery storage parent is unsafe.");
        return {};
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        // With a store path of "/a/b/c", system holds "a" and "b" after the pop, so index 2 ("c")
        // and the user id, record and payload folders after it count as the tool's own.
        const bool ours = i >= system.size();
        const char* name = path[i].c_str();
        // A folder that exists already is accepted at this point, since the owner, mode and ACL
        // checks below apply to it just as to a new one.
        if (create && ours && ::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) {
            Err("rootStore");
            return {};
        }
        Descriptor next(::openat(current.get(), name, kDirectoryFlags));
        if (!next) {
            Err("rootStore");
            return {};
        }
        if (create) BuildConfig::TestPoint("storeSync", current.get());
        // Flushes the parent, which holds the new entry, before going deeper. This is done for an
        // existing folder too, as an earlier run may have stopped between creating and flushing
        // it.
        if (create && ::fsync(current.get()) != 0) {
            Err("rootStoreSync");
            return {};
        }
        current = std::move(next);
        // The tool's own folders must have mode 0700 exactly, with no set-id or sticky bit. System
        // folders above them may be readable by others, but not writable by group or others.
        bool safe = StatDescriptor(current.get(), attributes) && attributes.owner == 0 &&
                    (ours ? (attributes.mode & 07777) == 0700 : (attributes.mode & 022) == 0) &&
                    PrivateACL(current.get());
        if (!safe) {
            Fail("rootStore", "Root recovery directories must be root-owned mode 0700 without ACL grants.");
            return {};
        }
    }
    // Taken without waiting: a second run on the same payload fails at once instead of acting
    // later on a state it read before.
    if (::flock(current.get(), LOCK_EX | LOCK_NB) != 0) {
        Err("rootRecoveryBusy");
        return {};
    }
    return current;
}

// Meant for a quarantine request, where the source is the original place and the destination is
// the quarantine. The eleven keys here are the full set validReceipt insists on, so a key added or
// dropped here must be changed there as well. The seconds are stored as text and the nanoseconds
// as a number, and VerifyReceiptPayload reads them back in those forms.
Json Receipt(const Request& request, const std::string& fingerprint, const Attributes& payload,
             const Attributes& sourceParent, const Attributes& destinationParent) {
    return Json{
        {"version", 1},
        {"uid", static_cast<std::uint64_t>(request.uid)},
        {"home", request.home},
        {"originalPath", request.source},
        {"quarantinePath", request.destination},
        {"originalParentIdentity", Identity(sourceParent)},
        {"quarantineParentIdentity", Identity(destinationParent)},
        {"sourceIdentity", Identity(payload)},
        {"fingerprint", fingerprint},
        {"rootCTimeSeconds", std::to_string(payload.changeSeconds)},
        {"rootCTimeNanoseconds", payload.changeNanoseconds},
    };
}

bool WriteReceipt(int folder, const Json& receipt) {
    Attributes existing;
    if (StatAt(folder, kReceiptName, existing)) {
        // A receipt that cannot be read is no licence to replace it either.
        std::optional<Json> current = readReceipt(folder, /*record=*/false);
        // Makes a repeated call with the same receipt succeed without writing. One differing
        // value, such as another status-change time, is a collision, and the old receipt stays.
        if (current && *current == receipt) return true;
        Fail("rootReceiptCollision", "A different root recovery receipt already exists.");
        return false;
    }
    // Uses the errno left by the failed lookup, so no call may come between the two. Only a
    // receipt that is known to be absent lets the write go on.
    if (errno != ENOENT) {
        Err("rootReceipt");
        return false;
    }

    std::string bytes;
    try {
        bytes = platform::JsonWriter::write(receipt, {.prettyPrinted = false, .escapeSlashes = true});
    } catch (const std::exception&) {
        bytes.clear();
    }
    // An encoder failure arrives here as an empty text. The upper limit is the one readReceipt
    // enforces, so a receipt too long to be read back is not published.
    if (bytes.empty() || bytes.size() > MaxReceiptBytes) {
        Fail("rootReceipt", "The root recovery receipt could not be encoded.");
        return false;
    }

    std::string temporary;
    try {
        temporary = ".receipt." + platform::Uuid::make() + ".tmp";
    } catch (const std::exception&) {
        Fail("rootReceipt", "The root recovery receipt could not be encoded.");
        return false;
    }
    // O_EXCL refuses a name that already exists instead of writing into it. Mode 0600 is the exact
    // mode readReceipt demands later.
    Descriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) {
        Err("rootReceipt");
        return false;
    }
    // Removing the temporary file may change errno, so the value from the original failure is put
    // back afterwards.
    auto discard = [&] {
        int saved = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = saved;
    };
    BuildConfig::TestPoint("receiptWrite", file.get());
    std::size_t written = 0;
    // One write may take only part of the data: if 300 of 900 bytes are written, the next call
    // starts at offset 300. An interrupted call is repeated, and a result of 0, which sets no
    // errno, is reported as EIO.
    while (written < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            Err("rootReceiptWrite");
            file.reset();
            discard();
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    BuildConfig::TestPoint("receiptSync", file.get());
    // The content must reach the disk before the final name exists, or a crash could leave a
    // "receipt.json" that is empty or cut short.
    if (::fsync(file.get()) != 0) {
        Err("rootReceiptSync");
        file.reset();
        discard();
        return false;
    }
    file.reset();
    BuildConfig::TestPoint("receiptPublish", folder);
    // RENAME_NOREPLACE keeps a receipt that appeared after the lookup above: the rename then fails
    // and only the temporary file is removed.
    if (::renameat2(folder, temporary.c_str(), folder, kReceiptName, RENAME_NOREPLACE) != 0) {
        Err("rootReceiptPublish");
        discard();
        return false;
    }
    // Makes the new name itself survive a crash. On failure "receipt.json" is already in place and
    // is not taken back.
    if (!syncFolder(folder)) {
        Err("rootReceiptSync");
        return false;
    }
    return true;
}

namespace {

// Reads through one descriptor and compares its attributes before and after, so that a file
// altered during the read is refused. With record set, a failure is recorded for the reply;
// otherwise the caller only sees that there is no receipt.
std::optional<Json> readReceipt(int folder, bool record) {
    Descriptor file(::openat(folder, kReceiptName, kObjectFlags));
    if (!file) {
        if (record) Err("rootReceipt");
        return std::nullopt;
    }
    auto invalid = [record]() -> std::optional<Json> {
        if (record) Fail("rootReceipt", "The root recovery receipt is missing or invalid.");
        return std::nullopt;
    };
    Attributes before;
    // The size is bounded to 1 through MaxReceiptBytes before the buffer is allocated from it. A
    // link count other than 1 would mean the same file can be reached under another name.
    if (!StatDescriptor(file.get(), before) || !before.isRegular() || before.owner != 0 ||
        (before.mode & 07777) != 0600 || before.linkCount != 1 || before.size < 1 ||
        static_cast<std::uint64_t>(before.size) > MaxReceiptBytes || !PrivateACL(file.get()))
        return invalid();
    std::string bytes(static_cast<std::size_t>(before.size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the expected size means the file shrank after its attributes were
        // read.
        if (n <= 0) return invalid();
        got += static_cast<std::size_t>(n);
    }
    Attributes after;
    if (!StatDescriptor(file.get(), after) || !FullMatch(after, before)) return invalid();
    std::optional<Json> receipt = ParseJson(bytes);
    if (!receipt || !receipt->is_object()) return invalid();
    return receipt;
}

}  // namespace

std::optional<Json> ReadReceipt(int folder) { return readReceipt(folder, /*record=*/true); }

// Compares the identity first and reads the content only if that matches. A receipt with a missing
// or malformed time leaves the fingerprint unset, and that fails in the same way as a different
// one.
bool VerifyReceiptPayload(int folder, const std::string& name, int fd, const Json& receipt,
                          const Attributes& attributes) {
    if (!receipt.contains("sourceIdentity") || receipt["sourceIdentity"] != Identity(attributes)) {
        Fail("rootReceiptPayload", "The captured payload does not match its root receipt.");
        return false;
    }
    std::optional<std::string> fingerprint;
    std::int64_t seconds = 0, nanoseconds = 0;
    const Json* secondsText = receipt.contains("rootCTimeSeconds") ? &receipt["rootCTimeSeconds"] : nullptr;
    bool timeValid = secondsText && secondsText->is_string() && receipt.contains("rootCTimeNanoseconds") &&
                     integral(receipt["rootCTimeNanoseconds"], 0, 999'999'999, nanoseconds);
    if (timeValid) {
        const std::string& text = secondsText->get_ref<const std::string&>();
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be a number: for "12x" the conversion succeeds but stops at "x", so
        // the time is refused.
        timeValid = error == std::errc() && end == text.data() + text.size();
    }
    if (timeValid) {
        // Renaming can change an object's status-change time, so the fingerprint is computed with
        // the time saved in the receipt in place of the present one. Otherwise a payload that was
        // merely moved would no longer match.
        Attributes expected = attributes;
        expected.changeSeconds = seconds;
        expected.changeNanoseconds = nanoseconds;
        fingerprint = Fingerprint(folder, name, fd, expected, /*strict=*/true, attributes);
    }
    if (!fingerprint || !receipt.contains("fingerprint") || receipt["fingerprint"] != *fingerprint) {
        Fail("rootReceiptPayload", "The captured payload content or permissions do not match its root receipt.");
        return false;
    }
    return true;
}

namespace {

// The receipt belongs to this restore.
bool validReceipt(const RunState& state, const Json& receipt) {
    const Request& request = state.request;
    std::int64_t number = 0;
    // Eleven is the eight ReceiptStringKeys plus "version", "uid" and "rootCTimeNanoseconds". As
    // each of these is required, the count leaves no room for an unknown key. The user id starts
    // at 1, so a receipt for root itself is refused.
    if (receipt.size() != 11 || !receipt.contains("version") || receipt["version"].is_boolean() ||
        !integral(receipt["version"], 1, 1, number) || !receipt.contains("uid") || receipt["uid"].is_boolean() ||
        !integral(receipt["uid"], 1, 4294967295ll, number) || number != static_cast<std::int64_t>(request.uid)) {
        Fail("rootReceipt", "The root recovery receipt format is invalid.");
        return false;
    }
    // RootRestore later takes the fingerprint as a string without testing its type, and relies on
    // this loop for that.
    for (std::string_view key : ReceiptStringKeys) {
        auto it = receipt.find(std::string(key));
        if (it == receipt.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
            Fail("rootReceipt", "The root recovery receipt is incomplete.");
            return false;
        }
    }
    // The endpoints are crossed on purpose: a restore goes from the quarantine to the original
    // place, so its destination must equal the receipt's originalPath and its source the
    // quarantinePath. The parent identities are crossed in the same way.
    bool matches = receipt.contains("rootCTimeNanoseconds") &&
                   integral(receipt["rootCTimeNanoseconds"], 0, 999'999'999, number) &&
                   receipt["home"] == request.home && receipt["originalPath"] == request.destination &&
                   receipt["quarantinePath"] == request.source &&
                   receipt["originalParentIdentity"] == Identity(state.destinationParentAttributes) &&
                   receipt["quarantineParentIdentity"] == Identity(state.sourceParentAttributes);
    if (!matches) {
        Fail("rootReceipt", "The restore destination or original parents do not match the root recovery receipt.");
        return false;
    }
    return true;
}

}  // namespace

// Both modes share the path from the staged payload to the reply and differ in how they get there.
// A move captures the payload already pinned in state. A recovery first finds out how far an
// earlier run got: payload staged, still in the quarantine, or already at its destination.
Reply RootRestore(RunState& state, bool recover, const std::optional<std::string>& fingerprint) {
    const Request& request = state.request;
    // A restore creates no store folders: without an existing one there is no receipt to check
    // against, and the request is rejected.
    state.store = RootReceiptDirectory(request, /*create=*/false);
    if (!state.store) return reject();
    std::optional<Json> receipt = ReadReceipt(state.store.get());
    if (!receipt) return reject();
    if (!validReceipt(state, *receipt)) return reject();

    Attributes storeAttributes;
    if (!StatDescriptor(state.store.get(), storeAttributes)) {
        Err("rootStore");
        return reject();
    }
    // Capture and publication are both renames, and a rename cannot cross from one mount to
    // another. Testing this first avoids a payload that could be staged but not published.
    if (!SameMount(storeAttributes, state.sourceParentAttributes) ||
        !SameMount(storeAttributes, state.destinationParentAttributes)) {
        Fail("differentVolume", "Protected restore staging must be on the payload filesystem.");
        return reject();
    }

    Attributes staged;
    bool alreadyStaged = false;
    BuildConfig::TestPoint("beforeStageLookup", state.store.get());
    // A staged payload means an earlier restore stopped between its two renames. A plain move must
    // not touch it, while a recovery skips the capture and goes straight to publication.
    if (StatAt(state.store.get(), kStagedName, staged)) {
        if (!recover) {
            Fail("rootRecoveryRequired", "A protected payload already awaits administrator recovery.");
            return partial();
        }
        alreadyStaged = true;
    } else if (errno != ENOENT) {
        Err("rootStage");
        return partial();
    }

    if (!alreadyStaged) {
        if (recover) {
            // A recovery arrives with nothing pinned, so the payload is looked up by name and
            // opened here. A move had this done beforehand.
            if (!StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), state.payloadAttributes)) {
                if (errno != ENOENT) {
                    Err("sourceStat");
                    return partial();
                }
                // Nothing in the quarantine and nothing staged: the restore may have finished.
                Descriptor placed(::openat(state.destinationParent.get(), state.destinationLeaf.c_str(), kObjectFlags));
                Attributes attributes;
                // What stands at the destination counts as the finished restore only if it matches
                // the receipt and its parent still verifies. Any other object there leads to the
                // partial reply below.
                if (placed && StatDescriptor(placed.get(), attributes) &&
                    VerifyReceiptPayload(state.destinationParent.get(), state.destinationLeaf, placed.get(), *receipt,
                                         attributes) &&
                    VerifyParent(state.destinationParentPath, state.destinationParentAttributes)) {
                    return MovedReply(Identity(attributes), (*receipt)["fingerprint"].get<std::string>());
                }
                Fail("rootStage", "No verified quarantine or protected staging payload is available.");
                return partial();
            }
            // If the lookup saw a directory, O_DIRECTORY makes the open fail should the name now
            // lead to something else. A failed open is noticed by the first test in capture.
            int flags = kObjectFlags | (state.payloadAttributes.isDirectory() ? O_DIRECTORY : 0);
            state.payload.reset(::openat(state.sourceParent.get(), state.sourceLeaf.c_str(), flags));
        }

        // Capture: until the payload has been renamed into the store nothing has moved.
        int captureError = 0;
        auto capture = [&]() -> bool {
            if (!state.payload) {
                captureError = errno;
                return false;
            }
            if (!VerifyReceiptPayload(state.sourceParent.get(), state.sourceLeaf, state.payload.get(), *receipt,
                                      state.payloadAttributes))
                return false;
            if (!VerifyParent(state.sourceParentPath, state.sourceParentAttributes) ||
                !VerifyParent(state.destinationParentPath, state.destinationParentAttributes))
                return false;
            Attributes named;
            // The rename acts on the name and not on the open descriptor, so the name must still
            // show the attributes of the object that was verified.
            if (!StatAt(state.sourceParent.get(), state.sourceLeaf.c_str(), named)) {
                captureError = errno;
                return false;
            }
            if (!FullMatch(named, state.payloadAttributes)) return false;
            if (!Absent(state.destinationParent.get(), state.destinationLeaf) ||
                !CheckProcesses(request.blockedApplicationPaths) ||
                !CheckPermit(state.permitPath, state.permit.get(), state.permitAttributes))
                return false;
            BuildConfig::TestPoint("beforeCapture", state.store.get());
            // An entry already called "payload" in the store makes this fail instead of being
            // overwritten, and the source then stays where it is.
            if (::renameat2(state.sourceParent.get(), state.sourceLeaf.c_str(), state.store.get(), kStagedName,
                            RENAME_NOREPLACE) != 0) {
                captureError = errno;
                return false;
            }
            return true;
        };
        if (!capture()) {
            if (captureError != 0)
                Err("rootCapture", captureError);
            else
                Fail("rootCapture", "The protected capture could not be verified.");
            return reject();
        }
        // Read again after the rename, which may have changed the status-change time. The checks
        // before publication compare against these values, not against those from the quarantine.
        bool stagedRead = StatAt(state.store.get(), kStagedName, staged);
        // The rename changed entries in two folders, so both are flushed, and both attempts are
        // made before either result is judged.
        const int sourceSync = SyncFolder(state.sourceParent.get(), "captureSourceSync");
        const int storeSync = SyncFolder(state.store.get(), "captureStoreSync");
        if (recover) state.payload.reset();
        if (!stagedRead) {
            Fail("rootCapture", "The protected capture could not be verified.");
            return partial();
        }
        // A capture that cannot be flushed is not published on top of: the payload stays
        // staged, and "--recover" publishes it once the file system works again.
        if (sourceSync != 0 || storeSync != 0) {
            Err("rootCapture", sourceSync != 0 ? sourceSync : storeSync);
            return partial();
        }
    }

    // Publication: from here on the payload is staged or published; any failure is partial and
    // "--recover" finishes or confirms it.
    Descriptor stagedPayload;
    Attributes placed;
    // Runs the last checks and moves nothing itself; the rename follows once it returns true. The
    // payload is opened afresh from the store and verified again there, so a recovery that skipped
    // the capture passes the same checks as a move.
    auto publish = [&]() -> bool {
        BuildConfig::TestPoint("beforePublish", state.store.get());
        int flags = kObjectFlags | (staged.isDirectory() ? O_DIRECTORY : 0);
        stagedPayload.reset(::openat(state.store.get(), kStagedName, flags));
        Attributes held;
        if (!stagedPayload || !StatDescriptor(stagedPayload.get(), held) || !FullMatch(held, staged)) return false;
        if (!VerifyReceiptPayload(state.store.get(), kStagedName, stagedPayload.get(), *receipt, staged)) return false;
        if (!OwnerProof(request.ownerProof, RootReceiptPath(request) + "/" + kStagedName, stagedPayload.get()))
            return false;
        // The quarantine name must be empty as well as the destination: an object that has turned
        // up there since the capture stops the publication.
        if (!VerifyParent(state.destinationParentPath, state.destinationParentAttributes) ||
            !QuarantinePath(request.source, request.home, request.uid) ||
            !Absent(state.sourceParent.get(), state.sourceLeaf) ||
            !Absent(state.destinationParent.get(), state.destinationLeaf) ||
            !CheckProcesses(request.blockedApplicationPaths) ||
            !CheckPermit(state.permitPath, state.permit.get(), state.permitAttributes))
            return false;
        BuildConfig::TestPoint("beforeStagedCheck", state.store.get());
        Attributes named;
        // A last look at the name, because the checks above take time and the rename goes by name.
        if (!StatAt(state.store.get(), kStagedName, named) || !FullMatch(named, staged)) {
            Fail("rootStageChanged", "The protected staged payload changed before publication.");
            return false;
        }
        return true;
    };
    if (!publish()) {
        Fail("rootCapture", "The protected capture could not be verified.");
        return partial();
    }
    BuildConfig::TestPoint("beforePublishRename", state.destinationParent.get());
    // An object created at the destination after the absence check is not overwritten. The payload
    // then remains staged for a recovery.
    if (::renameat2(state.store.get(), kStagedName, state.destinationParent.get(), state.destinationLeaf.c_str(),
                    RENAME_NOREPLACE) != 0) {
        Err("rootPublish");
        return partial();
    }
    BuildConfig::TestPoint("afterPublishRename", state.destinationParent.get());
    // Only the identity is compared with the staged attributes, since the rename itself may have
    // changed the status-change time. The descriptor opened in the store still refers to the same
    // object under its new name and serves for the fingerprint.
    bool verified = StatAt(state.destinationParent.get(), state.destinationLeaf.c_str(), placed) &&
                    IdentityMatch(placed, staged) &&
                    VerifyReceiptPayload(state.destinationParent.get(), state.destinationLeaf, stagedPayload.get(),
                                         *receipt, placed) &&
                    VerifyParent(state.destinationParentPath, state.destinationParentAttributes);
    const int storeSync = SyncFolder(state.store.get(), "publishStoreSync");
    const int destinationSync = SyncFolder(state.destinationParent.get(), "publishDestinationSync");
    stagedPayload.reset();
    // Closing the store descriptor gives up the lock, which is possible now because both renames
    // and flushes are over.
    state.store.reset();
    if (!verified) {
        Fail("rootPublishedChanged", "Protected publication requires journal recovery.");
        return partial();
    }
    if (storeSync != 0 || destinationSync != 0) {
        // Published and verified, but not durably: "--recover" confirms it once it is.
        Err("rootPublish", storeSync != 0 ? storeSync : destinationSync);
        return partial();
    }
    // A recovery has no fingerprint from the caller and reports the receipt's, which the payload
    // has just been shown to match.
    return MovedReply(Identity(placed), fingerprint ? *fingerprint : (*receipt)["fingerprint"].get<std::string>());
}

}  // namespace sorvanto::AtomicMove
