/*
 * Holds the state of a browsable disk map: the folder shown, the back and forward history, and the
 * set of ticked paths. Ticks are kept as paths of the scanned tree, and removalPath translates
 * them when an item is made or a protection is decided. protectionReason is the gate for the rest:
 * toggle, the select-all group and item() all ask it, so a protected node can be neither ticked
 * nor staged. stagedItems ends the path by turning the ticks into CleanItems, and restoredTicks
 * reads the ticks back from the ids of such items.
 */
#include "modules/spacemap/SpaceMapBrowser.h"

#include <algorithm>
#include <tuple>

#include "model/LockedCache.h"
#include "model/SafetyGuard.h"
#include "modules/spacemap/SpaceMapRemoval.h"
#include "modules/spacemap/SpaceMapSelection.h"
#include "modules/spacemap/SpaceTree.h"
#include "platform/Localization.h"

namespace sorvanto::SpaceMap {

namespace {

constexpr const char* kDataVolume = "/System/Volumes/Data";
constexpr const char* kSynthetic = "synthetic:";

// The search resumes after the inserted text, so a drive name that itself contains the pattern is
// not replaced again. `what` must not be empty, because an empty pattern is found everywhere and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string essentialText() { return tr("This is an essential system item and it cannot be deleted."); }

// The home is resolved fully but the path only normalized, so a path that reaches the home through
// a link does not match. The home itself does not count, since the path must continue after the
// slash.
bool isMainHomeFolder(const std::string& path, const std::string& home) {
    if (home.empty()) return false;
    const std::string h = SafetyGuard::resolveFully(home);
    const std::string p = SafetyGuard::normalize(path);
    return p.starts_with(h + "/") && SafetyGuard::importantFolders(h).count(p) != 0;
}

// The user's own home folder (resolved as the guard resolves it).
bool isOwnHome(const std::string& path, const std::string& home) {
    return !home.empty() && SafetyGuard::normalize(path) == SafetyGuard::resolveFully(home);
}

// The user's own home: kept whole, but it is theirs, not a system item.
std::string ownHomeText() { return tr("This is your home folder, so it stays. The items inside it can be removed."); }

// A folder of the home kept for what it is (the user's Desktop or Downloads, the desktop's
// configuration and data folders, the Trash), not a system item.
std::string homeFolderText() {
    return tr("This is one of the main folders of your home folder, so it stays. The items inside it can be removed.");
}

std::string containerText() {
    return tr(
        "This folder holds a whole cloud drive, account or app's cloud documents. Remove the items inside it "
        "instead.");
}

// The file-system part of a protection decision, kept per removal path and ignore list.
struct ProtectionKey {
    std::string path;
    // Part of the key so that a changed ignore list gets a fresh decision instead of the one
    // stored under the old list.
    std::vector<std::string> ignoreList;
    bool operator<(const ProtectionKey& other) const {
        return std::tie(path, ignoreList) < std::tie(other.path, other.ignoreList);
    }
};

// One cache for all browsers in the process. An empty string is a stored answer too: it means the
// path may be removed, which differs from a path not yet looked up.
LockedCache<ProtectionKey, std::string>& protectedCache() {
    static LockedCache<ProtectionKey, std::string> cache;
    return cache;
}

}  // namespace

CloudLocations CloudCache::locations(const std::shared_ptr<SpaceNode>& root,
                                     const std::function<CloudLocations()>& compute) {
    {
        // Held only for the lookup; compute() runs unlocked so that slow work does not block other
        // callers. Two threads asking for the same root at once may therefore both compute and
        // store, and later calls return the first entry.
        std::lock_guard lock(mutex_);
        entries_.erase(
            std::remove_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.root.expired(); }),
            entries_.end());
        for (const auto& entry : entries_) {
            // Compares ownership, not addresses, so a new tree that happens to be allocated where
            // an old one stood is not taken for it.
            if (!entry.root.owner_before(root) && !root.owner_before(entry.root)) return entry.value;
        }
    }
    CloudLocations value = compute();
    std::lock_guard lock(mutex_);
    // The entry refers to the tree weakly, so the cache does not keep it alive, and the next call
    // drops the entries of trees that are gone.
    entries_.push_back(Entry{root, value});
    return value;
}

std::size_t CloudCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

CloudCache& CloudCache::shared() {
    static CloudCache cache;
    return cache;
}

