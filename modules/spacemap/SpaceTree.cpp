/*
 * Collects the records of a walk, packs them into a compact tree and hands that tree out as shared
 * nodes on demand. SpaceTreeBuilder appends records and names, grafts whole subtrees and folds
 * totals upward, then finish() renumbers the records so that siblings are adjacent. rootNode moves
 * the finished tree into a TreeSource, which makes a folder's child nodes from its index range.
 * Indexes given out by add() hold until finish() and not beyond it.
 */
#include "modules/spacemap/SpaceTree.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Localization.h"

namespace sorvanto::SpaceMap {

std::string_view SpaceTree::name(std::uint32_t index) const {
    const auto& node = nodes[index];
    // The view points into the arena, so it is good only while names stays unchanged.
    return std::string_view(names).substr(node.nameOffset, node.nameLength);
}

std::string SpaceTree::path(std::uint32_t index) const {
    std::vector<std::uint32_t> chain;
    // The climb leaves out node 0: rootPath already stands for it, and the root's name is a label
    // that need not occur in the path.
    for (std::uint32_t at = index; at != 0 && at != kNoNode; at = nodes[at].parent) chain.push_back(at);
    std::string out = rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A root path of "/" already ends in a slash, so "home" below it gives "/home" and not
        // "//home".
        if (out.empty() || out.back() != '/') out.push_back('/');
        out.append(name(*it));
    }
    return out;
}

std::size_t SpaceTree::memoryBytes() const {
    // Capacities are counted, not sizes, so reserved but unfilled room shows up in the budget.
    return nodes.capacity() * sizeof(CompactNode) + names.capacity() + rootPath.capacity() + sizeof(*this);
}

namespace {

// A finished tree held for its nodes.
class TreeSource final : public SpaceNodeSource, public std::enable_shared_from_this<TreeSource> {
public:
    explicit TreeSource(SpaceTree tree) : tree_(std::move(tree)) {}

    // Copies one record into a node. Its children are not made here; self and index are what the
    // node needs to ask for them later.
    std::shared_ptr<SpaceNode> make(std::uint32_t index, std::string path,
                                    const std::shared_ptr<const TreeSource>& self) const {
        const auto& c = tree_.nodes[index];
        auto node = std::make_shared<SpaceNode>(std::move(path), std::string(tree_.name(index)), c.isDirectory, c.size);
        node->smallFilesSize = c.smallFilesSize;
        node->itemCount = c.itemCount;
        node->cloud = c.cloud;
        node->cloudOnlyCount = c.cloudOnlyCount;
        node->cloudLocalCount = c.cloudLocalCount;
        node->sparedCount = c.sparedCount;
        node->requiresPermission = c.requiresPermission;
        node->isMountPoint = c.isMountPoint;
        node->isUnreadable = c.isUnreadable;
        if (c.childCount > 0) node->setSource(self, index);
        return node;
    }

    std::vector<std::shared_ptr<SpaceNode>> childrenOf(std::uint32_t index,
                                                       const std::shared_ptr<SpaceNode>& parent) const override {
        const auto& c = tree_.nodes[index];
        const auto self = shared_from_this();
        std::vector<std::shared_ptr<SpaceNode>> out;
        out.reserve(c.childCount);
        // The parent's path saves the climb to the root. The conditional yields a temporary in
        // both cases, and the reference keeps it alive through the loop.
        const std::string& base = parent ? parent->path : tree_.path(index);
        // This range holds only because finish() placed siblings together. For a leaf the count is
        // 0 and nothing is made.
        for (std::uint32_t k = c.firstChild; k < c.firstChild + c.childCount; ++k) {
            std::string childPath = base;
            if (childPath.empty() || childPath.back() != '/') childPath.push_back('/');
            childPath.append(tree_.name(k));
            auto child = make(k, std::move(childPath), self);
            child->parent = parent;
            out.push_back(std::move(child));
        }
        return out;
    }

    bool hasChildren(std::uint32_t index) const override { return tree_.nodes[index].childCount > 0; }

    const SpaceTree& tree() const { return tree_; }

private:
    SpaceTree tree_;
};

}  // namespace

