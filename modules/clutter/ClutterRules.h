#pragma once
// The fixed rules of the clutter walk: folders never entered, folders kept whole as packages,
// files never offered, and the system and home locations that are off limits for a scan root.
// The tables are process-wide constants; look-ups are exact, and where a rule says lower-cased
// the tested text is lower-cased (ASCII) first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvanto {

class ClutterRules {
public:
    using NameSet = std::unordered_set<std::string>;

    // The hidden flag of a file or folder, in the BSD layout.
    static constexpr std::uint32_t kHiddenFlag = 0x00008000;
    // The flag of a cloud-only placeholder whose content is not on disk.
    static constexpr std::uint32_t kDatalessFlag = 0x40000000;

    // The rules for a home folder and an optional chosen root. Never fails.
    ClutterRules(std::string home, const std::optional<std::string>& root = std::nullopt);

    const std::string& home() const { return home_; }
    const std::vector<std::string>& excludedPrefixes() const { return excludedPrefixes_; }

    // True when the path equals one of the excluded prefixes or lies below one (compared as
    // characters: "/Library" excludes "/Library/Fonts" but not "/LibraryX").
    bool isSystemOrLibrary(std::string_view path) const;
    // True when a file must never be offered: hidden (leading "." or the hidden flag), a
    // skipped name, a developer file extension, or an excluded location.
    bool excludesFile(std::string_view path, std::string_view name, std::uint32_t flags) const;

    static const NameSet& skippedFolderNames();
    static const NameSet& cacheFolderNames();
    static const NameSet& skippedFolderExtensions();
    static const NameSet& packageExtensions();
    static const NameSet& largePackageExtensions();
    static const NameSet& comparablePackageExtensions();
    static const NameSet& skippedFileNames();
    static const NameSet& developerFileExtensions();
    static const std::vector<std::string>& systemPrefixes();
    // The folders below a home folder that are off limits, relative to it, in order.
    static const std::vector<std::string>& homePrefixes();

    // The ASCII lower-cased extension of a name (after its last "."; "" when it has none or the
    // only "." starts the name).
    static std::string lowercasedExtension(std::string_view name);
    static std::string lowercased(std::string_view text);

    bool operator==(const ClutterRules&) const = default;

private:
    std::string home_;
    std::vector<std::string> excludedPrefixes_;
};

}  // namespace sorvanto