// Translates only when the data volume itself was scanned: /System/Volumes/Data/Users/a becomes
// /Users/a. The prefix is 20 characters long, so substr(20) keeps the slash that follows it.
std::string removalPath(const std::string& rootPath, const std::string& path) {
    if (rootPath != kDataVolume) return path;
    if (path == kDataVolume) return "/";
    if (path.starts_with(std::string(kDataVolume) + "/")) return path.substr(20);
    return path;
}

// Unlike removalPath this strips the volume prefix whatever the root was, and it leaves the
// volume's own path as it is.
std::string iconPath(const std::string& path) {
    if (path.starts_with(kSynthetic)) return "/System";
    if (path.starts_with(std::string(kDataVolume) + "/")) return path.substr(20);
    return path;
}

std::shared_ptr<SpaceNode> find(const std::string& path, const std::shared_ptr<SpaceNode>& node) {
    if (!node) return nullptr;
    if (node->path == path) return node;
    // The closing slash keeps /a/b from being searched for /a/bc; the root "/" already ends in
    // one.
    const std::string prefix = node->path == "/" ? "/" : node->path + "/";
    // Branches that cannot hold the path are cut here. A node without a parent is searched
    // regardless, which finds children whose paths do not begin with the root's.
    if (!path.starts_with(prefix) && !node->parent.expired()) return nullptr;
    for (const auto& child : node->children()) {
        if (auto hit = find(path, child)) return hit;
    }
    return nullptr;
}

// Members are initialized in declaration order, so setup_ has to be declared before current_,
// which reads the root from it after the move. The root must not be null, as later calls
// dereference it.
Browser::Browser(Setup setup) : setup_(std::move(setup)), current_(setup_.root) {}

std::set<std::string> Browser::restoredTicks(const std::optional<ScanResult>& result,
                                             const std::set<std::string>& selection) {
    if (!result) return {};
    const auto category = std::find_if(result->categories.begin(), result->categories.end(),
                                       [](const CleanCategory& c) { return c.id == "spaceMap"; });
    if (category == result->categories.end()) return {};
    std::set<std::string> paths;
    for (const auto& item : category->allItems()) {
        // Reverses the id that item() builds: "node:" is five characters, and the rest is the path
        // in the scanned tree, not the removal target.
        if (selection.count(item.id) && item.id.starts_with("node:")) paths.insert(item.id.substr(5));
    }
    return SpaceMapSelection::normalized(paths);
}

// Going somewhere new discards the forward steps. From A to B to C and back, history_ is [A] and
// future_ is [C]; opening D from B then leaves [A, B] and nothing ahead.
bool Browser::open(const std::shared_ptr<SpaceNode>& node) {
    if (!node || !node->isDirectory || !node->hasChildren()) return false;
    history_.push_back(current_);
    future_.clear();
    current_ = node;
    return true;
}

// Accepts files and empty folders, which open() refuses; only null and the current node are turned
// down.
bool Browser::jump(const std::shared_ptr<SpaceNode>& node) {
    if (!node || node == current_) return false;
    history_.push_back(current_);
    future_.clear();
    current_ = node;
    return true;
}

bool Browser::back() {
    if (history_.empty()) return false;
    future_.push_back(current_);
    current_ = history_.back();
    history_.pop_back();
    return true;
}

// Leaves the rest of future_ in place, so several forward steps in a row work.
bool Browser::forward() {
    if (future_.empty()) return false;
    history_.push_back(current_);
    current_ = future_.back();
    future_.pop_back();
    return true;
}

Browser::Trail Browser::trail() const {
    std::vector<std::shared_ptr<SpaceNode>> chain;
    for (auto at = current_; at; at = at->parent.lock()) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    Trail trail;
    trail.elided = chain.size() >= 5;
    // Keeps the last four levels: a chain of six starts at index 2 and is marked elided.
    const std::size_t from = chain.size() > 4 ? chain.size() - 4 : 0;
    trail.crumbs.assign(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end());
    return trail;
}

