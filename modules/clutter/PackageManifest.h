#pragma once
// What makes two package bundles the same: their identity (kind, and for an application its
// identifier, version and build), the shape of their trees, and the bytes of their files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto {

struct PackageManifest {
    struct Entry {
        std::string relativePath;               // below the bundle root, no leading "/"
        char type = 'f';                        // 'd' folder, 'l' symbolic link, 'f' regular file
        std::int64_t size = 0;                  // the length of a file; 0 otherwise
        std::optional<std::string> linkTarget;  // a link's stored target

        bool operator==(const Entry&) const = default;
    };

    std::vector<Entry> entries;    // every folder, link and file below the root, by relative path
    std::int64_t allocated = 0;    // blocks x 512 of the regular files
    std::int64_t logicalSize = 0;  // lengths of the regular files
    std::string shape;             // SHA-256 of one line per entry, lower-case hexadecimal

    using IsCancelled = std::function<bool()>;
    using FlagsProbe = std::function<std::optional<std::uint32_t>(const std::string& path)>;

    // The manifest of a bundle, walked without following links or leaving its volume; nothing
    // when the walk cannot start, meets a folder it cannot read or a cloud-only entry, or is
    // cancelled (polled every 256 entries).
    static std::optional<PackageManifest> read(const std::string& bundle, const IsCancelled& isCancelled,
                                               const FlagsProbe& flags = {});
    // The code directory hash of the bundle's signature, lower-case hexadecimal, or nothing.
    static std::optional<std::string> codeDirectoryHash(const std::string& bundle);
    // "signature:" + code directory hash + ":" + resource seal digest + ":" + shape for an
    // application of more than `signatureRouteAbove` bytes of file data whose signature holds
    // (its code and sealed resources check out, so the hash and the seal stand for the bytes),
    // else "content:" + the SHA-256 of every file's relative path and bytes in manifest order;
    // nothing when a file cannot be read or is cloud-only, or on cancellation.
    static constexpr std::int64_t kSignatureRouteAbove = 1'073'741'824;
    static std::optional<std::string> contentSignature(const std::string& bundle, const PackageManifest& manifest,
                                                       const IsCancelled& isCancelled, const FlagsProbe& flags = {},
                                                       std::int64_t signatureRouteAbove = kSignatureRouteAbove);
};

namespace PackageIdentity {
// The grouping key of a bundle: "app" U+001F identifier U+001F short version U+001F version for
// an application (nothing without a readable identifier), "document:" + extension otherwise.
std::optional<std::string> of(const std::string& bundle);
}  // namespace PackageIdentity

}  // namespace sorvanto
