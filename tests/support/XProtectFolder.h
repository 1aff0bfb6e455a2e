#pragma once
// Builds a folder shaped like the system's XProtect data (the resources folder of its bundle):
// the Gatekeeper database gk.db (written through SQLite, every value bound), the meta and
// signature property lists, the two YARA rule files, and the bundle's Info.plist one folder up.
// Every builder returns the path it wrote and throws std::runtime_error when it cannot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::testsupport {

class XProtectFolder {
public:
    // Creates `resources` (and its parents).
    explicit XProtectFolder(std::string resources);

    const std::string& resources() const { return resources_; }

    // gk.db with the tables blocked_teams(team_id) and blocked_hashes(hash): one row per value
    // (a missing team is NULL).
    std::string gatekeeperDatabase(const std::vector<std::optional<std::string>>& teams,
                                   const std::vector<std::vector<std::uint8_t>>& hashes) const;
    // XProtect.meta.plist: an XML property list with the dictionary body given.
    std::string metaPlist(std::string_view dictionaryBody) const;
    // XProtect.plist: an XML property list whose root array holds the elements given.
    std::string signaturePlist(std::string_view arrayBody) const;
    // XProtect.yara or XPScripts.yr (or any name), written as given.
    std::string ruleFile(const std::string& name, std::string_view text) const;
    // Any file of the folder, written as given (damaged sources).
    std::string rawFile(const std::string& name, std::string_view bytes) const;
    // The bundle's Contents/Info.plist, one folder above the resources, with its short version.
    std::string bundleInfo(const std::string& shortVersion) const;

    // An XML property list of a whole root element ("<array>...</array>").
    static std::string xmlPropertyList(std::string_view rootElement);
    // One signature entry: a dictionary with "Description", optional "LaunchServices" holding
    // "LSItemContentType", and "Matches" of the given match dictionaries.
    static std::string signature(const std::string& description, std::string_view matches,
                                 const std::optional<std::string>& contentType = std::nullopt);
    // One leaf match dictionary: "MatchType" "Match", "MatchFile" with the criteria given, and an
    // optional "Pattern" and "Identity" (base64 of the bytes).
    static std::string leaf(const std::optional<std::string>& name,
                            const std::optional<std::string>& pattern = std::nullopt,
                            const std::optional<std::vector<std::uint8_t>>& identity = std::nullopt,
                            const std::optional<std::int64_t>& maxSize = std::nullopt,
                            const std::optional<std::string>& typeIdentifier = std::nullopt);

private:
    std::string resources_;
};

}  // namespace sorvanto::testsupport
