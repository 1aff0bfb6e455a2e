#pragma once
// The state and rules of the Space Map results screen that need no view toolkit: the folder
// shown with its back and forward history and breadcrumb trail, the ticks, which nodes may be
// ticked and why not, the cloud badge of a row, the select menu, and the removal items the ticks
// turn into. The screen (ui/flow) draws it and hands the items to the module controller.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/CloudLocations.h"
#include "model/IgnoreList.h"
#include "model/ScanResult.h"
#include "model/VolumeInfo.h"
#include "model/records/SpaceNode.h"

namespace sorvanto::SpaceMap {

// The cloud locations computed for a scan's tree, for the life of that tree. An entry is tied to
// the tree object itself (not to its address), so a later scan whose tree happens to be made at
// the freed address of an earlier one never gets the earlier scan's answer; entries of freed
// trees are dropped as the cache is used.
class CloudCache {
public:
    CloudLocations locations(const std::shared_ptr<SpaceNode>& root, const std::function<CloudLocations()>& compute);
    std::size_t size() const;

    static CloudCache& shared();

private:
    struct Entry {
        std::weak_ptr<SpaceNode> root;
        CloudLocations value;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The shown path of the item that removal works on: under a scanned "/System/Volumes/Data" the
// data-volume prefix is dropped; everything else is unchanged.
std::string removalPath(const std::string& rootPath, const std::string& path);

// The path whose file icon stands for a node.
std::string iconPath(const std::string& path);

// The node with `path` in the subtree of `node`, depth-first.
std::shared_ptr<SpaceNode> find(const std::string& path, const std::shared_ptr<SpaceNode>& node);

struct CloudBadge {
    std::string symbol;
    std::string help;
};

enum class SelectValue { none, all, custom };

class Browser {
public:
    struct Setup {
        std::shared_ptr<SpaceNode> root;
        IgnoreList ignoreList;
        CloudLocations cloud;
        std::optional<VolumeInfo> volume;
        std::string home;
        // The safety check of a removal path (throws when the path must never be removed).
        std::function<void(const std::string& path)> safetyCheck;
        // Whether a folder carries a cloud drive root marker.
        std::function<bool(const std::string& path)> carriesRootMarker;
        std::function<bool(const std::string& path)> isDirectory;
        // Why the user may not remove a path, or nothing (SpaceMapRemoval::permissionRefusal when
        // unset): what they may not remove is never offered, and says why.
        std::function<std::optional<std::string>(const std::string& path)> removalRefusal;
    };

    explicit Browser(Setup setup);

    // The ticks that the controller's staged items stand for: the selected ids of the
    // "spaceMap" category without their "node:" prefix, normalized.
    static std::set<std::string> restoredTicks(const std::optional<ScanResult>& result,
                                               const std::set<std::string>& selection);

    const std::shared_ptr<SpaceNode>& root() const { return setup_.root; }
    const std::shared_ptr<SpaceNode>& current() const { return current_; }
    const std::vector<std::shared_ptr<SpaceNode>>& history() const { return history_; }
    const std::vector<std::shared_ptr<SpaceNode>>& future() const { return future_; }
    const std::set<std::string>& checked() const { return checked_; }
    const std::optional<VolumeInfo>& volume() const { return setup_.volume; }
    void setChecked(std::set<std::string> checked) { checked_ = std::move(checked); }

    // Navigation. open() shows a folder with children; jump() any other node; each pushes the
    // folder left onto the history and clears the future. back() and forward() move along them.
    bool open(const std::shared_ptr<SpaceNode>& node);
    bool jump(const std::shared_ptr<SpaceNode>& node);
    bool back();
    bool forward();

    // The current folder and its ancestors from the top; at most the last four are shown, and
    // `elided` says that more are above.
    struct Trail {
        bool elided = false;
        std::vector<std::shared_ptr<SpaceNode>> crumbs;
    };
    Trail trail() const;

    // The sentence that says why a node may not be ticked; none when it may.
    std::optional<std::string> protectionReason(const SpaceNode& node) const;
    std::optional<CloudBadge> cloudBadge(const SpaceNode& node) const;
    bool isChecked(const SpaceNode& node) const;

    // Ticks or unticks a node (a protected one is left alone). True when the ticks changed.
    bool toggle(const SpaceNode& node);
    SelectValue selectValue() const;
    bool canSelectAll() const;
    bool canDeselectAll() const;
    bool selectAll();
    bool deselectAll();

    // The removal item of one ticked path; none for a path not in the tree or protected.
    std::optional<CleanItem> item(const std::string& tickedPath) const;
    // The items of every top-most tick, in ascending path order.
    std::vector<CleanItem> stagedItems() const;

private:
    std::vector<std::shared_ptr<SpaceNode>> tickable() const;
    // The cloud-container text for a node the safety check accepted, or "".
    std::string fileSystemProtection(const SpaceNode& node, const std::string& path) const;

    Setup setup_;
    std::shared_ptr<SpaceNode> current_;
    std::vector<std::shared_ptr<SpaceNode>> history_;
    std::vector<std::shared_ptr<SpaceNode>> future_;
    std::set<std::string> checked_;
};

}  // namespace sorvanto::SpaceMap
