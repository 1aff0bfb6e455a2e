#pragma once
// What libplist would build from a property list's bytes, reckoned before it builds anything.
//
// libplist copies an object of a binary list once for every reference to it, so a list of a few
// dozen bytes whose arrays refer many times to the next expands to billions of nodes; it also
// builds and frees a list by recursion, so a deep enough nesting (binary or XML) overflows the
// stack. The walk here reads a binary list's trailer, offset table and references once, each
// object's expanded size kept once worked out, so that the walk is linear in the file; for an
// XML list it counts the element tags and their nesting. A list that passes a limit, refers to
// itself, or whose tables do not hold together is refused before libplist sees it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/codesign/Digest.h"

namespace sorvanto::platform::codesign {

struct PropertyListLimits {
    // Nodes libplist builds, every shared reference copied (each dictionary key is a node).
    std::uint64_t nodes = 0;
    // Bytes of the strings, keys and data in those nodes.
    std::uint64_t payloadBytes = 0;
    // Containers within containers, the top object at depth 1.
    unsigned depth = 0;

    // The limits of a list of `size` bytes read by any of the application's readers. An honest
    // writer shares strings, numbers and data but never containers, so its list expands to at
    // most one node per reference (one byte or more each) and to short strings copied per
    // reference; no real list nests more than a dozen levels.
    static PropertyListLimits forSize(std::size_t size);
};

struct PropertyListShape {
    std::uint64_t nodes = 0;
    std::uint64_t payloadBytes = 0;
    unsigned depth = 0;
};

// The shape of the list in `bytes` when it stays within `limits`: exact for a binary list, and
// for an XML list an upper bound (every element tag counted as a node, its text as payload).
// Nothing when it passes a limit, refers to itself, or its tables or tags do not hold together.
// Bytes that are neither a binary list nor tags (libplist refuses them) have an empty shape.
std::optional<PropertyListShape> measurePropertyList(ByteSpan bytes, const PropertyListLimits& limits);

}  // namespace sorvanto::platform::codesign
