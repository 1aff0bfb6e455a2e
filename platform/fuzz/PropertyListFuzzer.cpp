// Fuzz target: one input is read as a property list (binary or XML) the way the application's
// readers read Info.plist files, launch jobs, receipts and preferences: every key, string, data,
// number and element below the top. Nothing in it may crash the reader or reach libplist's
// assertions; the strings handed out hold no NUL character, and a list that is read holds no
// more nodes and no deeper nesting than the limits of a list of its size.

#include "platform/codesign/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cs = sorvanto::platform::codesign;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Counts the nodes below and at `node` into `nodes` (each dictionary key one), and the deepest
// level into `deepest`.
void readEverything(plist_t node, unsigned depth, std::uint64_t& nodes, unsigned& deepest) {
    require(depth < 10000);
    ++nodes;
    deepest = depth > deepest ? depth : deepest;
    if (auto text = cs::PropertyList::string(node)) require(text->find('\0') == std::string::npos);
    (void)cs::PropertyList::data(node);
    (void)cs::PropertyList::boolean(node);
    (void)cs::PropertyList::integer(node);
    (void)cs::PropertyList::number(node);
    if (auto elements = cs::PropertyList::array(node)) {
        for (plist_t element : *elements) readEverything(element, depth + 1, nodes, deepest);
    }
    for (const auto& [key, value] : cs::PropertyList::entries(node)) {
        require(key.find('\0') == std::string::npos);
        require(cs::PropertyList::item(node, key) != nullptr);
        ++nodes;
        if (value) readEverything(value, depth + 1, nodes, deepest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cs::ByteSpan bytes(data, size);
    auto list = cs::PropertyList::parse(bytes);
    if (!cs::PropertyList::stringsReadable(bytes)) require(!list);
    if (list) {
        const auto limits = cs::PropertyListLimits::forSize(size);
        std::uint64_t nodes = 0;
        unsigned deepest = 0;
        readEverything(list->root(), 1, nodes, deepest);
        require(nodes <= limits.nodes && deepest <= limits.depth);
    }
    return 0;
}
