/*
 * Keeps a journal of startup items that are being switched off or on, as one JSON file per home
 * folder, so an operation that was cut short still has its record. The public operations take the
 * store's mutex, read and check the whole journal, change one record and write the whole journal
 * back. An operation runs between beginDisable or beginEnable, which save a pending state and mark
 * the id busy, and finish, which saves the outcome and frees the id. The busy marks live only in
 * memory, so after a restart a pending record can be taken up again. A journal or folder that
 * fails a check raises an error instead of being repaired or partly used.
 */
#include "modules/performance/startup/StartupRecoveryStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppStartupItems.h"
#include "platform/OwnFolders.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFile.h"
#include "platform/BoundedJson.h"
#include "platform/Localization.h"
#include "platform/Uuid.h"

namespace sorvanto {

namespace {

// A record is a few hundred bytes: three paths, a label, a name, digests, a unit's links. Every
// switch-off after a switch-on adds one, and nothing but Forget takes one away; a heavy user
// with 1,000 records whose paths run to a kilobyte each (4 KiB a record, about 60 parsed items)
// holds 4 MiB. A journal past either bound is not one this store wrote: it is refused as a
// change, for the user to review, and never parsed into a tree tens of times its size.
constexpr std::size_t kLargestJournal = 1'000;
// Comes to 4,096,000 bytes. The bounds work on bytes and parsed items; the number of records
// itself is not checked when reading.
constexpr off_t kJournalLimit = kLargestJournal * 4 * 1024;
// Allows 128,000 items, about twice the estimate of 60 a record. The deepest nesting encode
// produces is six containers: document, records, record, unit, links, link.
constexpr platform::BoundedJson::Limits kJournalJsonLimits{.items = kLargestJournal * 128, .depth = 8};

using nlohmann::json;

// Shared refusal for a journal, folder or record that is not in the expected condition. It never
// returns, which is why functions with a result may end in a call to it.
[[noreturn]] void changed() { throw AppActions::ActionError::installFailed(StartupRecoveryStore::changedText()); }

// Looks at the path itself, so a symbolic link shows up as a link and not as its target.
std::optional<struct stat> lstatOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// Reverse of toRaw. An unknown word throws, which fails the whole read: skipping the record
// instead would lose it at the next write, since write replaces the full list.
StartupRecoveryStore::State stateFromRaw(const std::string& raw) {
    if (raw == "disablePending") return StartupRecoveryStore::State::disablePending;
    if (raw == "disabled") return StartupRecoveryStore::State::disabled;
    if (raw == "enablePending") return StartupRecoveryStore::State::enablePending;
    if (raw == "enabled") return StartupRecoveryStore::State::enabled;
    throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
}

// Treats a missing key and an explicit null alike, while a value that is not a string throws.
std::optional<std::string> optionalText(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

// Optional parts are left out when unset, and decode reads their absence as unset. A key added or
// renamed here needs the same change in decode.
json encode(const StartupRecoveryStore::Record& record) {
    json object = json::object();
    object["id"] = record.id;
    object["name"] = record.name;
    object["created"] = secondsSinceReferenceDate(record.created);
    object["state"] = StartupRecoveryStore::toRaw(record.state);
    if (record.error) object["error"] = *record.error;
    if (record.legacy) {
        object["legacy"] = {{"name", record.legacy->name},
                            {"path", record.legacy->path},
                            {"canonicalPath", record.legacy->canonicalPath},
                            {"hidden", record.legacy->hidden}};
    }
    // Stored as a plain decimal number, so mode 0755 appears in the journal as 493.
    if (record.legacyMode) object["legacyMode"] = *record.legacyMode;
    if (record.launch) {
        const auto& launch = *record.launch;
        json part = {{"path", launch.path},
                     {"canonicalPath", launch.canonicalPath},
                     {"label", launch.label},
                     {"programPath", launch.programPath},
                     {"domain", launch.domain},
                     {"digest", launch.digest},
                     {"administrator", launch.administrator}};
        if (launch.programDigest) part["programDigest"] = *launch.programDigest;
        object["launch"] = std::move(part);
    }
    if (record.unit) {
        const auto& unit = *record.unit;
        json links = json::array();
        for (const auto& [path, target] : unit.links) links.push_back({{"path", path}, {"target", target}});
        object["unit"] = {{"name", unit.name},     {"folder", unit.folder},     {"file", unit.file},
                          {"digest", unit.digest}, {"links", std::move(links)}, {"wasActive", unit.wasActive}};
    }
    if (record.applicationBundleID) object["applicationBundleID"] = *record.applicationBundleID;
    if (record.applicationCodeDigest) object["applicationCodeDigest"] = *record.applicationCodeDigest;
    if (record.removed) object["removed"] = true;
    return object;
}

// Required keys use at(), which throws for a missing key; a value of the wrong type throws too.
StartupRecoveryStore::Record decode(const json& object) {
    StartupRecoveryStore::Record record;
    record.id = object.at("id").get<std::string>();
    record.name = object.at("name").get<std::string>();
    record.created = dateFromReferenceSeconds(object.at("created").get<double>());
    record.state = stateFromRaw(object.at("state").get<std::string>());
    record.error = optionalText(object, "error");
    if (const auto found = object.find("legacy"); found != object.end() && !found->is_null()) {
        LegacyLoginItems::Entry entry;
        entry.name = found->at("name").get<std::string>();
        entry.path = found->at("path").get<std::string>();
        entry.canonicalPath = found->at("canonicalPath").get<std::string>();
        entry.hidden = found->at("hidden").get<bool>();
        record.legacy = entry;
    }
    if (const auto found = object.find("legacyMode"); found != object.end() && !found->is_null()) {
        const auto mode = found->get<std::uint32_t>();
        // 07777 covers the permission bits plus set-user-ID, set-group-ID and sticky; 4096
        // (010000) is the first value refused.
        if (mode > 07777) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
        record.legacyMode = mode;
    }
    if (const auto found = object.find("launch"); found != object.end() && !found->is_null()) {
        StartupRecoveryStore::LaunchRecord launch;
        launch.path = found->at("path").get<std::string>();
        launch.canonicalPath = found->at("canonicalPath").get<std::string>();
        launch.label = found->at("label").get<std::string>();
        launch.programPath = found->at("programPath").get<std::string>();
        launch.domain = found->at("domain").get<std::string>();
        launch.digest = found->at("digest").get<std::string>();
        launch.administrator = found->at("administrator").get<bool>();
        launch.programDigest = optionalText(*found, "programDigest");
        record.launch = launch;
    }
    if (const auto found = object.find("unit"); found != object.end() && !found->is_null()) {
        StartupRecoveryStore::UnitRecord unit;
        unit.name = found->at("name").get<std::string>();
        unit.folder = found->at("folder").get<std::string>();
        unit.file = found->at("file").get<std::string>();
        unit.digest = found->at("digest").get<std::string>();
        for (const auto& link : found->at("links")) {
            unit.links.emplace_back(link.at("path").get<std::string>(), link.at("target").get<std::string>());
        }
        unit.wasActive = found->at("wasActive").get<bool>();
        record.unit = unit;
    }
    record.applicationBundleID = optionalText(object, "applicationBundleID");
    record.applicationCodeDigest = optionalText(object, "applicationCodeDigest");
    // More lenient than the other fields: a value that is not a boolean is ignored and the field
    // keeps its default.
    if (const auto found = object.find("removed"); found != object.end() && found->is_boolean()) {
        record.removed = found->get<bool>();
    }
    return record;
}

// Identifies the startup item, as opposed to the record id, which names one journal entry. The
// prefix keeps the three kinds apart: folder "/u/units" and name "sync.service" give
// "unit:/u/units/sync.service". Digests stay out of the key, so an item whose content changed
// still finds its open record, and beginDisable can then compare the two.
std::string itemKey(const StartupRecoveryStore::Record& record) {
    if (record.legacy) {
        return "legacy:" + AppStartupItems::legacyEntryID(*record.legacy);
    }
    if (record.unit) return "unit:" + record.unit->folder + "/" + record.unit->name;
    return "launch:" + (record.launch ? record.launch->canonicalPath : std::string());
}

// The lock guards the map only; each store has its own mutex for its journal.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<StartupRecoveryStore>> stores;
};

Registry& registry() {
    // Allocated once and never deleted, so the stores stay usable while other static objects are
    // destroyed at exit.
    static Registry* shared = new Registry();
    return *shared;
}

}  // namespace

std::string StartupRecoveryStore::changedText() {
    return tr("The saved startup item or its recovery files changed. Review the recovery entry before trying again.");
}

// These words are the journal's stored format and must stay in step with stateFromRaw, or existing
// journals can no longer be read.
std::string StartupRecoveryStore::toRaw(State state) {
    switch (state) {
        case State::disablePending:
            return "disablePending";
        case State::disabled:
            return "disabled";
        case State::enablePending:
            return "enablePending";
        case State::enabled:
            return "enabled";
    }
    return {};
}

// Returns the same store for each request for one home, because the mutex and the busy marks
// protect only callers that share an instance. The home is resolved first, so a path through a
// link and the real path lead to the same store.
std::shared_ptr<StartupRecoveryStore> StartupRecoveryStore::forHome(const std::string& home) {
    auto& shared = registry();
    std::lock_guard guard(shared.lock);
    const std::string key = SafetyGuard::resolveFully(home);
    auto& slot = shared.stores[key];
    if (!slot) slot = std::make_shared<StartupRecoveryStore>(platform::OwnFolders::data(key) + "/StartupRecovery");
    return slot;
}

std::string StartupRecoveryStore::backupPath(const std::string& id) const { return root_ + "/" + id + ".plist"; }

void StartupRecoveryStore::validateDirectory() const {
    // A root that resolves to another path has a link or an unnormalized part in it, and files
    // would then land somewhere other than the path says.
    if (SafetyGuard::resolveFully(root_) != root_) changed();
    const auto status = lstatOf(root_);
    // The folder must be the user's own and closed to everyone else: 0700 passes, while 0750
    // leaves 050 after the mask and is refused.
    if (!status || !S_ISDIR(status->st_mode) || status->st_uid != ::getuid() || (status->st_mode & 077) != 0) {
        changed();
    }
}

// Takes no lock itself; the public methods call it with the mutex held. A missing folder or
// journal file gives an empty journal, which is the normal state before the first switch-off.
StartupRecoveryStore::Journal StartupRecoveryStore::read() const {
    if (!lstatOf(root_)) return {};
    validateDirectory();
    const std::string path = root_ + "/journal.json";
    if (!lstatOf(path)) return {};
    // Checked and read through one descriptor, opened without following a link or waiting on a
    // pipe that was put in the journal's place after the check above.
    const platform::Descriptor file =
        platform::BoundedFile::openRegular(path, platform::BoundedFile::FinalLink::refuse);
    struct stat status {};
    // Group or other write permission is refused, but read permission is not: 0644 passes and 0664
    // does not. A file of exactly the limit is still accepted.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 022) != 0 || status.st_size > kJournalLimit) {
        changed();
    }
    const auto bytes = platform::BoundedFile::readOpen(file.get(), static_cast<std::size_t>(kJournalLimit));
    if (!bytes) {
        // The size was checked before reading, so this covers a file that grew past the limit in
        // between. Other read failures are reported as system errors, not as a changed journal.
        if (errno == EFBIG) changed();
        throw std::system_error(errno, std::generic_category(), path);
    }
    const auto parsed = platform::BoundedJson::parse(*bytes, kJournalJsonLimits);
    if (!parsed || !parsed->is_object()) changed();
    const json& document = *parsed;
    if (document.at("version").get<std::int64_t>() != 1) changed();
    Journal journal;
    std::set<std::string> ids;
    for (const auto& object : document.at("records")) {
        Record record = decode(object);
        // The other methods stop at the first record with a matching id, so a duplicate would
        // leave the second one out of reach.
        if (!ids.insert(record.id).second) changed();
        // Exactly one kind must be present: a record with both launch and unit sums to 2, one with
        // none sums to 0, and both are refused.
        if (int(record.legacy.has_value()) + int(record.launch.has_value()) + int(record.unit.has_value()) != 1) {
            changed();
        }
        journal.records.push_back(std::move(record));
    }
    return journal;
}

