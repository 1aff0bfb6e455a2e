/*
 * Turns property-list entries into trees of conditions and decides which of them a file or folder
 * satisfies. Parsing is strict: one bad rule rejects its whole entry. Building a set numbers the
 * leaves across its signatures and gathers the distinct pieces of their patterns into one search.
 * Matching types the item, picks the applicable signatures and collects the ids of leaves that
 * hold for some file, going from name, type and size to a content scan and last to pattern
 * verification. The trees are then evaluated over those ids, so numbering must come before
 * matching.
 */
#include "modules/protection/engine/XProtectSignature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "model/FileWalker.h"
#include "modules/protection/engine/ThreatYara.h"
#include "modules/protection/engine/UniformTypes.h"
#include "platform/codesign/PropertyList.h"
#include "platform/PathText.h"

namespace sorvanto {

namespace {

using List = platform::codesign::PropertyList;

// The elements of an array node when every one is a dictionary; nothing otherwise.
std::optional<std::vector<plist_t>> dictionaries(plist_t node) {
    auto elements = List::array(node);
    if (!elements) return std::nullopt;
    for (plist_t element : *elements) {
        if (!List::isDictionary(element)) return std::nullopt;
    }
    return elements;
}

// Accepts an integer node, or a real one truncated towards zero, so 1024.9 gives 1024.
std::optional<std::int64_t> integerOf(plist_t node) {
    if (auto value = List::integer(node)) return value;
    if (auto value = List::number(node)) {
        if (!std::isfinite(*value)) return std::nullopt;
        const double whole = std::trunc(*value);
        // Casting a double outside the 64-bit range is undefined. -2^63 itself fits, while 2^63 is
        // one past the largest value, hence the strict test below and the inclusive one above.
        if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(whole);
    }
    return std::nullopt;
}

// Writes the high nibble first, two digits a byte: 0x0A becomes "0a", and 20 bytes become 40
// digits.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::optional<XProtectSignature::Rule> ruleOf(plist_t match, int depth);

// One rejected child rejects the list, since a tree with a condition left out would mean something
// else. Refusing an empty list keeps groups from being childless; an `all` group without children
// would hold for everything.
std::optional<std::vector<XProtectSignature::Rule>> rulesOf(plist_t matches, int depth) {
    auto list = dictionaries(matches);
    if (!list || list->empty()) return std::nullopt;
    std::vector<XProtectSignature::Rule> rules;
    for (plist_t element : *list) {
        auto rule = ruleOf(element, depth + 1);
        if (!rule) return std::nullopt;
        rules.push_back(std::move(*rule));
    }
    return rules;
}

// Collects the conditions that one single file must meet together.
std::optional<XProtectSignature::Leaf> leafOf(plist_t match) {
    XProtectSignature::Leaf leaf;
    plist_t criteria = List::item(match, "MatchFile");
    if (criteria && List::isDictionary(criteria)) {
        leaf.criteria.name = List::string(List::item(criteria, "NSURLNameKey"));
        leaf.criteria.typeIdentifier = List::string(List::item(criteria, "NSURLTypeIdentifierKey"));
        leaf.criteria.maxSize = integerOf(List::item(criteria, "NSURLFileSizeKey"));
    }
    if (auto text = List::string(List::item(match, "Pattern"))) {
        leaf.pattern = XProtectPattern::parse(*text);
        // Dropping an unparsable pattern would leave a weaker condition, such as the name alone,
        // so the leaf is rejected instead.
        if (!leaf.pattern) return std::nullopt;
    }
    if (auto identity = List::data(List::item(match, "Identity"))) {
        // A SHA-1 digest has 20 bytes; data of another length could not equal one.
        if (identity->size() != 20) return std::nullopt;
        leaf.identity = hex(*identity);
    }
    // A type or a size bound only narrows a leaf; without a pattern, an identity or a name it is
    // refused.
    if (!leaf.pattern && !leaf.identity && !leaf.criteria.name) return std::nullopt;
    return leaf;
}

// Nesting deeper than this is refused rather than followed.
constexpr int kMaximumDepth = 64;

std::optional<XProtectSignature::Rule> ruleOf(plist_t match, int depth) {
    // Top-level rules arrive with depth 1 and a group's children with one more, so level 64 is
    // still read and level 65 rejects the entry. This also bounds the recursion of the later tree
    // walks.
    if (depth > kMaximumDepth) return std::nullopt;
    const auto type = List::string(List::item(match, "MatchType"));
    bool group = false;
    if (type) {
        if (*type == "MatchAny" || *type == "MatchAll")
            group = true;
        else if (*type != "Match")
            return std::nullopt;
    } else {
        // Without a type, child matches make the node a group, which the choice of kind below
        // turns into an `all` group.
        group = List::item(match, "Matches") != nullptr;
    }
    XProtectSignature::Rule rule;
    if (group) {
        auto children = rulesOf(List::item(match, "Matches"), depth);
        if (!children) return std::nullopt;
        rule.kind =
            type && *type == "MatchAny" ? XProtectSignature::Rule::Kind::any : XProtectSignature::Rule::Kind::all;
        rule.children = std::move(*children);
        return rule;
    }
    auto leaf = leafOf(match);
    if (!leaf) return std::nullopt;
    rule.kind = XProtectSignature::Rule::Kind::file;
    rule.leaf = std::move(*leaf);
    return rule;
}

// Strips brackets at both ends, splits at bars, trims blanks and drops empty pieces: "{(a | b)}"
// gives "a" and "b".
std::vector<std::string> contentTypesOf(std::string text) {
    auto isBracket = [](char c) { return c == '{' || c == '}' || c == '(' || c == ')'; };
    while (!text.empty() && isBracket(text.front())) text.erase(text.begin());
    while (!text.empty() && isBracket(text.back())) text.pop_back();
    std::vector<std::string> types;
    std::size_t from = 0;
    // The bound includes the size so that a trailing bar ends through the break: for "a|" the last
    // round starts at 2 and drops an empty piece.
    while (from <= text.size()) {
        const auto bar = text.find('|', from);
        std::string piece = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.erase(piece.begin());
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.pop_back();
        if (!piece.empty()) types.push_back(std::move(piece));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return types;
}

// Appends copies, in the same order in which renumber() hands out ids.
void collectLeaves(const XProtectSignature::Rule& rule, std::vector<XProtectSignature::Leaf>& leaves) {
    if (rule.kind == XProtectSignature::Rule::Kind::file) {
        leaves.push_back(rule.leaf);
        return;
    }
    for (const auto& child : rule.children) collectLeaves(child, leaves);
}

// The caller passes one counter through all its rules, so ids run on from one signature to the
// next instead of restarting.
void renumber(XProtectSignature::Rule& rule, int& counter) {
    if (rule.kind == XProtectSignature::Rule::Kind::file) {
        rule.leaf.id = counter++;
        return;
    }
    for (auto& child : rule.children) renumber(child, counter);
}

// Evaluates the tree from leaf ids alone, without touching a file; a group stops at the first
// child that settles it.
bool ruleHolds(const XProtectSignature::Rule& rule, const std::set<int>& matched) {
    switch (rule.kind) {
        case XProtectSignature::Rule::Kind::file:
            return matched.count(rule.leaf.id) > 0;
        case XProtectSignature::Rule::Kind::any:
            for (const auto& child : rule.children) {
                if (ruleHolds(child, matched)) return true;
            }
            return false;
        case XProtectSignature::Rule::Kind::all:
            for (const auto& child : rule.children) {
                if (!ruleHolds(child, matched)) return false;
            }
            return true;
    }
    return false;
}

// The extension of a name as the platform's path functions give it: after the last ".", none for
// a name that is only a leading dot and its text.
std::string extensionOf(const std::string& name) {
    // A trailing dot gives no extension either: "a.tar.gz" gives "gz", while "name." and
    // ".profile" give nothing.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

// An absent criterion accepts any file. The size bound is inclusive: with a maximum of 100, a file
// of 100 bytes passes and one of 101 does not.
bool accepts(const XProtectSignature::FileCriteria& criteria, const XProtectSignatureSet::Target::File& file) {
    if (criteria.name && *criteria.name != file.name) return false;
    if (criteria.maxSize && *criteria.maxSize < file.size) return false;
    if (criteria.typeIdentifier) {
        // A type the table does not know refuses the file, so the leaf cannot hold through it.
        if (!UniformTypes::isKnown(*criteria.typeIdentifier)) return false;
        if (!UniformTypes::conforms(file.type, *criteria.typeIdentifier)) return false;
    }
    return true;
}

}  // namespace

// A non-empty description and at least one valid rule are required; the content types are optional
// and their absence does not reject the entry.
std::optional<XProtectSignature> XProtectSignature::parse(plist_t entry) {
    if (!entry || !List::isDictionary(entry)) return std::nullopt;
    auto name = List::string(List::item(entry, "Description"));
    if (!name || name->empty()) return std::nullopt;
    auto rules = rulesOf(List::item(entry, "Matches"), 0);
    if (!rules) return std::nullopt;
    XProtectSignature signature;
    signature.name = std::move(*name);
    signature.rules = std::move(*rules);
    plist_t services = List::item(entry, "LaunchServices");
    if (services && List::isDictionary(services)) {
        if (auto types = List::string(List::item(services, "LSItemContentType"))) {
            signature.contentTypes = contentTypesOf(*types);
        }
    }
    return signature;
}

// Returns copies, which a caller may move from without changing the signature.
std::vector<XProtectSignature::Leaf> XProtectSignature::leaves() const {
    std::vector<Leaf> result;
    for (const auto& rule : rules) collectLeaves(rule, result);
    return result;
}

bool XProtectSignature::holds(const std::set<int>& matched) const {
    for (const auto& rule : rules) {
        if (!ruleHolds(rule, matched)) return false;
    }
    return true;
}

// Takes the size from the caller and reads no content; the type comes from the extension, with
// plain data for an unknown one.
XProtectSignatureSet::Target::File XProtectSignatureSet::Target::file(const std::string& path, std::int64_t size) {
    File file;
    file.path = path;
    file.name = platform::PathText::lastComponent(path);
    file.size = size;
    const std::string extension = extensionOf(file.name);
    if (!extension.empty()) {
        file.type = UniformTypes::forExtension(extension, UniformTypes::data).value_or(UniformTypes::data);
    } else {
        // Without an extension, the type depends on whether this process may execute the file.
        file.type = ::access(path.c_str(), X_OK) == 0 ? UniformTypes::unixExecutable : UniformTypes::data;
    }
    return file;
}

XProtectSignatureSet::Target XProtectSignatureSet::Target::make(const std::string& path, std::int64_t fileLimit) {
    Target target;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link as the item itself leaves the content type
    // absent and matches nothing.
    if (::lstat(path.c_str(), &st) != 0) return target;
    if (S_ISDIR(st.st_mode)) {
        const std::string extension = extensionOf(platform::PathText::lastComponent(path));
        // A folder without an extension, or with one that has no known type, counts as a plain
        // folder.
        target.contentType =
            extension.empty()
                ? std::string(UniformTypes::folder)
                : UniformTypes::forExtension(extension, UniformTypes::directory).value_or(UniformTypes::folder);
        FileWalker::walk(path, false, [&](const FileWalker::Entry& entry) {
            // The test comes before the append, so the list does not grow past the limit. With a
            // limit of 2, the walk stops at the first entry after the second file; folders and
            // other entries do not count.
            if (static_cast<std::int64_t>(target.files.size()) >= fileLimit) return FileWalker::Decision::stop;
            if (entry.isRegularFile) target.files.push_back(file(entry.path, entry.logicalSize));
            return FileWalker::Decision::proceed;
        });
        return target;
    }
    if (S_ISREG(st.st_mode)) {
        target.files.push_back(file(path, st.st_size));
        // Both types are the same value, so choosing signatures and testing leaves agree on a
        // single file.
        target.contentType = target.files.front().type;
    }
    return target;
}

std::shared_ptr<const XProtectSignatureSet> XProtectSignatureSet::make(std::vector<XProtectSignature> signatures) {
    int counter = 0;
    for (auto& signature : signatures) {
        // Must precede everything that copies leaves, since ids left at 0 would make one match
        // count for all of them.
        for (auto& rule : signature.rules) renumber(rule, counter);
    }
    std::map<XProtectByteSearch::Piece, int> index;
    std::vector<XProtectByteSearch::Piece> pieces;
    for (const auto& signature : signatures) {
        for (const auto& leaf : signature.leaves()) {
            if (!leaf.pattern) continue;
            for (const auto& piece : leaf.pattern->pieces()) {
                // A piece's number is its position in the list given to the search. Pieces A, B, A
                // get 0 and 1: the repeated A is not inserted and not appended, which keeps
                // numbers and positions aligned.
                if (index.emplace(piece, static_cast<int>(pieces.size())).second) pieces.push_back(piece);
            }
        }
    }
    auto search = XProtectByteSearch::make(std::move(pieces));
    if (!search) return nullptr;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<XProtectSignatureSet> set(new XProtectSignatureSet());
    set->signatures_ = std::move(signatures);
    set->search_ = std::move(search);
    set->pieceIndex_ = std::move(index);
    return set;
}

std::shared_ptr<const XProtectSignatureSet> XProtectSignatureSet::empty() {
    // Built on the first call and shared by later callers; initialization of a local static is
    // thread-safe.
    static const std::shared_ptr<const XProtectSignatureSet> set = make({});
    return set;
}

// Leaves gather matches over the whole item, so two leaves of an `all` group may be met by
// different files of a bundle, while the conditions within one leaf must meet in the same file.
std::vector<std::string> XProtectSignatureSet::matches(const std::string& path, std::int64_t fileLimit,
                                                       std::int64_t byteLimit, std::int64_t targetByteLimit) const {
    if (signatures_.empty()) return {};
    const Target target = Target::make(path, fileLimit);
    if (!target.contentType) return {};

    std::vector<const XProtectSignature*> applicable;
    for (const auto& signature : signatures_) {
        if (!signature.contentTypes) {
            applicable.push_back(&signature);
            continue;
        }
        for (const auto& type : *signature.contentTypes) {
            if (UniformTypes::isKnown(type) && UniformTypes::conforms(*target.contentType, type)) {
                applicable.push_back(&signature);
                break;
            }
        }
    }
    std::vector<XProtectSignature::Leaf> leaves;
    for (const auto* signature : applicable) {
        // The copies live in this vector, which stays unchanged from here on because the loops
        // below keep pointers into it.
        for (auto& leaf : signature->leaves()) leaves.push_back(std::move(leaf));
    }

    std::set<int> matched;
    std::int64_t remaining = targetByteLimit;
    for (const auto& file : target.files) {
        if (leaves.empty()) break;
        std::vector<const XProtectSignature::Leaf*> content;
        for (const auto& leaf : leaves) {
            if (matched.count(leaf.id) || !accepts(leaf.criteria, file)) continue;
            // With only a name, and perhaps a type or size, the leaf is settled without reading
            // the file and costs nothing of the byte limits.
            if (!leaf.pattern && !leaf.identity) {
                matched.insert(leaf.id);
                continue;
            }
            content.push_back(&leaf);
        }
        if (content.empty()) continue;
        // Skips this file but not those after it. With 100 bytes for the target and a large enough
        // file limit, sizes 60, 50 and 30 read the first and third: 40 remain after the first, too
        // few for 50 but enough for 30.
        if (file.size > std::min(byteLimit, remaining)) continue;
        // Charged before the scan, so a file whose scan fails still uses up its share.
        remaining -= file.size;

        bool wantsDigest = false;
        // The digest is requested only when some leaf left for this file compares it.
        for (const auto* leaf : content) wantsDigest = wantsDigest || leaf->identity.has_value();
        auto result = search_->scan(file.path, byteLimit, wantsDigest);
        if (!result) continue;

        std::vector<const XProtectSignature::Leaf*> verify;
        for (const auto* leaf : content) {
            if (leaf->identity && result->digest != leaf->identity) continue;
            if (!leaf->pattern) {
                matched.insert(leaf->id);
                continue;
            }
            // Stays true for a pattern without pieces, which the search cannot rule out and which
            // therefore goes on to verification.
            bool allFound = true;
            for (const auto& piece : leaf->pattern->pieces()) {
                auto it = pieceIndex_.find(piece);
                if (it == pieceIndex_.end() || !result->found.count(it->second)) {
                    allFound = false;
                    break;
                }
            }
            if (!allFound) continue;
            // For a literal with a single piece, finding the piece settles the match and saves a
            // second read. Other patterns still need order and gaps checked.
            if (leaf->pattern->isLiteral() && leaf->pattern->pieces().size() == 1) {
                matched.insert(leaf->id);
            } else {
                verify.push_back(leaf);
            }
        }
        if (verify.empty()) continue;
        auto bytes = ThreatYara::contents(file.path, byteLimit);
        // This is a second read and the file may have changed since its size was taken, so the
        // limit is tested again.
        if (!bytes || static_cast<std::int64_t>(bytes->size()) > byteLimit) continue;
        for (const auto* leaf : verify) {
            // Each verification starts with the full budget; one that spends it counts as no
            // match.
            if (leaf->pattern->matches(bytes->data(), bytes->size(), kVerificationBudget)) matched.insert(leaf->id);
        }
    }

    std::vector<std::string> names;
    // Evaluated only after the last file, since any file may supply a missing leaf.
    for (const auto* signature : applicable) {
        if (signature->holds(matched)) names.push_back(signature->name);
    }
    return names;
}

}  // namespace sorvanto
