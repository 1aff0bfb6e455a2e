/*
 * Builds a snapshot of one XProtect resources folder and answers block queries from it. The cached
 * path compares the status of the five source files with the key stored beside the last snapshot
 * and loads again only when they differ. Loading reads the Gatekeeper database, the meta property
 * list, the signature list and the two rule files in that order, which also fixes the order of the
 * reported issues. A source that cannot be used leaves its fields at their defaults or partly
 * filled and does not stop the others. Queries use the snapshot, except that the rule file paths
 * are checked on disk again.
 */
#include "modules/protection/engine/XProtectData.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string_view>

#include <sqlite3.h>

#include "model/LockedCache.h"
#include "modules/protection/engine/ThreatRuleSet.h"
#include "modules/protection/engine/ThreatYara.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/Utf8.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto {

namespace {

using List = platform::codesign::PropertyList;

// The order here is the order of the parts in changeKey, and load counts sourceFiles over the same
// list.
constexpr std::array<const char*, 5> kSourceNames{"gk.db", "XProtect.plist", "XProtect.meta.plist", "XProtect.yara",
                                                  "XPScripts.yr"};
constexpr std::int64_t kMaximumRuleFileSize = 64 * 1024 * 1024;  // counted only below this
// Applies to both property lists that can supply the version: the meta list and the bundle's
// Info.plist.
constexpr std::size_t kMaximumMetaSize = 16 * 1024 * 1024;

// The key is the changeKey taken before the data was loaded; the entry is used only while a fresh
// changeKey equals it.
struct Cached {
    std::string key;
    XProtectData data;
};

LockedCache<std::string, Cached>& cache() {
    static LockedCache<std::string, Cached> instance;
    return instance;
}

// lstat looks at the link itself, so a link whose target is gone still exists here, while the stat
// in changeKey records it as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The whole file when it can be read and is smaller than `limit` bytes.
std::optional<std::vector<std::uint8_t>> readBelow(const std::string& path, std::int64_t limit) {
    // The reader takes the largest size allowed, hence the minus one: a limit of 100 admits files
    // of up to 99 bytes.
    return ThreatYara::readWhole(path, limit - 1, true);
}

// A file URI for SQLite: every byte outside the unreserved set and "/" percent-encoded.
std::string fileURI(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        // The caller appends its own query, so a "?" or "#" in a folder name must not end the path
        // early, nor a "%" start an escape.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(digits[c >> 4]);
            uri.push_back(digits[c & 0x0F]);
        }
    }
    return uri;
}

// Two digits per byte, high half first, so the 20 bytes of a code hash give 40 characters.
// blockedHash compares text exactly, so the lower case matters.
std::string lowerHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Integers are tried first and printed in full. Other numbers get 17 significant digits, enough to
// tell any two doubles apart: 2.5 gives "2.5", but 2.1 gives "2.1000000000000001". An empty result
// means the node is neither.
std::string numberText(plist_t node) {
    if (auto value = List::integer(node)) return std::to_string(*value);
    if (auto value = List::number(node)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", *value);
        return text;
    }
    return {};
}

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives the
// current folder.
std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether a line of a rule file starting at `at` declares a rule, as the pattern
// ^[ \t]*((private|global)[ \t]+)*rule[ \t]+[A-Za-z_] reads it.
bool declaresRule(const std::string& text, std::size_t at) {
    // Stops at the end of the text, so the index returned never exceeds text.size(), the last
    // position that compare in the next helper accepts without throwing.
    auto blanks = [&](std::size_t i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        return i;
    };
    auto word = [&](std::size_t i, const char* w) {
        return text.compare(i, std::char_traits<char>::length(w), w) == 0;
    };
    std::size_t i = blanks(at);
    // Each modifier found starts the search over, so "private global rule A" takes two rounds and
    // a third that finds nothing. Order and repetition do not matter.
    for (bool modifier = true; modifier;) {
        modifier = false;
        for (const char* w : {"private", "global"}) {
            const std::size_t length = std::char_traits<char>::length(w);
            // The blank after the modifier is required, so "privaterule" is not read as "private"
            // followed by "rule".
            if (word(i, w) && i + length < text.size() && (text[i + length] == ' ' || text[i + length] == '\t')) {
                i = blanks(i + length);
                modifier = true;
                break;
            }
        }
    }
    if (!word(i, "rule")) return false;
    i += 4;
    // Turns away longer words such as "rules" and a bare "rule" at the end of the text.
    if (i >= text.size() || (text[i] != ' ' && text[i] != '\t')) return false;
    i = blanks(i);
    if (i >= text.size()) return false;
    const char c = text[i];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

std::string XProtectData::systemResources() {
    return platform::SystemPaths::current().resolve(
        "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Resources");
}

// Joins name, inode, size and modification time down to the nanosecond for each source, as in
// "gk.db:12:4096:1700000000:0|XProtect.plist:-". The inode reveals a file replaced by another of
// equal size and time.
std::string XProtectData::changeKey(const std::string& resources) {
    std::string key;
    for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
        if (i > 0) key += '|';
        key += kSourceNames[i];
        struct stat st {};
        // stat follows links, so a change in a link's target changes the key too.
        if (::stat((resources + "/" + kSourceNames[i]).c_str(), &st) == 0) {
            key += ":" + std::to_string(static_cast<std::uint64_t>(st.st_ino)) + ":" +
                   std::to_string(static_cast<std::int64_t>(st.st_size)) + ":" + std::to_string(st.st_mtim.tv_sec) +
                   ":" + std::to_string(st.st_mtim.tv_nsec);
        } else {
            key += ":-";
        }
    }
    return key;
}

