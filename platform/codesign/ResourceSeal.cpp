#include "platform/codesign/ResourceSeal.h"

#include "platform/codesign/DataSource.h"
#include "platform/codesign/PropertyList.h"

#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace sorvanto::platform::codesign {

namespace {

constexpr std::size_t maxRules = 1024;
constexpr std::size_t maxPatternLength = 4096;
constexpr int maxWalkDepth = 64;

std::shared_ptr<void> compile(const std::string& pattern) {
    if (pattern.size() > maxPatternLength || pattern.find('\0') != std::string::npos) return nullptr;
    auto* re = new regex_t;
    if (::regcomp(re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        delete re;
        return nullptr;
    }
    return std::shared_ptr<void>(re, [](void* p) {
        ::regfree(static_cast<regex_t*>(p));
        delete static_cast<regex_t*>(p);
    });
}

bool matches(const ResourceRule& rule, const std::string& path) {
    return ::regexec(static_cast<regex_t*>(rule.compiled.get()), path.c_str(), 0, nullptr, 0) == 0;
}

std::optional<SealedResource> parseEntry(plist_t value) {
    SealedResource r;
    if (auto data = PropertyList::data(value)) {
        r.sha1 = std::move(*data);
        return r;
    }
    if (!PropertyList::isDictionary(value)) return std::nullopt;
    if (auto o = PropertyList::item(value, "optional")) {
        auto b = PropertyList::boolean(o);
        if (!b) return std::nullopt;
        r.optional = *b;
    }
    if (auto target = PropertyList::item(value, "symlink")) {
        auto t = PropertyList::string(target);
        if (!t) return std::nullopt;
        r.kind = SealedResource::Kind::symlink;
        r.symlinkTarget = *t;
        return r;
    }
    plist_t cdhash = PropertyList::item(value, "cdhash");
    plist_t requirement = PropertyList::item(value, "requirement");
    if (cdhash || requirement) {
        r.kind = SealedResource::Kind::nestedCode;
        if (cdhash) {
            r.cdhash = PropertyList::data(cdhash);
            if (!r.cdhash || r.cdhash->empty()) return std::nullopt;
        }
        if (requirement) {
            r.requirement = PropertyList::string(requirement);
            if (!r.requirement) return std::nullopt;
        }
        return r;
    }
    if (auto h = PropertyList::item(value, "hash2")) {
        r.sha256 = PropertyList::data(h);
        if (!r.sha256 || r.sha256->size() != 32) return std::nullopt;
    }
    if (auto h = PropertyList::item(value, "hash")) {
        r.sha1 = PropertyList::data(h);
        if (!r.sha1 || r.sha1->size() != 20) return std::nullopt;
    }
    if (!r.sha256 && !r.sha1) return std::nullopt;
    return r;
}

std::optional<ResourceRule> parseRule(const std::string& pattern, plist_t value) {
    ResourceRule rule;
    rule.pattern = pattern;
    if (auto b = PropertyList::boolean(value)) {
        rule.omit = !*b;
    } else if (PropertyList::isDictionary(value)) {
        for (const char* key : {"omit", "optional", "nested"}) {
            if (plist_t v = PropertyList::item(value, key)) {
                auto b2 = PropertyList::boolean(v);
                if (!b2) return std::nullopt;
                (std::string(key) == "omit"       ? rule.omit
                 : std::string(key) == "optional" ? rule.optional
                                                  : rule.nested) = *b2;
            }
        }
        if (plist_t w = PropertyList::item(value, "weight")) {
            auto n = PropertyList::number(w);
            if (!n) return std::nullopt;
            rule.weight = *n;
        }
    } else {
        return std::nullopt;
    }
    rule.compiled = compile(pattern);
    if (!rule.compiled) return std::nullopt;
    return rule;
}

bool hashMatches(const Directory& dir, const std::string& name, const SealedResource& entry) {
    auto file = FileSource::openAt(dir.fd(), name);
    if (!file) return false;
    HashType type = entry.sha256 ? HashType::sha256 : HashType::sha1;
    Digester digester(type);
    if (!streamRange(*file, 0, file->size(), [&](ByteSpan chunk) { digester.update(chunk); })) return false;
    return equalBytes(digester.finish(), entry.sha256 ? *entry.sha256 : *entry.sha1);
}

// Whether a relative link target, taken from the folder `linkParent` (components below the
// sealed folder), stays inside the sealed folder.
bool staysInside(const std::vector<std::string>& linkParent, const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    long depth = static_cast<long>(linkParent.size());
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

class SealChecker {
public:
    SealChecker(const std::string& basePath, const ResourceSeal& seal, const SealCheck& check)
        : basePath_(basePath), seal_(seal), check_(check) {}

    std::optional<std::string> run(const Directory& base) {
        for (const auto& [path, entry] : seal_.files()) {
            if (auto problem = checkEntry(base, path, entry)) return problem;
        }
        return walk(base, "", 0);
    }

private:
    std::optional<std::string> checkEntry(const Directory& base, const std::string& path, const SealedResource& entry) {
        auto parts = splitRelativePath(path);
        if (!parts) return "a sealed path is malformed: " + path;
        std::vector<std::string> parentParts(parts->begin(), parts->end() - 1);
        auto parent = base.descend(parentParts);
        auto status = parent ? parent->entryStatus(parts->back()) : std::nullopt;
        if (!status) {
            if (entry.optional) return std::nullopt;
            return "file missing: " + path;
        }
        const std::string& name = parts->back();
        switch (entry.kind) {
            case SealedResource::Kind::symlink: {
                if (!S_ISLNK(status->st_mode)) return "file modified: " + path;
                auto target = parent->readLink(name);
                if (!target || *target != entry.symlinkTarget) return "file modified: " + path;
                if (check_.strict && !staysInside(parentParts, *target)) return "symbolic link points outside: " + path;
                return std::nullopt;
            }
            case SealedResource::Kind::nestedCode: {
                if (!S_ISDIR(status->st_mode) && !S_ISREG(status->st_mode)) return "nested code modified: " + path;
                if (!check_.nested || !check_.nested(basePath_ + "/" + path, entry))
                    return "nested code modified: " + path;
                return std::nullopt;
            }
            case SealedResource::Kind::file:
                if (!S_ISREG(status->st_mode) || !hashMatches(*parent, name, entry)) return "file modified: " + path;
                return std::nullopt;
        }
        return std::nullopt;
    }

    bool exempt(const std::string& path) const {
        return std::find(check_.exempt.begin(), check_.exempt.end(), path) != check_.exempt.end();
    }

    // Every file that a rule requires to be sealed must be in the seal.
    std::optional<std::string> walk(const Directory& dir, const std::string& prefix, int depth) {
        if (depth > maxWalkDepth) return "the bundle is nested too deeply";
        auto names = dir.list();
        if (!names) return "unreadable folder: " + (prefix.empty() ? std::string(".") : prefix);
        for (const auto& name : *names) {
            std::string path = prefix.empty() ? name : prefix + "/" + name;
            if (prefix.empty() && (name == "_CodeSignature" || name == "CodeResources")) continue;
            if (exempt(path)) continue;
            auto status = dir.entryStatus(name);
            if (!status) return "unreadable entry: " + path;
            const ResourceRule* rule = seal_.ruleFor(path);
            bool sealed = seal_.files().count(path) != 0;
            if (S_ISDIR(status->st_mode)) {
                if (sealed) continue;  // nested code, judged through its entry
                if (rule && rule->nested && name.find('.') != std::string::npos && name.front() != '.') {
                    if (!rule->omit) return "nested code added: " + path;
                    continue;
                }
                auto child = dir.child(name);
                if (!child) return "unreadable folder: " + path;
                if (auto problem = walk(*child, path, depth + 1)) return problem;
                continue;
            }
            if (!S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode)) {
                if (check_.strict) return "unsupported file type: " + path;
                continue;
            }
            if (!rule || rule->omit || sealed) continue;
            return "file added: " + path;
        }
        return std::nullopt;
    }

    const std::string& basePath_;
    const ResourceSeal& seal_;
    const SealCheck& check_;
};

}  // namespace

std::optional<ResourceSeal> ResourceSeal::parse(ByteSpan bytes) {
    auto list = PropertyList::parse(bytes);
    if (!list) return std::nullopt;
    plist_t files = PropertyList::item(list->root(), "files2");
    plist_t rules = PropertyList::item(list->root(), "rules2");
    if (!PropertyList::isDictionary(files) || !PropertyList::isDictionary(rules)) return std::nullopt;
    ResourceSeal seal;
    for (const auto& [path, value] : PropertyList::entries(files)) {
        auto entry = parseEntry(value);
        if (!entry || !splitRelativePath(path)) return std::nullopt;
        seal.files_.emplace(path, std::move(*entry));
    }
    auto ruleEntries = PropertyList::entries(rules);
    if (ruleEntries.size() > maxRules) return std::nullopt;
    for (const auto& [pattern, value] : ruleEntries) {
        auto rule = parseRule(pattern, value);
        if (!rule) return std::nullopt;
        seal.rules_.push_back(std::move(*rule));
    }
    return seal;
}

const ResourceRule* ResourceSeal::ruleFor(const std::string& relativePath) const {
    const ResourceRule* best = nullptr;
    for (const auto& rule : rules_) {
        if ((!best || rule.weight > best->weight) && matches(rule, relativePath)) best = &rule;
    }
    return best;
}

std::optional<std::string> checkSeal(const Directory& base, const std::string& basePath, const ResourceSeal& seal,
                                     const SealCheck& check) {
    return SealChecker(basePath, seal, check).run(base);
}

}  // namespace sorvanto::platform::codesign
