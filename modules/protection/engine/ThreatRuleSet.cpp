/*
 * Reads the rule file into a ThreatRuleSet and answers lookups against it. load reads the file,
 * parse turns its JSON into lists of rules, and the lookups walk these lists in file order, the
 * first match winning. parse fails as a whole only when the data is too big or is not a JSON
 * object; otherwise it drops unusable entries and keeps the rest. Extension IDs and digests are
 * lowercased both while parsing and in the lookups, and the two sides must stay in step.
 */
#include "modules/protection/engine/ThreatRuleSet.h"
#include "platform/ProcessFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/AsciiText.h"
#include "platform/BoundedFile.h"

namespace sorvanto {

namespace {

using Json = nlohmann::json;

// The members of an object key whose value must be an array of objects; anything else, one
// non-object element included, reads as an empty list.
std::vector<const Json*> objectList(const Json& top, const char* key) {
    // Points into top rather than copying, so top must outlive the list.
    std::vector<const Json*> list;
    auto it = top.find(key);
    if (it == top.end() || !it->is_array()) return list;
    for (const auto& element : *it) {
        if (!element.is_object()) return {};
        list.push_back(&element);
    }
    return list;
}

std::optional<std::string> stringField(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An array of strings, or nothing when missing or when any element is not a string.
std::optional<std::vector<std::string>> stringList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return list;
}

std::string unicodeLower(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A double as a signed 64-bit integer with its fraction cut off, or nothing outside that range.
std::optional<std::int64_t> truncated(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// A JSON number (or boolean) read as a signed 64-bit integer.
std::optional<std::int64_t> sizeField(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    // The library counts unsigned numbers as integers too, so they are kept out here and
    // range-checked below; a value above the signed maximum would otherwise turn negative.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_float()) return truncated(it->get<double>());
    return std::nullopt;
}

// A whole JSON number, or 0.
std::int64_t versionField(const Json& top) {
    auto it = top.find("version");
    if (it == top.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    const double value = it->get<double>();
    // 2.0 is accepted as version 2, while 2.5 gives 0. A whole number too large for the result,
    // such as 1e30, passes this test and becomes 0 on the next line.
    if (!std::isfinite(value) || std::trunc(value) != value) return 0;
    return truncated(value).value_or(0);
}

std::shared_ptr<const ThreatPatterns> compile(const std::optional<std::vector<std::string>>& texts,
                                              std::vector<std::string>& invalid) {
    // Adds the texts that did not compile to the set's common list. The patterns object is still
    // returned and matches with those that did; missing texts give one that matches nothing.
    auto patterns = std::make_shared<const ThreatPatterns>(texts);
    invalid.insert(invalid.end(), patterns->invalid().begin(), patterns->invalid().end());
    return patterns;
}

}  // namespace

std::optional<ThreatRuleSet> ThreatRuleSet::parse(std::string_view data) {
    // A size equal to the limit is refused as well, which is why load reads at most one byte less.
    if (data.size() >= kMaximumFileSize) return std::nullopt;
    // The last argument turns exceptions off; malformed JSON comes back as a discarded value,
    // tested below.
    const Json top = Json::parse(data.begin(), data.end(), nullptr, false);
    if (top.is_discarded() || !top.is_object()) return std::nullopt;

    ThreatRuleSet set;
    set.version = versionField(top);

    for (const Json* entry : objectList(top, "families")) {
        auto name = stringField(*entry, "name");
        auto kind = stringField(*entry, "kind");
        if (!name || !kind) continue;
        Family family{*name,
                      *kind,
                      stringList(*entry, "bundlePatterns"),
                      stringList(*entry, "labelPatterns"),
                      stringList(*entry, "pathPatterns"),
                      std::nullopt,
                      std::nullopt};
        if (auto it = entry->find("requireUnsigned"); it != entry->end() && it->is_boolean()) {
            family.requireUnsigned = it->get<bool>();
        }
        if (auto ids = stringList(*entry, "extensionIDs")) {
            // Lowercased here because the lookup by extension ID lowercases only the ID it is
            // asked for.
            for (auto& id : *ids) id = unicodeLower(id);
            family.extensionIDs = std::move(ids);
        }
        // Braces evaluate their contents in order, so invalidPatterns receives bundle, label and
        // path texts in that order. The family is copied in here because the next statement moves
        // it away.
        CompiledFamily compiled{family, compile(family.bundlePatterns, set.invalidPatterns),
                                compile(family.labelPatterns, set.invalidPatterns),
                                compile(family.pathPatterns, set.invalidPatterns)};
        set.families.push_back(std::move(family));
        set.compiledFamilies.push_back(std::move(compiled));
    }

    for (const Json* entry : objectList(top, "hashes")) {
        auto name = stringField(*entry, "name");
        auto kind = stringField(*entry, "kind");
        auto sha256 = stringField(*entry, "sha256");
        auto size = sizeField(*entry, "size");
        // The size must be at least 1 after conversion: 0.5 is cut to 0 and drops the rule, while
        // true reads as 1 and passes.
        if (!name || !kind || !sha256 || !size || *size < 1) continue;
        std::string digest = platform::AsciiText::lowercased(*sha256);
        // A SHA-256 digest is 32 bytes, hence 64 hex digits; surrounding spaces or a prefix drop
        // the rule.
        if (digest.size() != 64) continue;
        bool hex = true;
        for (char c : digest) hex = hex && isLowerHex(c);
        if (!hex) continue;
        set.hashes.push_back(HashRule{*name, *kind, std::move(digest), *size});
    }

    for (const Json* entry : objectList(top, "trustedTeams")) {
        auto teamID = stringField(*entry, "teamID");
        // An ID of the wrong form drops the entry; a missing name does not, as the ID then stands
        // in for it.
        if (!teamID || !isTeamID(*teamID)) continue;
        set.trustedTeams.push_back(TrustedTeam{*teamID, stringField(*entry, "name").value_or(*teamID)});
    }

    for (const Json* entry : objectList(top, "homepageRules")) {
        auto name = stringField(*entry, "name");
        auto kind = stringField(*entry, "kind");
        if (!name || !kind) continue;
        set.homepageRules.push_back(
            HomepageRule{*name, *kind, compile(stringList(*entry, "domainPatterns"), set.invalidPatterns)});
    }

    for (const Json* entry : objectList(top, "profileRules")) {
        auto name = stringField(*entry, "name");
        auto kind = stringField(*entry, "kind");
        if (!name || !kind) continue;
        auto identifiers = compile(stringList(*entry, "identifierPatterns"), set.invalidPatterns);
        auto names = compile(stringList(*entry, "namePatterns"), set.invalidPatterns);
        set.profileRules.push_back(ProfileRule{*name, *kind, std::move(identifiers), std::move(names)});
    }

    for (const Json* entry : objectList(top, "commandRules")) {
        auto name = stringField(*entry, "name");
        auto kind = stringField(*entry, "kind");
        if (!name || !kind) continue;
        // Only the exact text "threat" raises the severity; a missing, misspelt or differently
        // cased one gives suspicious.
        const auto severity = stringField(*entry, "severity") == std::optional<std::string>("threat")
                                  ? ThreatSeverity::threat
                                  : ThreatSeverity::suspicious;
        set.commandRules.push_back(
            CommandRule{*name, *kind, severity, compile(stringList(*entry, "patterns"), set.invalidPatterns)});
    }
    return set;
}

const ThreatRuleSet& ThreatRuleSet::empty() {
    // parse accepts this literal, so the result can be dereferenced without a test. It is built on
    // first use and shared by reference afterwards.
    static const ThreatRuleSet instance = *parse(R"({"version":0,"families":[]})");
    return instance;
}

std::string ThreatRuleSet::bundledResourcePath() {
    const auto own = platform::ProcessFiles::ownExecutable();
    if (!own) return {};
    const std::string& executable = *own;
    // <bundle>/Contents/MacOS/<program> → <bundle>/Contents/Resources/ThreatSignatures.json
    const auto programSlash = executable.rfind('/');
    if (programSlash == std::string::npos || programSlash == 0) return {};
    const std::string folder = executable.substr(0, programSlash);
    // For /A.app/Contents/MacOS/prog, folder is /A.app/Contents/MacOS, and cutting at its last
    // slash leaves /A.app/Contents. The empty path returned on failure is reported by load as
    // missing.
    const auto folderSlash = folder.rfind('/');
    if (folderSlash == std::string::npos) return {};
    return folder.substr(0, folderSlash) + "/Resources/ThreatSignatures.json";
}

ThreatRuleSet::Loaded ThreatRuleSet::load(const std::string& path) {
    if (path.empty()) return {empty(), Source::missing};
    struct stat status {};
    // lstat looks at the entry itself, so a dangling link does not count as missing. Other errors
    // go on to the read, and if that fails the source is unreadable. The caller can thus tell an
    // absent file from a broken one, though both give the empty rules.
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return {empty(), Source::missing};
    // Opened without blocking and read only as a regular file: a pipe in its place answers
    // nothing at once. A file at or above the limit is refused whole.
    const auto data = platform::BoundedFile::read(path, kMaximumFileSize - 1);
    if (!data) return {empty(), Source::unreadable};
    auto parsed = parse(*data);
    if (!parsed) return {empty(), Source::unreadable};
    return {std::move(*parsed), Source::file};
}

namespace {

const ThreatRuleSet::Loaded& bundledLoad() {
    // A static local is initialized once, even when several threads call, so bundled and
    // bundledSource describe the same load. A later change to the file is not seen by the running
    // process.
    static const ThreatRuleSet::Loaded loaded = ThreatRuleSet::load(ThreatRuleSet::bundledResourcePath());
    return loaded;
}

}  // namespace

const ThreatRuleSet& ThreatRuleSet::bundled() { return bundledLoad().rules; }

ThreatRuleSet::Source ThreatRuleSet::bundledSource() { return bundledLoad().source; }

// One matching text out of the three is enough. Families are tried one after another, so an
// earlier family that matches by path wins over a later one that matches by bundle ID.
std::optional<ThreatRuleSet::Family> ThreatRuleSet::family(const std::optional<std::string>& label,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<std::string>& bundleID,
                                                           bool isUnsigned) const {
    for (const auto& compiled : compiledFamilies) {
        // requireUnsigned is optional; unset and false both let signed items through to the
        // patterns.
        if (compiled.family.requireUnsigned == true && !isUnsigned) continue;
        // Empty texts are skipped, since a pattern such as .* would be found in them as well.
        if (bundleID && !bundleID->empty() && compiled.bundles->matches(*bundleID)) return compiled.family;
        if (label && !label->empty() && compiled.labels->matches(*label)) return compiled.family;
        if (path && !path->empty() && compiled.paths->matches(*path)) return compiled.family;
    }
    return std::nullopt;
}

std::optional<ThreatRuleSet::Family> ThreatRuleSet::family(const std::string& extensionID) const {
    // requireUnsigned is not consulted in this lookup: the extension ID alone decides.
    const std::string wanted = unicodeLower(extensionID);
    for (const auto& family : families) {
        if (!family.extensionIDs) continue;
        for (const auto& id : *family.extensionIDs) {
            if (id == wanted) return family;
        }
    }
    return std::nullopt;
}

std::set<std::int64_t> ThreatRuleSet::hashSizes() const {
    // A size missing from this set cannot match in hashRule, so a caller can rule out a file by
    // its size before computing a digest. Rules of equal size share one entry.
    std::set<std::int64_t> sizes;
    for (const auto& rule : hashes) sizes.insert(rule.size);
    return sizes;
}

std::optional<ThreatRuleSet::HashRule> ThreatRuleSet::hashRule(const std::string& sha256, std::int64_t size) const {
    const std::string digest = platform::AsciiText::lowercased(sha256);
    for (const auto& rule : hashes) {
        // Size and digest must both match; the same digest with another size finds nothing.
        if (rule.size == size && rule.sha256 == digest) return rule;
    }
    return std::nullopt;
}

bool ThreatRuleSet::isTeamID(std::string_view text) {
    // The form of an Apple team identifier; lowercase letters are refused, not converted.
    if (text.size() != 10) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace sorvanto