XProtectData XProtectData::current(const std::string& resources) {
    // The key must be taken before loading: if a file changes meanwhile, the stored key is already
    // outdated and the next call loads again.
    const std::string key = changeKey(resources);
    if (auto hit = cache().get(resources); hit && hit->key == key) return hit->data;
    XProtectData data = load(resources);
    cache().set(resources, Cached{key, data});
    return data;
}

XProtectData::GatekeeperData XProtectData::readGatekeeperDatabase(const std::string& path) {
    GatekeeperData result;
    // An absent database is no issue; only one that is present but unreadable is reported.
    if (!exists(path)) return result;
    sqlite3* database = nullptr;
    // With immutable set, SQLite takes no locks and looks for no changes, so it treats the file as
    // fixed for as long as it is open.
    const std::string uri = fileURI(path) + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &database, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
        !database) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed.
        if (database) sqlite3_close(database);
        result.issue = "gk.db";
        return result;
    }
    // The file comes from outside: its schema runs no functions with side effects.
    sqlite3_db_config(database, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Defensive mode turns off the SQL features that could deliberately corrupt a database file.
    sqlite3_db_config(database, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

    // Stays false unless the teams query runs to its last row; the hash step below turns that into
    // an issue.
    bool teamsComplete = false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT team_id FROM blocked_teams", -1, &statement, nullptr) == SQLITE_OK) {
        int rows = 0;
        while (true) {
            // Stopping at the cap leaves the table marked incomplete, but the teams gathered so
            // far are kept.
            if (rows >= kMaximumRows) break;
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) {
                teamsComplete = true;
                break;
            }
            if (step != SQLITE_ROW) break;
            ++rows;
            const auto* text = sqlite3_column_text(statement, 0);
            if (!text) continue;
            // The length is asked for after the text, because fetching the text may convert the
            // value and change its byte count.
            std::string team(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
            if (ThreatRuleSet::isTeamID(team)) result.teams.insert(std::move(team));
        }
    }
    // Finalizing a null statement does nothing, so this also covers a query that failed to
    // prepare.
    sqlite3_finalize(statement);
    statement = nullptr;

    if (sqlite3_prepare_v2(database, "SELECT hash FROM blocked_hashes", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        result.issue = "gk.db";
    } else {
        int rows = 0;
        bool complete = false;
        while (rows < kMaximumRows) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) {
                complete = true;
                break;
            }
            if (step != SQLITE_ROW) break;
            ++rows;
            const int length = sqlite3_column_bytes(statement, 0);
            // Values of 20 to 64 bytes are accepted and cut to their first 20, so a 32-byte hash
            // is stored as the 40 digits of its leading 20 bytes.
            if (length < 20 || length > 64) continue;
            const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
            if (!blob) continue;
            result.hashes.insert(lowerHex(blob, 20));
        }
        // Either table ending early, by an error or at the row cap, marks the database once; the
        // rows already read remain in the result.
        if (!complete || !teamsComplete) result.issue = "gk.db";
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return result;
}

// Tests the start of each line with declaresRule. A file that cannot be read, or is too large,
// counts as zero rules, just like an absent one.
int XProtectData::countYaraRules(const std::string& path) {
    auto bytes = readBelow(path, kMaximumRuleFileSize);
    if (!bytes) return 0;
    const std::string text = repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    int count = 0;
    std::size_t at = 0;
    while (true) {
        if (declaresRule(text, at)) ++count;
        // The next line: after any line terminator.
        std::size_t i = at;
        bool found = false;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            // A CR LF pair is taken as two line ends; the empty line between them declares
            // nothing, so the count stays right.
            if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D) {
                i += 1;
                found = true;
                break;
            }
            // C2 85 is the UTF-8 form of U+0085, the next-line character.
            if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
                i += 2;
                found = true;
                break;
            }
            // E2 80 A8 and E2 80 A9 are the line and paragraph separators, U+2028 and U+2029.
            if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                i += 3;
                found = true;
                break;
            }
            ++i;
        }
        // The text ended without another terminator, so the line just tested was the last.
        if (!found) break;
        at = i;
    }
    return count;
}