// Returns the text that says why a node cannot be removed, or nothing when it can. The tests that
// need only the tree come first and are not cached; the costlier ones follow, and their result is
// stored under the removal path. The first reason found wins, so the order also decides which text
// the user sees.
std::optional<std::string> Browser::protectionReason(const SpaceNode& node) const {
    if (node.path.starts_with(kSynthetic)) return essentialText();
    const auto parent = node.parent.lock();
    // No living parent means the root of the scan, which is refused in either case; only the
    // wording differs for the user's own home.
    if (!parent) return isOwnHome(node.path, setup_.home) ? ownHomeText() : essentialText();
    if (auto reason = unavailableReason(node)) return reason;
    if (setup_.root->path == kDataVolume && parent == setup_.root) return essentialText();

    const std::string path = removalPath(setup_.root->path, node.path);
    const ProtectionKey key{path, setup_.ignoreList.paths};
    if (auto stored = protectedCache().get(key)) {
        if (stored->empty()) return std::nullopt;
        return *stored;
    }
    bool refused = false;
    std::optional<std::string> ownText;
    try {
        if (setup_.safetyCheck) setup_.safetyCheck(path);
    } catch (const SafetyGuard::Violation& violation) {
        refused = true;
        // Only this kind of refusal can get a gentler text, since the user's home and its main
        // folders are not system items. Other violations keep the essential-item text.
        if (violation.kind() == SafetyGuard::Violation::Kind::isRootOfImportantFolder) {
            if (isOwnHome(path, setup_.home)) {
                ownText = ownHomeText();
            } else if (isMainHomeFolder(path, setup_.home)) {
                ownText = homeFolderText();
            }
        }
    } catch (const std::exception&) {
        // A check that breaks off for another reason counts as a refusal, so an error does not
        // make the path removable.
        refused = true;
    }
    std::string text = refused ? ownText.value_or(essentialText()) : fileSystemProtection(node, path);
    if (text.empty()) {
        const auto refusal =
            setup_.removalRefusal ? setup_.removalRefusal(path) : SpaceMapRemoval::permissionRefusal(path);
        if (refusal) text = *refusal;
    }
    // Stored even when empty, so that removable paths also skip the checks next time.
    protectedCache().set(key, text);
    if (text.empty()) return std::nullopt;
    return text;
}

std::string Browser::fileSystemProtection(const SpaceNode& node, const std::string& path) const {
    // Only folders can be a cloud container: a drive root, or a folder in a cloud location or the
    // home folder that carries a root marker.
    if (!node.isDirectory) return {};
    if (setup_.cloud.isDriveRoot(path)) return containerText();
    // The home is tested for being empty because "" + "/" would be a prefix of every absolute
    // path.
    const bool inCloudOrHome = setup_.cloud.syncedRoot(path).has_value() ||
                               (!setup_.cloud.home.empty() && path.starts_with(setup_.cloud.home + "/"));
    // The cheap location test stands first, so the two callbacks run only for folders in the home
    // or a cloud location.
    const bool marked = inCloudOrHome && setup_.isDirectory && setup_.isDirectory(path) && setup_.carriesRootMarker &&
                        setup_.carriesRootMarker(path);
    return marked ? containerText() : std::string();
}

std::optional<CloudBadge> Browser::cloudBadge(const SpaceNode& node) const {
    if (node.path.starts_with(kSynthetic)) return std::nullopt;
    if (node.cloud == CloudStatus::evicted) return std::nullopt;
    // Tested before the cloud-only count: a folder holding both kinds gets the warning that
    // removal reaches the cloud.
    if (node.cloud == CloudStatus::local || node.cloudLocalCount > 0) {
        return CloudBadge{"icloud", tr("Synced with a cloud drive: removing it here also removes it from the cloud.")};
    }
    if (node.cloudOnlyCount >= 1) {
        return CloudBadge{"icloud.and.arrow.down",
                          tr("Holds items that are only in the cloud; they stay when this folder is removed.")};
    }
    return std::nullopt;
}

bool Browser::isChecked(const SpaceNode& node) const { return SpaceMapSelection::isSelected(node.path, checked_); }

// Returns whether the ticks changed. Protection is asked first, so a protected node cannot be
// unticked here either.
bool Browser::toggle(const SpaceNode& node) {
    if (protectionReason(node)) return false;
    std::set<std::string> next;
    if (SpaceMapSelection::isSelected(node.path, checked_)) {
        next = SpaceMapSelection::deselecting({node.path}, checked_);
    } else {
        next = checked_;
        next.insert(node.path);
        next = SpaceMapSelection::normalized(next);
    }
    if (next == checked_) return false;
    checked_ = std::move(next);
    return true;
}