void StartupRecoveryStore::write(const Journal& journal) const {
    if (!lstatOf(root_)) {
        // The folder and any missing parent are made private to the user.
        std::string sofar;
        std::size_t start = 1;
        // Creates the path one level at a time. For "/a/b" the passes make "/a" and then "/a/b"; a
        // level that already exists is accepted, and validateDirectory judges the final folder
        // afterwards.
        while (start <= root_.size()) {
            const std::size_t end = std::min(root_.find('/', start), root_.size());
            sofar = root_.substr(0, end);
            if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
                throw std::system_error(errno, std::generic_category(), sofar);
            }
            start = end + 1;
        }
        // The umask can take bits away from the mode given to mkdir, so the exact mode is set
        // here.
        if (::chmod(root_.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), root_);
    }
    validateDirectory();
    const std::string path = root_ + "/journal.json";
    // An existing journal that is reached through a link is refused before anything is written.
    if (lstatOf(path) && SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) changed();
    json records = json::array();
    for (const auto& record : journal.records) records.push_back(encode(record));
    const json document = {{"version", 1}, {"records", std::move(records)}};
    platform::AtomicFile::write(path, document.dump(), 0600);
    if (::chmod(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), path);
}

std::vector<StartupRecoveryStore::Record> StartupRecoveryStore::records() const {
    std::lock_guard guard(mutex_);
    return read().records;
}