XProtectData XProtectData::load(const std::string& resources) {
    XProtectData data;
    data.resources = resources;
    for (const char* name : kSourceNames) data.sourceFiles += exists(resources + "/" + name) ? 1 : 0;

    auto gatekeeper = readGatekeeperDatabase(resources + "/gk.db");
    data.blockedTeams = std::move(gatekeeper.teams);
    data.blockedCodeHashes = std::move(gatekeeper.hashes);
    if (gatekeeper.issue) data.issues.push_back(*gatekeeper.issue);

    const std::string metaPath = resources + "/XProtect.meta.plist";
    auto meta = platform::PropertyListFile::read(metaPath, kMaximumMetaSize);
    if (meta && List::isDictionary(meta->root())) {
        plist_t version = List::item(meta->root(), "Version");
        // A version of another type, such as a string, is passed over here, which leaves the
        // Info.plist fallback to supply one.
        if (version && (List::integer(version) || List::number(version))) data.version = numberText(version);
        plist_t blacklist = List::item(meta->root(), "ExtensionBlacklist");
        if (blacklist && List::isDictionary(blacklist)) {
            auto extensions = List::array(List::item(blacklist, "Extensions"));
            // One element that is not a dictionary discards the whole list. Without an array this
            // starts false, so the second loop never dereferences an empty optional.
            bool allDictionaries = extensions.has_value();
            if (extensions) {
                for (plist_t element : *extensions) allDictionaries = allDictionaries && List::isDictionary(element);
            }
            if (allDictionaries) {
                for (plist_t element : *extensions) {
                    auto bundleID = List::string(List::item(element, "CFBundleIdentifier"));
                    if (!bundleID || bundleID->empty()) continue;
                    auto team = List::string(List::item(element, "Developer Identifier"));
                    // An entry without a well-formed team keeps none, and isBlockedExtension then
                    // matches it whoever the developer is.
                    if (team && !ThreatRuleSet::isTeamID(*team)) team.reset();
                    data.blockedExtensions.push_back(BlockedExtension{*bundleID, team});
                }
            }
        }
    } else if (exists(metaPath)) {
        data.issues.push_back("XProtect.meta.plist");
    }
    if (!data.version) {
        // The parent of the resources folder holds the bundle's Info.plist: for
        // ".../Contents/Resources" it is ".../Contents/Info.plist".
        auto info = platform::PropertyListFile::read(parentFolder(resources) + "/Info.plist", kMaximumMetaSize);
        if (info && List::isDictionary(info->root())) {
            data.version = List::string(List::item(info->root(), "CFBundleShortVersionString"));
        }
    }

    // The added one cancels the one readBelow takes off, so a file of exactly
    // kMaximumSignatureFileSize bytes is still read.
    if (auto bytes = readBelow(resources + "/XProtect.plist", kMaximumSignatureFileSize + 1)) {
        auto list = List::parse(platform::codesign::ByteSpan(bytes->data(), bytes->size()));
        std::optional<std::vector<plist_t>> entries = list ? List::array(list->root()) : std::nullopt;
        bool usable = entries.has_value();
        if (entries) {
            for (plist_t entry : *entries) usable = usable && List::isDictionary(entry);
        }
        if (usable) {
            std::vector<XProtectSignature> signatures;
            for (plist_t entry : *entries) {
                // An entry that does not parse is dropped alone, unlike a non-dictionary entry,
                // which makes the whole file unusable.
                if (auto signature = XProtectSignature::parse(entry)) signatures.push_back(std::move(*signature));
            }
            if (auto set = XProtectSignatureSet::make(std::move(signatures))) {
                data.signatureSet = std::move(set);
            } else {
                // Patterns that would need a larger search table than allowed: unusable data.
                data.issues.push_back("XProtect.plist");
            }
        } else {
            data.issues.push_back("XProtect.plist");
        }
    }

    data.yaraRuleCount = countYaraRules(resources + "/XProtect.yara");
    data.scriptRuleCount = countYaraRules(resources + "/XPScripts.yr");
    return data;
}

// Asks the disk at the time of the call, so the answer can differ from what load saw.
std::vector<std::string> XProtectData::programRuleFiles() const {
    const std::string path = resources + "/XProtect.yara";
    if (!exists(path)) return {};
    return {path};
}

std::vector<std::string> XProtectData::scriptRuleFiles() const {
    const std::string path = resources + "/XPScripts.yr";
    if (!exists(path)) return {};
    return {path};
}

// The same bundle identifier may be listed for several teams, so a team mismatch moves on to the
// next entry. Without a teamID, only entries that name no team can match.
bool XProtectData::isBlockedExtension(const std::string& bundleID, const std::optional<std::string>& teamID) const {
    for (const auto& entry : blockedExtensions) {
        if (entry.bundleID != bundleID) continue;
        if (!entry.teamID || (teamID && *teamID == *entry.teamID)) return true;
    }
    return false;
}

// The hashes must be lower-case hexadecimal of 40 digits to match what readGatekeeperDatabase
// stored. With several matches, the first in string order is returned.
std::optional<std::string> XProtectData::blockedHash(const std::set<std::string>& hashes) const {
    if (blockedCodeHashes.empty()) return std::nullopt;
    for (const auto& hash : hashes) {
        if (blockedCodeHashes.count(hash)) return hash;
    }
    return std::nullopt;
}

}  // namespace sorvanto
