#pragma once
// Legacy malware signatures of the system's XProtect.plist: each names a malware family and
// describes, as a tree of conditions, which files of an item betray it (a name, a type, a size
// bound, a byte pattern, a SHA-1 identity). The set answers for a file or folder (an application
// bundle, say) which signatures it matches, searching all exact pattern runs of every file in one
// pass and verifying only patterns whose runs were all found.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/protection/engine/XProtectByteSearch.h"
#include "modules/protection/engine/XProtectPattern.h"

typedef void* plist_t;

namespace sorvanto {

struct XProtectSignature {
    struct FileCriteria {
        // The file's last path component must equal it.
        std::optional<std::string> name;
        // The file's type must conform to it.
        std::optional<std::string> typeIdentifier;
        // The file's size must not exceed it.
        std::optional<std::int64_t> maxSize;
        bool operator==(const FileCriteria&) const = default;
    };

    struct Leaf {
        // Unique within a set; 0 until a set numbers it.
        int id = 0;
        FileCriteria criteria;
        std::optional<XProtectPattern> pattern;
        // The file's SHA-1, 40 lower-case hexadecimal digits.
        std::optional<std::string> identity;
        bool operator==(const Leaf&) const = default;
    };

    struct Rule {
        enum class Kind { file, any, all };
        Kind kind = Kind::file;
        Leaf leaf;                   // for `file`
        std::vector<Rule> children;  // for `any` and `all`, never empty
        bool operator==(const Rule&) const = default;
    };

    std::string name;
    // Types the signature applies to; absent: every item.
    std::optional<std::vector<std::string>> contentTypes;
    // All must hold.
    std::vector<Rule> rules;

    // The signature of one entry (a dictionary node of the property list), or nothing when it is
    // rejected.
    static std::optional<XProtectSignature> parse(plist_t entry);

    // Every leaf, depth first, left to right.
    std::vector<Leaf> leaves() const;
    // Whether every top-level rule holds when exactly the leaves with these ids are true.
    bool holds(const std::set<int>& matched) const;
};

class XProtectSignatureSet {
public:
    struct Target {
        struct File {
            std::string path;
            std::string name;
            std::int64_t size = 0;
            std::string type;
        };
        // The item's type; absent when the path is neither a regular file nor a folder.
        std::optional<std::string> contentType;
        std::vector<File> files;

        static Target make(const std::string& path, std::int64_t fileLimit);
        static File file(const std::string& path, std::int64_t size);
    };

    // The set over the signatures (leaves renumbered), or nothing when their pattern pieces need
    // a larger search table than the search allows.
    static std::shared_ptr<const XProtectSignatureSet> make(std::vector<XProtectSignature> signatures);
    // A set without signatures.
    static std::shared_ptr<const XProtectSignatureSet> empty();

    const std::vector<XProtectSignature>& signatures() const { return signatures_; }
    const XProtectByteSearch& search() const { return *search_; }

    // The names of the signatures the item at the path matches, in set order.
    std::vector<std::string> matches(const std::string& path, std::int64_t fileLimit, std::int64_t byteLimit,
                                     std::int64_t targetByteLimit) const;

    // The step budget of one pattern verification.
    static constexpr std::int64_t kVerificationBudget = 2'000'000;

private:
    XProtectSignatureSet() = default;

    std::vector<XProtectSignature> signatures_;
    std::shared_ptr<const XProtectByteSearch> search_;
    std::map<XProtectByteSearch::Piece, int> pieceIndex_;
};

}  // namespace sorvanto