// Saves the intent before the caller touches the item. The caller must go on with the returned
// record, not the one it passed in, since an open record for the same item takes precedence and
// keeps its id, and with it its backup path.
StartupRecoveryStore::Record StartupRecoveryStore::beginDisable(const Record& given) {
    std::lock_guard guard(mutex_);
    Journal journal = read();
    const std::string key = itemKey(given);
    Record taken = given;
    for (const auto& record : journal.records) {
        // Enabled records are finished history and are not reused, so switching the same item off
        // again starts from the given record.
        if (record.state != State::enabled && itemKey(record) == key) {
            taken = record;
            break;
        }
    }
    if (busy_.count(taken.id) != 0) changed();
    // The same item with different details, for example a launch list with a new digest, no longer
    // matches what the open record describes, so it is not overwritten.
    if (taken.launch != given.launch || taken.legacy != given.legacy || taken.unit != given.unit) changed();
    taken.state = State::disablePending;
    taken.error.reset();
    bool replaced = false;
    for (auto& record : journal.records) {
        if (record.id == taken.id) {
            record = taken;
            replaced = true;
            break;
        }
    }
    if (!replaced) journal.records.push_back(taken);
    write(journal);
    // Marked only after the write succeeded; a failed write throws and leaves the id free for
    // another attempt.
    busy_.insert(taken.id);
    return taken;
}

