// Chromium-family browser extensions: installed ones a family names, and ones forced into a
// browser from outside its store.

#include <nlohmann/json.hpp>

#include "model/FileWalker.h"
#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "platform/Browsers.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"

namespace sorvanto::ThreatCollectors {

using namespace support;

namespace {

// This is 4,194,303 bytes, one short of 4 MiB. It bounds both manifest.json and the locale's
// messages.json.
constexpr std::size_t kManifestLimit = 0x3FFFFF;
constexpr std::size_t kSideloadLimit = 0xFFFFF;

std::string lowered(std::string text) {
    // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
    // values other than EOF, which a signed char yields for bytes above 127.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file's JSON object, or nothing when it is unreadable, too large or not an object.
std::optional<nlohmann::json> readObject(const std::string& path, std::size_t limit) {
    const auto bytes = platform::PropertyListFile::readBytes(path, limit);
    if (!bytes) return std::nullopt;
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception, so a broken file is skipped and the scan goes on.
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A missing key and a value of another type give the same empty result, so callers need no type
// check of their own.
std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The manifest's display name; a "__MSG_key__" name is looked up in the default locale's
// messages (key compared without letter case).
std::optional<std::string> extensionName(const nlohmann::json& manifest, const std::string& version) {
    const auto name = stringAt(manifest, "name");
    if (!name) return std::nullopt;
    if (!startsWith(*name, "__MSG_") || !endsWith(*name, "__")) return name;
    // "__MSG_appName__" has 15 characters; dropping 6 in front and 2 behind leaves 7, "appName",
    // compared as "appname". The size test covers "__MSG__", which passes both checks above with 7
    // characters and would make the unsigned subtraction wrap around.
    const std::string key = name->size() >= 8 ? lowered(name->substr(6, name->size() - 8)) : std::string();
    const std::string locale = stringAt(manifest, "default_locale").value_or("en");
    const auto messages = readObject(version + "/_locales/" + locale + "/messages.json", kManifestLimit);
    // Wherever the lookup fails, the raw placeholder is returned rather than nothing, so the
    // caller's fallback to the identifier applies only when the manifest has no name string.
    if (!messages) return name;
    for (const auto& [entryKey, value] : messages->items()) {
        if (lowered(entryKey) != key) continue;
        if (!value.is_object()) return name;
        const auto message = stringAt(value, "message");
        return message ? message : name;
    }
    return name;
}

// Used when the extension's identifier itself is listed by a family; matches by name or path go
// through ThreatEngine::familyMatch instead.
ThreatMatch identifierMatch(const ThreatRuleSet::Family& family) {
    return {family.name, family.kind, ThreatSource::localRule, ThreatSeverity::threat,
            tr("Extension identifier of ") + family.name};
}

}  // namespace

const std::vector<ExternalExtensionPlace>& linuxExternalExtensionFolders() {
    // Where this platform's builds of the Chromium family read extensions installed from
    // outside the store: folders of the system, beside each browser's installation.
    // (The browser catalogue.)
    static const std::vector<ExternalExtensionPlace> places = [] {
        std::vector<ExternalExtensionPlace> made;
        for (const auto& browser : platform::Browsers::catalogue()) {
            if (browser.externalExtensionFolders.empty()) continue;
            made.push_back({browser.name, browser.bundleID, browser.externalExtensionFolders});
        }
        return made;
    }();
    return places;
}

// chromiumExtensions compares this text exactly; an external_update_url that differs in any
// character counts as outside the store.
const std::string& storeUpdateURL() {
    static const std::string url = "https://clients2.google.com/service/update2/crx";
    return url;
}

// Two passes fill one list. Installed extensions are reported only when a family names them, while
// sideloaded ones are reported for the way they are installed, with a family match added if there
// is one. The second pass runs only with includeSideloaded.
std::vector<ThreatFinding> chromiumExtensions(const std::vector<PrivacyScanner::ChromiumProfile>& profiles,
                                              const std::string& home, const ThreatEngine& engine,
                                              const IgnoreList& ignoreList, bool includeSideloaded) {
    std::vector<ThreatFinding> findings;
    for (const auto& profile : profiles) {
        for (const auto& folder : FileWalker::children(profile.path + "/Extensions")) {
            if (ignoreList.contains(folder)) continue;
            const std::string identifier = lastComponent(folder);
            std::optional<std::string> version;
            // The first child folder holding a manifest stands for the whole extension; further
            // versions beside it are not read. The finding still covers the extension's folder
            // with everything in it.
            for (const auto& candidate : FileWalker::children(folder)) {
                if (exists(candidate + "/manifest.json")) {
                    version = candidate;
                    break;
                }
            }
            if (!version) continue;
            const auto manifest = readObject(*version + "/manifest.json", kManifestLimit);
            if (!manifest) continue;
            // The identifier stands in for a missing name, so both the rule lookup below and the
            // finding have text to work with.
            const std::string name = extensionName(*manifest, *version).value_or(identifier);
            std::optional<ThreatMatch> match;
            // The identifier is tried first, as the more exact evidence. Name and folder are
            // consulted only when no family lists it, so an extension gets one match at most.
            if (auto family = engine.rules.family(identifier)) {
                match = identifierMatch(*family);
            } else if (auto named = engine.rules.family(name, folder, std::nullopt, false)) {
                match = ThreatEngine::familyMatch(*named);
            }
            if (!match) continue;
            ThreatFinding finding;
            finding.kind = ThreatFinding::Kind::browserExtension;
            finding.name = name + " (" + profile.browser + ")";
            finding.paths = {folder};
            finding.icon = ItemIcons::Symbol{"puzzlepiece.extension"};
            finding.matches = {*match};
            finding.runningBundleIDs = {profile.bundleID};
            findings.push_back(std::move(finding));
        }
    }
    if (!includeSideloaded) return findings;

    const auto system = platform::SystemPaths::current();
    struct Place {
        std::string browser;
        std::string bundleID;
        std::vector<std::string> folders;
    };
    std::vector<Place> places;
    for (const auto& browser : PrivacyScanner::chromiumBrowsers()) {
        const std::string relative = "/Library/Application Support/" + browser.folder + "/External Extensions";
        // The same relative folder is searched twice, under the user's home and under the system
        // root, because an extension can be placed for one user or for the whole machine.
        places.push_back({browser.name, browser.bundleID, {home + relative, system.resolve(relative)}});
    }
    for (const auto& place : linuxExternalExtensionFolders()) {
        std::vector<std::string> folders;
        // Catalogue folders are resolved through SystemPaths like the system folder above, so both
        // follow the same root.
        for (const auto& folder : place.folders) folders.push_back(system.resolve(folder));
        places.push_back({place.browser, place.bundleID, std::move(folders)});
    }
    for (const auto& browser : places) {
        for (const auto& folder : browser.folders) {
            for (const auto& file : FileWalker::children(folder)) {
                if (!endsWith(file, ".json") || ignoreList.contains(file)) continue;
                const auto object = readObject(file, kSideloadLimit);
                if (!object) continue;
                // A local package path is enough by itself. Without one, the entry counts only if
                // it names an update address other than the store's; an entry with neither key is
                // left out.
                bool sideloaded = object->contains("external_crx");
                if (!sideloaded) {
                    const auto url = stringAt(*object, "external_update_url");
                    sideloaded = url && *url != storeUpdateURL();
                }
                if (!sideloaded) continue;
                std::string identifier = lastComponent(file);
                // Removes ".json", 5 characters, which the check at the top of the loop
                // guarantees: "abcd.json" becomes "abcd". The remaining file name is the extension
                // identifier.
                identifier.erase(identifier.size() - 5);
                ThreatFinding finding;
                finding.kind = ThreatFinding::Kind::browserExtension;
                finding.name = identifier + " (" + browser.browser + ")";
                finding.paths = {file};
                finding.icon = ItemIcons::Symbol{"puzzlepiece.extension"};
                // Files outside the home folder are marked as needing administrator rights. An
                // empty home is tested first because its prefix would be just "/", which fits
                // every absolute path. The added slash keeps "/home/user2" from passing as part of
                // "/home/user".
                finding.admin = home.empty() || !startsWith(file, home + "/");
                finding.matches = {{tr("Sideloaded extension"), "suspicious", ThreatSource::heuristic,
                                    ThreatSeverity::suspicious,
                                    tr("Installs a ") + browser.browser + tr(" extension from outside its store")}};
                // The heuristic match stays first and the family match follows it, so the finding
                // keeps both reasons.
                if (auto family = engine.rules.family(identifier)) finding.matches.push_back(identifierMatch(*family));
                finding.runningBundleIDs = {browser.bundleID};
                findings.push_back(std::move(finding));
            }
        }
    }
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
