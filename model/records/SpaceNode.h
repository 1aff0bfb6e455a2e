#pragma once
// One node of the Space Map size tree. Nodes are shared by reference (std::shared_ptr): a node is
// equal only to itself and hashes by its identity. Children are owned by their parent; the
// parent link is weak, so the tree is freed with its root.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto {

// A path's cloud state (none, evicted, local). Defined with the cloud locations; declared here
// so a node can carry it. Its first case, `none`, is the zero value a new node starts with.
enum class CloudStatus;

class SpaceNode {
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
    // Sub-folders and large files, in walk order; synthetic nodes last.
    std::vector<std::shared_ptr<SpaceNode>> children;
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

    // Identity: the same node.
    bool operator==(const SpaceNode& other) const { return this == &other; }

    std::size_t hash() const { return std::hash<const SpaceNode*>{}(this); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::SpaceNode);
