#include "modules/spacemap/SpaceTree.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Localization.h"

namespace sorvanto::SpaceMap {

std::string_view SpaceTree::name(std::uint32_t index) const {
    const auto& node = nodes[index];
    return std::string_view(names).substr(node.nameOffset, node.nameLength);
}

std::string SpaceTree::path(std::uint32_t index) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = index; at != 0 && at != kNoNode; at = nodes[at].parent) chain.push_back(at);
    std::string out = rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (out.empty() || out.back() != '/') out.push_back('/');
        out.append(name(*it));
    }
    return out;
}

std::size_t SpaceTree::memoryBytes() const {
    return nodes.capacity() * sizeof(CompactNode) + names.capacity() + rootPath.capacity() + sizeof(*this);
}

std::shared_ptr<SpaceNode> SpaceTree::toNodes() const {
    if (nodes.empty()) return nullptr;
    std::vector<std::shared_ptr<SpaceNode>> made(nodes.size());
    const auto fill = [&](std::uint32_t index, std::string path) {
        const auto& c = nodes[index];
        auto node = std::make_shared<SpaceNode>(std::move(path), std::string(name(index)), c.isDirectory, c.size);
        node->smallFilesSize = c.smallFilesSize;
        node->itemCount = c.itemCount;
        node->cloud = c.cloud;
        node->cloudOnlyCount = c.cloudOnlyCount;
        node->cloudLocalCount = c.cloudLocalCount;
        node->sparedCount = c.sparedCount;
        node->requiresPermission = c.requiresPermission;
        node->isMountPoint = c.isMountPoint;
        node->isUnreadable = c.isUnreadable;
        node->children.reserve(c.childCount);
        made[index] = std::move(node);
    };
    fill(0, rootPath);
    // Parents come before their children (breadth-first storage), so one pass links them all.
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        const auto& parent = made[i];
        const auto& c = nodes[i];
        for (std::uint32_t k = c.firstChild; k < c.firstChild + c.childCount; ++k) {
            std::string childPath = parent->path;
            if (childPath.empty() || childPath.back() != '/') childPath.push_back('/');
            childPath.append(name(k));
            fill(k, std::move(childPath));
            made[k]->parent = parent;
            parent->children.push_back(made[k]);
        }
    }
    return made[0];
}

SpaceTreeBuilder::SpaceTreeBuilder(std::string rootPath, std::string_view rootName) : rootPath_(std::move(rootPath)) {
    CompactNode root;
    root.isDirectory = true;
    root.nameOffset = 0;
    root.nameLength = static_cast<std::uint32_t>(rootName.size());
    names_.append(rootName);
    nodes_.push_back(root);
}

std::uint32_t SpaceTreeBuilder::add(std::uint32_t parent, std::string_view name, bool isDirectory) {
    if (nodes_.size() >= kNoNode - 1 || names_.size() + name.size() >= 0xFFFFFFFFull) {
        throw std::length_error("The size tree has grown past its limits.");
    }
    CompactNode node;
    node.parent = parent;
    node.isDirectory = isDirectory;
    node.nameOffset = static_cast<std::uint32_t>(names_.size());
    node.nameLength = static_cast<std::uint32_t>(name.size());
    names_.append(name);
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t SpaceTreeBuilder::graft(std::uint32_t parent, SpaceTreeBuilder&& other) {
    const auto base = static_cast<std::uint32_t>(nodes_.size());
    const auto nameBase = static_cast<std::uint32_t>(names_.size());
    if (nodes_.size() + other.nodes_.size() >= kNoNode - 1 || names_.size() + other.names_.size() >= 0xFFFFFFFFull) {
        throw std::length_error("The size tree has grown past its limits.");
    }
    names_.append(other.names_);
    nodes_.reserve(nodes_.size() + other.nodes_.size());
    for (std::size_t i = 0; i < other.nodes_.size(); ++i) {
        CompactNode node = other.nodes_[i];
        node.nameOffset += nameBase;
        node.parent = i == 0 ? parent : node.parent + base;
        nodes_.push_back(node);
    }
    other.nodes_.clear();
    other.names_.clear();
    return base;
}

void SpaceTreeBuilder::rollUp(std::uint32_t child) {
    const CompactNode& c = nodes_[child];
    if (c.parent == kNoNode) return;
    CompactNode& p = nodes_[c.parent];
    p.size += c.size;
    p.itemCount += c.itemCount + 1;
    p.cloudOnlyCount += c.cloudOnlyCount + (c.cloud == CloudStatus::evicted ? 1 : 0);
    p.cloudLocalCount += c.cloudLocalCount + (c.cloud == CloudStatus::local ? 1 : 0);
    p.sparedCount += c.sparedCount;
}

SpaceTree SpaceTreeBuilder::finish() && {
    const auto n = static_cast<std::uint32_t>(nodes_.size());
    // Children of every node in creation (walk) order, as one list split by parent.
    std::vector<std::uint32_t> start(n + 1, 0);
    for (std::uint32_t i = 1; i < n; ++i) ++start[nodes_[i].parent + 1];
    for (std::uint32_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::uint32_t> byParent(n > 0 ? n - 1 : 0);
    {
        std::vector<std::uint32_t> fillAt(start.begin(), start.end() - 1);
        for (std::uint32_t i = 1; i < n; ++i) byParent[fillAt[nodes_[i].parent]++] = i;
    }
    // Breadth-first order: each node's children take the next free places, so they sit together.
    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::vector<std::uint32_t> newIndex(n, kNoNode);
    if (n > 0) {
        order.push_back(0);
        newIndex[0] = 0;
    }
    SpaceTree tree;
    tree.rootPath = std::move(rootPath_);
    tree.names = std::move(names_);
    tree.nodes.resize(n);
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::uint32_t old = order[at];
        CompactNode node = nodes_[old];
        node.firstChild = static_cast<std::uint32_t>(order.size());
        node.childCount = start[old + 1] - start[old];
        for (std::uint32_t k = start[old]; k < start[old + 1]; ++k) {
            newIndex[byParent[k]] = static_cast<std::uint32_t>(order.size());
            order.push_back(byParent[k]);
        }
        node.parent = node.parent == kNoNode ? kNoNode : newIndex[node.parent];
        tree.nodes[at] = node;
    }
    nodes_.clear();
    nodes_.shrink_to_fit();
    return tree;
}

std::vector<std::shared_ptr<SpaceNode>> sortedChildren(const SpaceNode& node) {
    auto children = node.children;
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->size > b->size; });
    return children;
}

std::optional<std::string> unavailableReason(const SpaceNode& node) {
    if (node.cloud == CloudStatus::evicted) return tr("This item is only in the cloud and takes no space on this Mac.");
    if (node.requiresPermission) {
        return tr("Sorvanto needs Full Disk Access to look inside this folder without asking for permission.");
    }
    if (node.isMountPoint) return tr("Another volume is mounted here. Open that volume in Space Map instead.");
    if (node.isUnreadable) return tr("This folder could not be read, so its contents cannot be reviewed.");
    return std::nullopt;
}

}  // namespace sorvanto::SpaceMap
