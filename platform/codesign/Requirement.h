#pragma once
// Code requirements written in the requirement language, for the forms this system uses:
//
//   anchor apple                          the vendor's own code, anchored at a vendor root
//   anchor apple generic                  any code whose chain ends at a vendor root
//   identifier "x"                        the signing identifier (also: identifier = "x")
//   certificate leaf[subject.OU] = "T"    a subject attribute of a certificate of the chain
//   certificate N[field.OID] exists       a certificate carries an extension
//   cdhash H"..."                         the code-directory hash
//   always, never
//
// joined with `and`, `or` and parentheses (`and` binds tighter). Certificates are named
// `leaf`, `root` / `anchor`, or by position: 0 is the leaf, 1 its issuer, -1 the root.
// Strings may be quoted or bare; /* comments */ are ignored, and a field test with no match
// operator means `exists`. Text with any other form parses to nothing, and a requirement
// that cannot be parsed is never satisfied.

#include "platform/codesign/Certificate.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/TrustSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform::codesign {

// What a requirement is evaluated against: the facts of one validated slice.
struct RequirementContext {
    std::string identifier;
    std::vector<Bytes> codeDirectoryHashes;  // full hash of every code directory
    std::vector<Certificate> chain;          // leaf first; empty for ad hoc code
    bool chainVerified = false;
    TrustSettings trust;
};

class Requirement {
public:
    static std::optional<Requirement> parse(std::string_view text);
    bool isSatisfiedBy(const RequirementContext& context) const;
    const std::string& text() const { return text_; }

    struct Node;

private:
    std::string text_;
    std::shared_ptr<const Node> root_;
};

}  // namespace sorvanto::platform::codesign
