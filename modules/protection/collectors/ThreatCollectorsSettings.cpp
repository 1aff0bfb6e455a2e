// Configuration profiles and browser start pages: settings, judged from what the remediation
// side read, never from the disk.

#include <openssl/evp.h>

#include <cctype>
#include <set>

#include "modules/protection/collectors/CollectorSupport.h"
#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/ThreatCron.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto::ThreatCollectors {

using namespace support;

namespace {

// Encodes without line breaks. Every three bytes begun take four characters, and EVP_EncodeBlock
// adds a closing zero byte, hence the one extra: 4 bytes reserve 4 * 2 + 1 = 9, of which 8 are
// text.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The count returned leaves out the closing zero, so this cuts it off. Empty input ends as an
    // empty string.
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

// The first homepage rule with a domain pattern found in the host.
const ThreatRuleSet::HomepageRule* hijacker(const ThreatEngine& engine, const std::string& host) {
    std::string lower = host;
    // The cast to unsigned char is required, since tolower is undefined for negative values and
    // char may be signed.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An empty host never reaches the patterns, as one that accepts empty text would otherwise
    // call it a hijacker.
    if (lower.empty()) return nullptr;
    for (const auto& rule : engine.rules.homepageRules) {
        if (rule.domains && rule.domains->matches(lower)) return &rule;
    }
    return nullptr;
}

// The pieces of a setting's value between commas and white space.
std::vector<std::string> pieces(const std::string& value) {
    std::vector<std::string> out;
    std::string current;
    for (const char c : value) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            // Separators in a row give no empty pieces: "a.example, b.example" yields two pieces
            // although a comma and a space stand between them.
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Gives one match for each browser, the gravest that applies: a known hijacker, then control of
// extensions, then control of the start page or search engine. The last is the fallback for
// whatever settings remain, so the browser passed in must have at least one setting in the list.
std::optional<ThreatMatch> browserMatch(const ThreatEngine& engine, const std::string& browser,
                                        const std::vector<ThreatProfiles::BrowserSetting>& settings) {
    std::vector<std::string> hosts;
    bool extensions = false;
    for (const auto& setting : settings) {
        if (setting.browser != browser) continue;
        if (startsWith(setting.key, "Extension")) extensions = true;
        // Hosts are taken from each setting of this browser, whatever its key, and a value may
        // hold several. Pieces without a host drop out here.
        for (const auto& piece : pieces(setting.value)) {
            if (auto host = ThreatHomepages::host(piece)) hosts.push_back(*host);
        }
    }
    for (const auto& host : hosts) {
        // The first host that fits a rule ends the search, so only that one is named in the
        // reason.
        if (hijacker(engine, host)) {
            return ThreatMatch{tr("Browser hijacker"), "hijacker", ThreatSource::localRule, ThreatSeverity::threat,
                               tr("Sets ") + browser + tr(" to ") + host + tr(", a known browser hijacker")};
        }
    }
    if (extensions) {
        return ThreatMatch{tr("Managed browser"), "suspicious", ThreatSource::heuristic, ThreatSeverity::suspicious,
                           tr("Installs or controls ") + browser + tr(" extensions")};
    }
    return ThreatMatch{tr("Managed browser"), "suspicious", ThreatSource::heuristic, ThreatSeverity::suspicious,
                       tr("Controls the ") + browser + tr(" start page or search engine")};
}

}  // namespace

// A profile is reported if a rule fits it or if it sets anything for a browser; with neither it is
// left out.
std::vector<ThreatFinding> profiles(const std::vector<ThreatProfiles::Profile>& installed, const ThreatEngine& engine) {
    std::vector<ThreatFinding> findings;
    for (const auto& profile : installed) {
        if (startsWith(profile.identifier, "com.apple.")) continue;
        std::vector<ThreatMatch> matches;
        for (const auto& rule : engine.rules.profileRules) {
            // An empty identifier or name is not offered to the patterns. Either one fitting is
            // enough, and a rule without patterns never hits.
            const bool hit =
                (!profile.identifier.empty() && rule.identifiers && rule.identifiers->matches(profile.identifier)) ||
                (!profile.name.empty() && rule.names && rule.names->matches(profile.name));
            if (!hit) continue;
            matches.push_back({rule.name, rule.kind, ThreatSource::localRule, ThreatSeverity::threat,
                               localizedText("Matches the %@ rule (%@)", {rule.name, rule.kind})});
            // Only the first fitting rule counts; the matches for browsers below are added to it.
            break;
        }
        // The set brings each browser up once, however many settings it has, and in a fixed order.
        std::set<std::string> browsers;
        for (const auto& setting : profile.browserSettings) browsers.insert(setting.browser);
        for (const auto& browser : browsers) {
            if (auto match = browserMatch(engine, browser, profile.browserSettings)) matches.push_back(*match);
        }
        if (matches.empty()) continue;
        ThreatFinding finding;
        finding.kind = ThreatFinding::Kind::profile;
        finding.name = profile.name;
        finding.icon = ItemIcons::Symbol{"gearshape.2"};
        finding.matches = std::move(matches);
        finding.subject = "profile:" + profile.digest;
        // Base64 keeps a colon or space inside the identifier from being taken for part of the
        // action's own form.
        finding.settingAction = "profile:" + base64(profile.identifier);
        finding.note = tr("From ") + profile.organization.value_or(profile.identifier);
        findings.push_back(std::move(finding));
    }
    return findings;
}

// Stricter than the profiles above: a start page is reported only when its host fits a homepage
// rule, and a value without a host is skipped.
std::vector<ThreatFinding> homepages(const std::vector<ThreatHomepages::Setting>& settings,
                                     const ThreatEngine& engine) {
    std::vector<ThreatFinding> findings;
    for (const auto& setting : settings) {
        const auto host = ThreatHomepages::host(setting.value);
        if (!host) continue;
        const auto* rule = hijacker(engine, *host);
        if (!rule) continue;
        ThreatFinding finding;
        finding.kind = ThreatFinding::Kind::homepage;
        finding.name = setting.browser + tr(" start page");
        finding.icon = ItemIcons::Symbol{"safari"};
        finding.matches = {{rule->name, rule->kind, ThreatSource::localRule, ThreatSeverity::threat,
                            setting.browser + tr(" opens ") + *host + tr(", a known browser hijacker")}};
        // The zero bytes keep the three parts apart in the digest. The same page set by two
        // sources of one browser gives two subjects, though both share the action below, which
        // carries only the bundle ID.
        finding.subject = "homepage:" + threatDigest(setting.bundleID + '\0' + setting.source + '\0' + setting.value);
        finding.settingAction = "homepage:" + setting.bundleID;
        finding.note = setting.value;
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace sorvanto::ThreatCollectors
