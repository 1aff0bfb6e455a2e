#pragma once
// The size tree of a Space Map scan in compact form: one record per folder and per large file,
// names kept end to end in one text arena, and each folder's children stored next to each other
// so that a folder names them by an index range. A tree of a million nodes takes well under
// 100 bytes per node. The results screen reads it through shared nodes (model/records/SpaceNode.h)
// that are made from it only for the folders it shows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/CloudLocations.h"
#include "model/records/SpaceNode.h"

namespace sorvanto::SpaceMap {

// Files at least this large get a node of their own; smaller ones are summed into their folder.
inline constexpr std::int64_t kLargeFileBytes = 20'000'000;

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct CompactNode {
    std::int64_t size = 0;
    std::int64_t smallFilesSize = 0;
    std::int64_t itemCount = 0;
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t parent = kNoNode;
    std::uint32_t firstChild = 0;
    std::uint32_t childCount = 0;
    std::uint32_t cloudOnlyCount = 0;
    std::uint32_t cloudLocalCount = 0;
    std::uint32_t sparedCount = 0;
    CloudStatus cloud = CloudStatus::none;
    bool isDirectory = false;
    bool requiresPermission = false;
    bool isMountPoint = false;
    bool isUnreadable = false;
};

// A finished tree. Node 0 is the root; the children of a node are nodes
// [firstChild, firstChild + childCount), in walk order.
class SpaceTree {
public:
    std::string rootPath;
    std::vector<CompactNode> nodes;
    std::string names;

    std::string_view name(std::uint32_t index) const;
    // The shown path: the root's path joined with the names down to the node.
    std::string path(std::uint32_t index) const;
    // The bytes the tree holds (records, arena and the root path), for budgets.
    std::size_t memoryBytes() const;
};

// The root node of `tree`: the tree is kept for as long as any of its nodes, and a folder's
// child nodes are made from it the first time they are asked for, parent links set. Nothing for
// an empty tree.
std::shared_ptr<SpaceNode> rootNode(SpaceTree tree);

// Builds a tree in walk order: nodes are added with their parent as they are met, and finish()
// stores every folder's children next to each other (keeping their order).
class SpaceTreeBuilder {
public:
    explicit SpaceTreeBuilder(std::string rootPath, std::string_view rootName);

    std::uint32_t add(std::uint32_t parent, std::string_view name, bool isDirectory);
    CompactNode& operator[](std::uint32_t index) { return nodes_[index]; }
    const CompactNode& operator[](std::uint32_t index) const { return nodes_[index]; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(nodes_.size()); }
    std::size_t nameBytes() const { return names_.size(); }
    std::string_view name(std::uint32_t index) const {
        return std::string_view(names_).substr(nodes_[index].nameOffset, nodes_[index].nameLength);
    }
    // Room for this many nodes and name bytes in all, so that joining trees does not grow the tree
    // step by step; and giving back the room a finished walk no longer needs.
    void reserve(std::size_t nodes, std::size_t nameBytes);
    void shrink();

    // Joins the tree of a walk of the folder `node` stands for: `other`'s root is that folder,
    // so its children come below `node`, in their order, and its counts add to `node`'s.
    void graftInto(std::uint32_t node, SpaceTreeBuilder&& other);

    // Folds a finished folder into its parent: size, items (the folder counted as one), cloud
    // and spared counts.
    void rollUp(std::uint32_t child);

    SpaceTree finish() &&;

private:
    std::string rootPath_;
    std::vector<CompactNode> nodes_;
    std::string names_;
};

// The children of a node ordered by size, largest first; equal sizes keep walk order.
std::vector<std::shared_ptr<SpaceNode>> sortedChildren(const SpaceNode& node);

// Why a node cannot be opened (cloud only, permission, mount point, unreadable), in that order.
std::optional<std::string> unavailableReason(const SpaceNode& node);

}  // namespace sorvanto::SpaceMap