std::shared_ptr<SpaceNode> rootNode(SpaceTree tree) {
    if (tree.nodes.empty()) return nullptr;
    // The tree must be owned by a shared source before a node is made, because childrenOf calls
    // shared_from_this.
    auto source = std::make_shared<const TreeSource>(std::move(tree));
    return source->make(0, source->tree().rootPath, source);
}

// The root becomes record 0 and keeps the default parent kNoNode, which is where rollUp stops.
// Index 0 can be given to add() as a parent right away.
SpaceTreeBuilder::SpaceTreeBuilder(std::string rootPath, std::string_view rootName) : rootPath_(std::move(rootPath)) {
    CompactNode root;
    root.isDirectory = true;
    root.nameOffset = 0;
    root.nameLength = static_cast<std::uint32_t>(rootName.size());
    names_.append(rootName);
    nodes_.push_back(root);
}

std::uint32_t SpaceTreeBuilder::add(std::uint32_t parent, std::string_view name, bool isDirectory) {
    // Indexes and name offsets are 32 bits wide, and kNoNode must not become a real index. Testing
    // before anything is appended leaves the builder unchanged when this throws.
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

// Records are only appended, so indexes already given out by this builder stay valid, while those
// of `other` do not carry over. Call this before rollUp(node): the totals are added to `node`
// alone, and rollUp is what takes them further up.
void SpaceTreeBuilder::graftInto(std::uint32_t node, SpaceTreeBuilder&& other) {
    const auto base = static_cast<std::uint32_t>(nodes_.size());
    const auto nameBase = static_cast<std::uint32_t>(names_.size());
    if (nodes_.size() + other.nodes_.size() >= kNoNode - 1 || names_.size() + other.names_.size() >= 0xFFFFFFFFull) {
        throw std::length_error("The size tree has grown past its limits.");
    }
    if (other.nodes_.empty()) return;
    // Copying the arena whole turns the move of a name into one addition of nameBase to its
    // offset.
    names_.append(other.names_);
    if (nodes_.capacity() < nodes_.size() + other.nodes_.size()) nodes_.reserve(nodes_.size() + other.nodes_.size());
    // `other`'s node i (past its root) becomes node base + i - 1; its root's children hang from `node`.
    for (std::size_t i = 1; i < other.nodes_.size(); ++i) {
        CompactNode made = other.nodes_[i];
        made.nameOffset += nameBase;
        // With base 10 and node 4, the other tree's node 3 lands at 12. If its parent was 1 it
        // becomes 10, and if its parent was 0 it becomes 4.
        made.parent = made.parent == 0 ? node : made.parent - 1 + base;
        nodes_.push_back(made);
    }
    // The references are taken once nothing more is appended, as growth of nodes_ would leave them
    // dangling.
    const CompactNode& from = other.nodes_[0];
    CompactNode& into = nodes_[node];
    into.size += from.size;
    into.smallFilesSize += from.smallFilesSize;
    into.itemCount += from.itemCount;
    into.cloudOnlyCount += from.cloudOnlyCount;
    into.cloudLocalCount += from.cloudLocalCount;
    into.sparedCount += from.sparedCount;
    into.isUnreadable = into.isUnreadable || from.isUnreadable;
    // Swapping with a temporary gives the memory back at once, where clear() would keep the
    // capacity. `other` is left without even a root, so grafting it again returns early.
    std::vector<CompactNode>().swap(other.nodes_);
    std::string().swap(other.names_);
}

void SpaceTreeBuilder::reserve(std::size_t nodes, std::size_t nameBytes) {
    nodes_.reserve(nodes);
    names_.reserve(nameBytes);
}

void SpaceTreeBuilder::shrink() {
    nodes_.shrink_to_fit();
    names_.shrink_to_fit();
}

// Call this once per child, after the child's own children have been folded in: too early loses
// their totals, and twice counts them double. A folder with 3 items adds 4 to its parent, and an
// evicted child with a cloudOnlyCount of 2 adds 3. smallFilesSize is not passed on.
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

// Consumes the builder: the path, names and records move into the tree. The steps depend on their
// order, from grouping by parent to numbering, then rewriting the parent links, then moving the
// records.
SpaceTree SpaceTreeBuilder::finish() && {
    const auto n = static_cast<std::uint32_t>(nodes_.size());
    // The records are reordered where they are, so finishing costs a few indexes per node and
    // never a second copy of the records.
    std::vector<std::uint32_t> newIndex(n, kNoNode);
    {
        // Children of every node in creation (walk) order, as one list split by parent.
        std::vector<std::uint32_t> start(n + 1, 0);
        // Counts are stored one place up so that the running sum turns them into start positions.
        // With nodes 1 to 4 under parents 0, 0, 1, 0, start becomes 0, 3, 4, 4, 4, 4 and byParent
        // becomes 1, 2, 4, 3. Each parent is used as an index here, so it must be a node of this
        // builder.
        for (std::uint32_t i = 1; i < n; ++i) ++start[nodes_[i].parent + 1];
        for (std::uint32_t i = 0; i < n; ++i) start[i + 1] += start[i];
        std::vector<std::uint32_t> byParent(n > 0 ? n - 1 : 0);
        {
            // The fill positions are a copy because start is still needed for the child counts
            // below.
            std::vector<std::uint32_t> fillAt(start.begin(), start.end() - 1);
            for (std::uint32_t i = 1; i < n; ++i) byParent[fillAt[nodes_[i].parent]++] = i;
        }
        // Breadth-first order: each node's children take the next free places, so they sit
        // together.
        std::vector<std::uint32_t> order;
        order.reserve(n);
        if (n > 0) {
            order.push_back(0);
            newIndex[0] = 0;
        }
        // order is both the queue and the result, and it grows while it is walked. In the example
        // it becomes 0, 1, 2, 4, 3, so the root's children get 1 to 3 and old node 3 becomes 4.
        // The parent links still hold old numbers here.
        for (std::size_t at = 0; at < order.size(); ++at) {
            const std::uint32_t old = order[at];
            nodes_[old].firstChild = static_cast<std::uint32_t>(order.size());
            nodes_[old].childCount = start[old + 1] - start[old];
            for (std::uint32_t k = start[old]; k < start[old + 1]; ++k) {
                newIndex[byParent[k]] = static_cast<std::uint32_t>(order.size());
                order.push_back(byParent[k]);
            }
        }
    }
    // This has to come before the swaps, which use up newIndex and leave it as the identity.
    for (auto& node : nodes_) {
        if (node.parent != kNoNode) node.parent = newIndex[node.parent];
    }
    // Every swap puts one record in its final place.
    for (std::uint32_t i = 0; i < n; ++i) {
        // The record swapped in may itself belong elsewhere, so the place is tried again until its
        // own record arrives. Each swap settles position `to`, which bounds the work to fewer than
        // n swaps.
        while (newIndex[i] != i) {
            const std::uint32_t to = newIndex[i];
            std::swap(nodes_[i], nodes_[to]);
            std::swap(newIndex[i], newIndex[to]);
        }
    }
    SpaceTree tree;
    tree.rootPath = std::move(rootPath_);
    tree.names = std::move(names_);
    tree.nodes = std::move(nodes_);
    // A moved-from vector has no promised content, so it is emptied explicitly and count() gives
    // 0.
    nodes_.clear();
    return tree;
}

std::vector<std::shared_ptr<SpaceNode>> sortedChildren(const SpaceNode& node) {
    // auto makes a separate vector, so sorting does not disturb the order held by the node.
    auto children = node.children();
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a->size > b->size; });
    return children;
}

std::optional<std::string> unavailableReason(const SpaceNode& node) {
    // The first matching state wins, so an evicted item that is also unreadable is reported as
    // being in the cloud.
    if (node.cloud == CloudStatus::evicted)
        return tr("This item is only in the cloud and takes no space on this computer.");
    if (node.requiresPermission) {
        return tr("Sorvanto needs Full Disk Access to look inside this folder without asking for permission.");
    }
    if (node.isMountPoint) return tr("Another volume is mounted here. Open that volume in Space Map instead.");
    if (node.isUnreadable) return tr("This folder could not be read, so its contents cannot be reviewed.");
    return std::nullopt;
}

}  // namespace sorvanto::SpaceMap
