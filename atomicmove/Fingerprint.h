#pragma once
// The payload fingerprint: one SHA-256 value over the identity and metadata of every node of a
// payload (a file or a folder tree), every name, every symbolic-link target and every byte of
// every regular file, walked depth first with siblings in bytewise order. While walking it
// refuses payloads the tool will not move: mount crossings, hard-linked files, special nodes,
// locked objects, oversized or over-deep trees and, in strict mode, anything but a root-owned
// tree without group or other write and without set-ID bits.

#include "atomicmove/Attributes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanto::platform::codesign {
class Digester;
}

namespace sorvanto::AtomicMove {

namespace FingerprintLimits {
inline constexpr std::uint64_t nodes = 100'000;
inline constexpr int depth = 128;
inline constexpr std::uint64_t bytes = 8'589'934'592ull;  // 8 GiB of regular-file content
inline constexpr std::size_t linkTarget = 1024;           // targets must be shorter
}  // namespace FingerprintLimits

// The first field of every fingerprint. It never changes within format version 1: a
// fingerprint from one run (a snapshot, a stored receipt) is compared with one from another.
inline constexpr std::string_view FingerprintDomain = "Sorvanto atomic quarantine move payload fingerprint v1";

// The fingerprint of `name` inside `folder`, read through `root` (a descriptor pinned on it),
// as 64 lower-case hex digits; nothing after recording a failure. `rootAttributes` are the
// attributes pinned for the root at its current path; `expected` supplies the root's
// status-change time (the root's own when absent), so that a rename, which changes it, leaves
// the value unchanged. The root descriptor stays open.
std::optional<std::string> Fingerprint(int folder, const std::string& name, int root,
                                       const std::optional<Attributes>& expected, bool strict,
                                       const Attributes& rootAttributes);

// The node record hashed for each node, exposed for tests.
std::string NodeRecord(const Attributes& attributes);

}  // namespace sorvanto::AtomicMove
