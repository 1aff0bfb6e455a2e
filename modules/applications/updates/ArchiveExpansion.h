#pragma once
// Expands a downloaded zip or tar-family archive into a folder of the update's private working
// folder. Nothing of the archive may land outside that folder: absolute names, ".." steps,
// entries reached through a link, links whose targets climb out, and hard links to outside are
// refused, and so are devices, pipes and sockets. Set-user-ID, set-group-ID and sticky bits are
// dropped and owners are never set. Caps on the number of entries, the expanded bytes and the
// depth of names refuse expansion bombs before they fill the disk.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvanto::ArchiveExpansion {

struct Limits {
    std::uint64_t maximumEntries = 200'000;
    std::uint64_t maximumBytes = 16ull * 1024 * 1024 * 1024;
    // Components of an entry's name ("Tool.app/Contents/MacOS/Tool" is 4).
    std::size_t maximumDepth = 64;
};

enum class Format {
    zip,
    // tar, optionally compressed with gzip, bzip2 or xz.
    tar,
};

// Why an archive was not expanded; what was written so far stays in the destination.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The format of an archive kind ("zip", "tar", "tgz", "xz", "bz2", "tar.gz"); nothing for
// others (a disk image or a package is no archive this expands).
std::optional<Format> formatOfKind(const std::string& kind);

// Expands `archive` into the existing folder `destination`. Throws Refusal for an unsafe or
// over-large archive and for one that cannot be read as `format`.
void expand(const std::string& archive, Format format, const std::string& destination, const Limits& limits = {});

}  // namespace sorvanto::ArchiveExpansion