// Accepts disabled records and both pending states, so an interrupted switch-off or switch-on can
// be resumed here. Only an enabled or busy record, or an unknown id, is refused.
StartupRecoveryStore::Record StartupRecoveryStore::beginEnable(const std::string& id) {
    std::lock_guard guard(mutex_);
    Journal journal = read();
    for (auto& record : journal.records) {
        if (record.id != id) continue;
        if (busy_.count(id) != 0 || record.state == State::enabled) changed();
        record.state = State::enablePending;
        record.error.reset();
        Record result = record;
        write(journal);
        busy_.insert(id);
        return result;
    }
    changed();
}

// Ends what beginDisable or beginEnable started, with the state the caller reached. Passing no
// error clears an earlier one.
void StartupRecoveryStore::finish(const std::string& id, State state, const std::optional<std::string>& error) {
    std::lock_guard guard(mutex_);
    // Frees the id on every way out, including when read or write throws; otherwise the item would
    // stay blocked until restart. It is declared after the lock guard, so it is destroyed first
    // and the busy set changes while the mutex is still held.
    struct Release {
        std::set<std::string>& busy;
        const std::string& id;
        ~Release() { busy.erase(id); }
    } release{busy_, id};
    Journal journal = read();
    for (auto& record : journal.records) {
        if (record.id != id) continue;
        record.state = state;
        record.error = error;
        write(journal);
        return;
    }
    changed();
}

// Drops the journal entry of a settled, disabled item; pending and enabled records are refused.
// The file at backupPath is not touched here.
void StartupRecoveryStore::forget(const std::string& id) {
    std::lock_guard guard(mutex_);
    Journal journal = read();
    for (auto at = journal.records.begin(); at != journal.records.end(); ++at) {
        if (at->id != id) continue;
        if (busy_.count(id) != 0 || at->state != State::disabled) changed();
        // Erasing invalidates the iterator, so the loop must not go on after this.
        journal.records.erase(at);
        write(journal);
        return;
    }
    changed();
}

// Sets or clears the flag without changing the state, and only on a disabled record with no
// operation under way. encode writes the flag only when it is true.
void StartupRecoveryStore::markRemoved(const std::string& id, bool removed) {
    std::lock_guard guard(mutex_);
    Journal journal = read();
    for (auto& record : journal.records) {
        if (record.id != id) continue;
        if (busy_.count(id) != 0 || record.state != State::disabled) changed();
        record.removed = removed;
        write(journal);
        return;
    }
    changed();
}

}  // namespace sorvanto
