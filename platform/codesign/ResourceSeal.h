#pragma once
// The resource seal of a bundle (_CodeSignature/CodeResources): the "files2" dictionary of
// sealed paths with their SHA-256 ("hash2"), symbolic-link targets and nested code, and the
// "rules2" that decide which files of the bundle must be sealed.

#include "platform/codesign/Digest.h"
#include "platform/codesign/Directory.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::codesign {

struct SealedResource {
    enum class Kind { file, symlink, nestedCode };
    Kind kind = Kind::file;
    std::optional<Bytes> sha256;             // "hash2"
    std::optional<Bytes> sha1;               // "hash", or a bare data value
    std::string symlinkTarget;               // "symlink"
    std::optional<Bytes> cdhash;             // nested code: its code-directory hash
    std::optional<std::string> requirement;  // nested code: its designated requirement
    bool optional = false;
};

struct ResourceRule {
    std::string pattern;
    bool omit = false;
    bool optional = false;
    bool nested = false;
    double weight = 1;
    std::shared_ptr<void> compiled;  // the POSIX extended regular expression
};

class ResourceSeal {
public:
    // Nothing when the property list has no well-formed "files2" and "rules2".
    static std::optional<ResourceSeal> parse(ByteSpan bytes);

    const std::map<std::string, SealedResource>& files() const { return files_; }
    const std::vector<ResourceRule>& rules() const { return rules_; }
    // The matching rule of greatest weight (the first of equal weights), or nothing.
    const ResourceRule* ruleFor(const std::string& relativePath) const;

private:
    std::map<std::string, SealedResource> files_;
    std::vector<ResourceRule> rules_;
};

struct SealCheck {
    bool strict = false;
    // Paths, relative to the sealed folder, bound by other means (the main executable).
    std::vector<std::string> exempt;
    // Judges a nested code entry at an absolute path.
    std::function<bool(const std::string& absolutePath, const SealedResource&)> nested;
};

// Checks a sealed folder against its seal: every sealed entry present and unchanged (unless
// optional), and no file the rules require to be sealed left out. Nothing when it matches,
// else a short description of the first difference found.
std::optional<std::string> checkSeal(const Directory& base, const std::string& basePath, const ResourceSeal& seal,
                                     const SealCheck& check);

}  // namespace sorvanto::platform::codesign
