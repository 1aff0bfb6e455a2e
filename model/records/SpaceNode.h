#pragma once
// One node of the Space Map size tree. Nodes are shared by reference (std::shared_ptr): a node is
// equal only to itself and hashes by its identity. Children are owned by their parent; the
// parent link is weak, so the tree is freed with its root. A scanned tree is held in a compact
// store (SpaceNodeSource), and its nodes are made from it only where someone looks: a folder's
// children the first time they are asked for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

// A path's cloud state (none, evicted, local). Defined with the cloud locations; declared here
// so a node can carry it. Its first case, `none`, is the zero value a new node starts with.
enum class CloudStatus;

class SpaceNode;

// A compact store of a size tree that makes nodes on demand.
class SpaceNodeSource {
public:
    virtual ~SpaceNodeSource() = default;
    // The nodes of the children of the store's node `index`, in order, their parent link set to
    // `parent`.
    virtual std::vector<std::shared_ptr<SpaceNode>> childrenOf(std::uint32_t index,
                                                               const std::shared_ptr<SpaceNode>& parent) const = 0;
    virtual bool hasChildren(std::uint32_t index) const = 0;
};

class SpaceNode : public std::enable_shared_from_this<SpaceNode> {
public:
    SpaceNode(std::string path, std::string name, bool isDirectory, std::int64_t size)
        : path(std::move(path)), name(std::move(name)), isDirectory(isDirectory), size(size) {}

    // A node stands for one place; a copy would be a different node.
    SpaceNode(const SpaceNode&) = delete;
    SpaceNode& operator=(const SpaceNode&) = delete;

    // Absolute path as shown to the user; "synthetic:" and the title for a synthetic node.
    std::string path;
    // Display name.
    std::string name;
    // True for folders and for the root.
    bool isDirectory = false;
    // Allocated bytes of everything counted below the node (a file node: its own).
    std::int64_t size = 0;
    // Sub-folders and large files, in walk order; synthetic nodes last. A node of a store makes
    // them the first time they are asked for (safe from several threads at once).
    const std::vector<std::shared_ptr<SpaceNode>>& children() const {
        expand();
        return children_;
    }
    std::vector<std::shared_ptr<SpaceNode>>& children() {
        expand();
        return children_;
    }
    // Whether children() is not empty, without making the children of a node of a store.
    bool hasChildren() const {
        if (!source_ || sourceRead_.load(std::memory_order_acquire)) return !children_.empty();
        return source_->hasChildren(sourceIndex_);
    }
    // Allocated bytes of the folder's own files that are too small to have a node.
    std::int64_t smallFilesSize = 0;
    // Counted items below the node (files and folders, recursively).
    std::int64_t itemCount = 0;
    // The enclosing node; none for the root.
    std::weak_ptr<SpaceNode> parent;
    // The node's own cloud state.
    CloudStatus cloud{};
    // Items below the node that are only in the cloud.
    std::int64_t cloudOnlyCount = 0;
    // Items below the node that are local copies of synced content.
    std::int64_t cloudLocalCount = 0;
    // Items below the node (or the node itself) that are locked, ignored, unreadable, behind a
    // privacy permission or on another volume.
    std::int64_t sparedCount = 0;
    // The folder lies in a privacy-protected place the application may not read.
    bool requiresPermission = false;
    // Another volume is mounted on this folder.
    bool isMountPoint = false;
    // Reading the folder failed.
    bool isUnreadable = false;

    // The identifier for lists.
    const std::string& id() const { return path; }

    // Makes the node read its children from the store's node `index` when first asked. Only
    // before its children were first asked for.
    void setSource(std::shared_ptr<const SpaceNodeSource> source, std::uint32_t index) {
        source_ = std::move(source);
        sourceIndex_ = index;
    }

    // Identity: the same node.
    bool operator==(const SpaceNode& other) const { return this == &other; }

    std::size_t hash() const { return std::hash<const SpaceNode*>{}(this); }

private:
    void expand() const {
        if (!source_) return;
        std::call_once(expanded_, [this] {
            auto self = std::const_pointer_cast<SpaceNode>(weak_from_this().lock());
            auto made = source_->childrenOf(sourceIndex_, self);
            made.insert(made.end(), std::make_move_iterator(children_.begin()),
                        std::make_move_iterator(children_.end()));
            children_ = std::move(made);
            sourceRead_.store(true, std::memory_order_release);
        });
    }

    mutable std::vector<std::shared_ptr<SpaceNode>> children_;
    std::shared_ptr<const SpaceNodeSource> source_;
    std::uint32_t sourceIndex_ = 0;
    mutable std::atomic<bool> sourceRead_{false};
    mutable std::once_flag expanded_;
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::SpaceNode);