// Worked out afresh on each call, and selectAll and deselectAll go through it twice; the cache
// behind protectionReason keeps that affordable.
std::vector<std::shared_ptr<SpaceNode>> Browser::tickable() const {
    std::vector<std::shared_ptr<SpaceNode>> out;
    for (const auto& child : current_->children()) {
        if (!protectionReason(*child)) out.push_back(child);
    }
    return out;
}

SelectValue Browser::selectValue() const {
    const auto nodes = tickable();
    const auto ticked = std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return isChecked(*n); });
    // Must come before the comparison with nodes.size(): a folder with nothing tickable has 0 of 0
    // ticked and would otherwise read as all.
    if (ticked == 0) return SelectValue::none;
    if (static_cast<std::size_t>(ticked) == nodes.size()) return SelectValue::all;
    return SelectValue::custom;
}

bool Browser::canSelectAll() const {
    const auto nodes = tickable();
    const auto ticked = std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return isChecked(*n); });
    return !nodes.empty() && static_cast<std::size_t>(ticked) != nodes.size();
}

bool Browser::canDeselectAll() const {
    const auto nodes = tickable();
    return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return isChecked(*n); });
}

bool Browser::selectAll() {
    if (!canSelectAll()) return false;
    // Starts from the existing ticks, so those made in other folders are kept.
    auto next = checked_;
    for (const auto& node : tickable()) next.insert(node->path);
    checked_ = SpaceMapSelection::normalized(next);
    return true;
}

bool Browser::deselectAll() {
    if (!canDeselectAll()) return false;
    std::vector<std::string> paths;
    for (const auto& node : tickable()) paths.push_back(node->path);
    checked_ = SpaceMapSelection::deselecting(paths, checked_);
    return true;
}

// Looks the path up and asks for its protection again, so a tick that has left the tree or is
// protected gives no item. The id keeps the scanned path for restoredTicks while `paths` holds the
// translated target: node:/System/Volumes/Data/Users/a/x goes with /Users/a/x.
std::optional<CleanItem> Browser::item(const std::string& tickedPath) const {
    const auto node = find(tickedPath, setup_.root);
    if (!node || protectionReason(*node)) return std::nullopt;
    const std::string target = removalPath(setup_.root->path, tickedPath);
    std::set<std::string> tags = {"spaceMap"};
    std::vector<std::string> notes;
    std::string detail = target;
    if (node->cloud == CloudStatus::local || node->cloudLocalCount > 0) {
        const std::string name = setup_.cloud.driveName(target).value_or(tr("your cloud storage"));
        tags.insert("cloud-synced");
        tags.insert("drive:" + name);
        notes.push_back(replaceAll(tr("Stored in %@: removing it here also deletes it from %@ and your other devices."),
                                   "%@", name));
    }
    if (node->sparedCount > 0 || node->cloudOnlyCount > 0) {
        tags.insert("partial-removal");
        // One cloud-only item and two spared ones give 3, and the detail then ends in "3 items
        // inside stay".
        const std::int64_t n = node->cloudOnlyCount + node->sparedCount;
        const std::string text =
            n == 1 ? tr("1 item inside stays") : replaceAll(tr("%lld items inside stay"), "%lld", std::to_string(n));
        detail = target + " \u00B7 " + text;
        notes.push_back(
            tr("Items inside that are only in the cloud, locked, ignored, unreadable or on another volume stay where "
               "they are; only the rest is moved to the Trash."));
    }
    CleanItem item;
    item.id = "node:" + tickedPath;
    item.name = node->name;
    item.detail = detail;
    item.paths = {target};
    item.size = node->size;
    item.icon = ItemIcons::File{target};
    item.action = ItemActions::Custom{SpaceMapRemoval::kActionID};
    item.selectedByDefault = true;
    item.tags = std::move(tags);
    // The cloud note comes before the one about what stays, parted by a space. Without notes the
    // reason is left unset.
    if (!notes.empty()) {
        std::string joined;
        for (const auto& note : notes) joined += (joined.empty() ? "" : " ") + note;
        item.selectionReason = joined;
    }
    return item;
}

// Ticks for which item() gives nothing are left out without a message, so the list can be shorter
// than the set of ticks.
std::vector<CleanItem> Browser::stagedItems() const {
    std::vector<CleanItem> items;
    for (const auto& path : SpaceMapSelection::normalized(checked_)) {  // a std::set: ascending order
        if (auto made = item(path)) items.push_back(std::move(*made));
    }
    return items;
}

}  // namespace sorvanto::SpaceMap
